import type { BleDeviceInfo, DeviceSnapshot, RememberedDevice } from "../../lib/types";

// The devices screen's rules, free of the DOM: which light is "mine", how scan results are read
// and ordered, and the texts of signal and status.

export const DEFAULT_LIGHT_NAME = "Morlin-Light";

// A light the page can connect: the managed one, or a scan entry.
export interface ManagedDevice {
  address: string;
  name: string | null;
}

// The remembered light; else the snapshot's light when it has an address.
export function managedDevice(
  remembered: RememberedDevice | null | undefined,
  device: DeviceSnapshot | null | undefined,
): ManagedDevice | null {
  if (remembered !== null && remembered !== undefined) {
    return { address: remembered.address, name: remembered.name };
  }
  if (
    device !== null &&
    device !== undefined &&
    typeof device.address === "string" &&
    device.address !== ""
  ) {
    return { address: device.address, name: device.name || DEFAULT_LIGHT_NAME };
  }
  return null;
}

export function signalText(rssi: number | null | undefined): string {
  if (typeof rssi !== "number") {
    return "信号未知";
  }
  if (rssi >= -60) {
    return "信号很强";
  }
  if (rssi >= -75) {
    return "信号良好";
  }
  return "信号较弱";
}

// The recognised lights of a scan answer; entries that are not device records are skipped.
export function recognizedDevices(answer: unknown): BleDeviceInfo[] {
  if (!Array.isArray(answer)) {
    return [];
  }
  return answer.filter(
    (entry): entry is BleDeviceInfo =>
      entry !== null &&
      typeof entry === "object" &&
      (entry as BleDeviceInfo).recognized === true &&
      typeof (entry as BleDeviceInfo).address === "string",
  );
}

// The remembered light first; then the strongest signal first, no signal weakest; equal signals
// by address in locale order.
export function sortDevices(
  devices: readonly BleDeviceInfo[],
  rememberedAddress: string | null | undefined,
): BleDeviceInfo[] {
  const signal = (d: BleDeviceInfo) => (typeof d.rssi === "number" ? d.rssi : -Infinity);
  return [...devices].sort((a, b) => {
    const aRemembered = a.address === rememberedAddress;
    const bRemembered = b.address === rememberedAddress;
    if (aRemembered !== bRemembered) {
      return aRemembered ? -1 : 1;
    }
    const bySignal = signal(b) - signal(a);
    if (bySignal !== 0 && !Number.isNaN(bySignal)) {
      return bySignal;
    }
    return a.address.localeCompare(b.address);
  });
}

export type TagTone = "success" | "warning" | "neutral";

export interface ManagedStatus {
  text: string;
  tone: TagTone;
}

// The managed light's tag, first match wins.
export function managedStatus(flags: {
  connected: boolean;
  connecting: boolean;
  reconnecting: boolean;
}): ManagedStatus {
  if (flags.connected) {
    return { text: "连接正常", tone: "success" };
  }
  if (flags.connecting) {
    return { text: "正在连接", tone: "warning" };
  }
  if (flags.reconnecting) {
    return { text: "正在重连", tone: "warning" };
  }
  return { text: "未连接", tone: "neutral" };
}

export function faultText(fault: { source: unknown; code: unknown; context: unknown }): string {
  return `来源 ${String(fault.source)}，故障码 ${String(fault.code)}，上下文 ${String(fault.context)}。`;
}
