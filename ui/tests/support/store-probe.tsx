import { act } from "@testing-library/react";
import { useAppState, type AppStore } from "../../src/lib/store";

// Reading the store from outside the rendered tree: render <StoreProbe /> inside the provider,
// then `currentStore()` gives the store of the latest render.

let store: AppStore | null = null;

export function StoreProbe() {
  // eslint-disable-next-line react-hooks/globals
  store = useAppState();
  return null;
}

export function currentStore(): AppStore {
  if (store === null) {
    throw new Error("store not rendered");
  }
  return store;
}

export function forgetStore(): void {
  store = null;
}

// Lets pending promise callbacks and the renders they cause run.
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) {
      await Promise.resolve();
    }
  });
}
