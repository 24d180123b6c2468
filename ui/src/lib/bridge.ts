// The global that the native host injects into the window's pages
// (desktop/src/host_window/bridge-shim.js).
// Every call into the host goes through it; in a plain browser it is absent.

export type EventHandler = (payload: unknown) => void;

export interface HalvexBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<number>;
  unlisten(event: string, id: number): Promise<void> | void;
  openUrl(url: string): Promise<unknown>;
  relaunch(): Promise<unknown>;
}

declare global {
  interface Window {
    __HALVEX__?: HalvexBridge;
  }
}

export function getBridge(): HalvexBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__HALVEX__;
}

export function isDesktop(): boolean {
  return getBridge() !== undefined;
}

// For calls that must reach the host: rejects in a plain browser like an unknown command would.
export function requireBridge(): HalvexBridge {
  const bridge = getBridge();
  if (bridge === undefined) {
    throw new Error("Halvex desktop bridge is not available");
  }
  return bridge;
}
