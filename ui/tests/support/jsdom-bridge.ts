import { vi } from "vitest";
import type { HalvexBridge } from "../../src/lib/bridge";

// A stand-in for the host's global in jsdom tests: answers commands from a table, keeps the
// event subscriptions so a test can emit, and counts what is still subscribed.
export function installJsdomBridge(answers: Record<string, () => Promise<unknown>> = {}) {
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextId = 1;
  const bridge = {
    invoke: vi.fn((name: string, _args?: Record<string, unknown>) => {
      const answer = answers[name];
      return answer ? answer() : Promise.reject(`Command ${name} not found`);
    }),
    listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(id);
    }),
    unlisten: vi.fn((_event: string, id: number) => {
      listeners.delete(id);
      return Promise.resolve();
    }),
    openUrl: vi.fn(() => Promise.resolve(null)),
    relaunch: vi.fn(() => Promise.resolve(null)),
  } satisfies HalvexBridge;
  window.__HALVEX__ = bridge;
  return {
    bridge,
    subscribed: (event: string) =>
      Array.from(listeners.values()).filter((l) => l.event === event).length,
    emit(event: string, payload: unknown) {
      for (const l of Array.from(listeners.values())) {
        if (l.event === event) {
          l.handler(payload);
        }
      }
    },
    remove() {
      delete window.__HALVEX__;
    },
  };
}
