// The state and light test screen's rules, free of the DOM: the standard states, the custom-name
// rule, the recent names and the toast wording.

export const STANDARD_STATES = ["IDLE", "WORKING", "WAITING", "SUCCESS", "ERROR"] as const;

export const RECENT_LIMIT = 5;
export const CUSTOM_NAME_MAX = 64;

// What the form sends: the input trimmed at both ends, in upper case.
export function normalizeCustomName(input: string): string {
  return input.trim().toUpperCase();
}

const CUSTOM_NAME = /^[A-Z0-9_-]{1,64}$/;

export function isValidCustomName(name: string): boolean {
  return CUSTOM_NAME.test(name);
}

// The name at the front, an earlier occurrence removed, at most five.
export function pushRecent(recent: readonly string[], name: string): string[] {
  return [name, ...recent.filter((entry) => entry !== name)].slice(0, RECENT_LIMIT);
}

export function triggerMessage(title: string, connected: boolean): string {
  return connected
    ? `灯牌将展示“${title}”效果`
    : `软件状态已切换为“${title}”，连接灯牌后即可显示效果`;
}

export function replayMessage(title: string): string {
  return `正在展示“${title}”效果`;
}
