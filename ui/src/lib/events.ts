import { getBridge } from "./bridge";
import { toCamelKeys } from "./keys";

// The native events the store follows; `open-config` is the layout's.
export const STORE_EVENTS = [
  "business-state-changed",
  "device-connection-changed",
  "device-power-changed",
  "device-fault",
  "theme-changed",
  "config-changed",
] as const;

export type StoreEventName = (typeof STORE_EVENTS)[number];
export type NativeEventName = StoreEventName | "open-config";

export type Unsubscribe = () => void;

// Subscribes to one native event; the handler gets the payload after key conversion. Resolves
// with the function that ends the subscription (which also stops the handler at once). In a
// plain browser nothing is subscribed.
export async function listenEvent(
  name: NativeEventName,
  handler: (payload: unknown) => void,
): Promise<Unsubscribe> {
  const bridge = getBridge();
  if (bridge === undefined) {
    return () => {};
  }
  let active = true;
  const id = await bridge.listen(name, (payload) => {
    if (active) {
      handler(toCamelKeys(payload));
    }
  });
  return () => {
    if (!active) {
      return;
    }
    active = false;
    void Promise.resolve(bridge.unlisten(name, id)).catch(() => {});
  };
}
