import type { DeviceSnapshot } from "../lib/types";

// Display texts of business states and built-in themes, and the battery line of a light.

export interface StateLabel {
  title: string;
  subtitle: string;
}

export const STATE_LABELS: Readonly<Record<string, StateLabel>> = {
  IDLE: { title: "空闲", subtitle: "一切就绪，等待任务" },
  WORKING: { title: "工作中", subtitle: "AI 正在处理任务" },
  WAITING: { title: "等待中", subtitle: "需要你的输入或授权" },
  SUCCESS: { title: "已完成", subtitle: "任务已顺利完成" },
  ERROR: { title: "出错了", subtitle: "任务遇到问题，请检查详情" },
};

// State and theme names come from outside (hooks, theme files): "constructor" or "__proto__"
// must not find an inherited member of the table.
export function stateLabel(state: string): StateLabel {
  return Object.hasOwn(STATE_LABELS, state)
    ? STATE_LABELS[state]
    : { title: state, subtitle: "自定义业务状态" };
}

export const THEME_LABELS: Readonly<Record<string, string>> = {
  default: "默认主题",
  minimal: "极简",
  neon: "霓虹",
  nature: "自然",
  aurora: "极光",
  focus: "专注",
};

export function themeLabel(name: string): string {
  return Object.hasOwn(THEME_LABELS, name) ? THEME_LABELS[name] : name;
}

export const CAPABILITY_POWER_BIT = 16;
export const POWER_FLAG_BATTERY = 1;

// Tested arithmetically: the flag words are plain JSON numbers.
export function hasBit(value: number, bit: number): boolean {
  return Math.floor(value / bit) % 2 === 1;
}

export type BatteryStatus =
  | { kind: "absent" }
  | { kind: "present-measured"; percent: number; voltage: number | null }
  | { kind: "present-unmeasured"; voltage: number | null }
  | { kind: "unknown" };

type PowerFields = Pick<
  DeviceSnapshot,
  "powerFlags" | "capabilityBits" | "batteryPercent" | "batteryMv"
>;

export function batteryStatus(device: PowerFields): BatteryStatus {
  const { powerFlags, capabilityBits, batteryPercent, batteryMv } = device;
  if (powerFlags === null || powerFlags === undefined) {
    if (
      capabilityBits !== null &&
      capabilityBits !== undefined &&
      !hasBit(capabilityBits, CAPABILITY_POWER_BIT)
    ) {
      return { kind: "absent" };
    }
    return { kind: "unknown" };
  }
  if (hasBit(powerFlags, POWER_FLAG_BATTERY)) {
    if (batteryPercent !== null && batteryPercent !== undefined) {
      return { kind: "present-measured", percent: batteryPercent, voltage: batteryMv ?? null };
    }
    return { kind: "present-unmeasured", voltage: batteryMv ?? null };
  }
  return { kind: "absent" };
}

export function batteryText(status: BatteryStatus): string {
  switch (status.kind) {
    case "absent":
      return "无电池";
    case "present-measured":
      return `${status.percent}%`;
    case "present-unmeasured":
      return status.voltage === null ? "电量未标定" : `电量未标定 · ${status.voltage} mV`;
    default:
      return "电池状态未知";
  }
}
