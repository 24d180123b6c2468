import { getBridge } from "./bridge";
import { normalizeError, type NormalizedError } from "./errors";
import { toCamelKeys } from "./keys";
import { EVENT_GUARDS, type EventPayloads } from "./payloads";
import { runDetached } from "./run-detached";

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
export type NativeEventName = keyof EventPayloads;

export type Unsubscribe = () => void;

// Subscribes to one native event; the handler gets the payload after key conversion and its
// check. A payload of another shape never reaches the handler: `refused` gets the normalised
// error instead (code "INTERNAL"). Resolves with the function that ends the subscription (which
// also stops the handler at once). In a plain browser nothing is subscribed.
export async function listenEvent<E extends NativeEventName>(
  name: E,
  handler: (payload: EventPayloads[E]) => void,
  refused: (error: NormalizedError) => void = () => {},
): Promise<Unsubscribe> {
  const bridge = getBridge();
  if (bridge === undefined) {
    return () => {};
  }
  let active = true;
  const id = await bridge.listen(name, (payload) => {
    if (!active) {
      return;
    }
    let checked: EventPayloads[E];
    try {
      checked = EVENT_GUARDS[name](toCamelKeys(payload), name) as EventPayloads[E];
    } catch (error) {
      refused(normalizeError(error));
      return;
    }
    handler(checked);
  });
  return () => {
    if (!active) {
      return;
    }
    active = false;
    runDetached(bridge.unlisten(name, id));
  };
}
