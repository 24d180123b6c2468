import { isPlainObject } from "./plain-object";
import type { AppConfig, AppStateSnapshot, DeviceFault } from "./types";

// The store's reaction to native events, as pure functions: what an event changes in the held
// records, and which toast it shows. Payloads arrive after key conversion and their checks.

export type ToastTone = "success" | "info" | "error";

export interface ToastInput {
  tone: ToastTone;
  title: string;
  message?: string;
}

export interface Toast extends ToastInput {
  id: number;
}

export interface StoreRecords {
  snapshot: AppStateSnapshot | null;
  config: AppConfig | null;
  fault: DeviceFault | null;
}

export const MAX_TOASTS = 4;
export const TOAST_LIFETIME_MS = 4500;

export function applyEvent(records: StoreRecords, event: string, payload: unknown): StoreRecords {
  const data = isPlainObject(payload) ? payload : null;
  if (data === null) {
    return records;
  }
  const { snapshot } = records;
  switch (event) {
    case "business-state-changed": {
      if (snapshot === null) {
        return records;
      }
      const business = { ...snapshot.business, ...data };
      // The event names the start time sinceMs where the snapshot has sinceTs: keep both current.
      if (typeof data.sinceMs === "number") {
        business.sinceTs = data.sinceMs;
      }
      return { ...records, snapshot: { ...snapshot, business } };
    }
    case "device-connection-changed": {
      if (snapshot === null) {
        return records;
      }
      const device = { ...snapshot.device, ...data, reconnecting: data.reconnecting ?? false };
      return { ...records, snapshot: { ...snapshot, device } as AppStateSnapshot };
    }
    case "device-power-changed": {
      if (snapshot === null) {
        return records;
      }
      return { ...records, snapshot: { ...snapshot, device: { ...snapshot.device, ...data } } };
    }
    case "device-fault":
      return { ...records, fault: data as unknown as DeviceFault };
    case "theme-changed": {
      if (snapshot === null || typeof data.name !== "string") {
        return records;
      }
      return {
        ...records,
        snapshot: {
          ...snapshot,
          activeTheme: data.name,
          business: { ...snapshot.business, theme: data.name },
        },
      };
    }
    case "config-changed":
      return { ...records, config: data as unknown as AppConfig };
    default:
      return records;
  }
}

// The toast an event shows, whether or not a snapshot is loaded.
export function eventToast(event: string, payload: unknown): ToastInput | null {
  const data = isPlainObject(payload) ? payload : null;
  if (data === null) {
    return null;
  }
  if (event === "device-connection-changed") {
    if (data.connected === true) {
      return { tone: "success", title: "设备已连接" };
    }
    if (data.reconnecting === true) {
      return { tone: "info", title: "设备已断开，正在重连…" };
    }
    if (data.reason === "reconnect_failed") {
      return { tone: "error", title: "重连失败，请检查设备" };
    }
    if (data.reason === "manual_disconnect" || data.reason === "forgotten") {
      return null;
    }
    return { tone: "info", title: "设备已断开" };
  }
  if (event === "device-fault") {
    return { tone: "error", title: "设备报告故障", message: `故障码 ${String(data.code)}` };
  }
  return null;
}

// Keeps the three newest toasts and appends the new one.
export function appendToast(toasts: readonly Toast[], toast: Toast): Toast[] {
  return [...toasts.slice(-(MAX_TOASTS - 1)), toast];
}

export function removeToast(toasts: readonly Toast[], id: number): Toast[] {
  const index = toasts.findIndex((toast) => toast.id === id);
  return index === -1 ? (toasts as Toast[]) : toasts.filter((toast) => toast.id !== id);
}
