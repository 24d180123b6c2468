import { isPlainObject } from "./plain-object";
import type {
  AdapterUpdateInfo,
  AppConfig,
  AppStateSnapshot,
  BleDeviceInfo,
  ExportThemeResult,
  ThemeMeta,
  ToolchainStatus,
} from "./types";

// Checks of what the host sends, applied where it enters (after key conversion): a check returns
// the value typed, holding only the keys it knows, or throws a PayloadError naming the first key
// that does not fit. The shapes are those of tests/fixtures/host-contract.json.

export class PayloadError extends Error {}

export type Guard<T> = (value: unknown, at: string) => T;

function refuse(at: string, expected: string): never {
  throw new PayloadError(`原生端数据格式不符：${at} 应为 ${expected}`);
}

const typed =
  <T>(type: string): Guard<T> =>
  (value, at) =>
    typeof value === type ? (value as T) : refuse(at, type);

const text = typed<string>("string");
const num = typed<number>("number");
const flag = typed<boolean>("boolean");

// Anything: the result is not read, or it passes through from the adapter.
export const anything: Guard<unknown> = (value) => value;

const nullable =
  <T>(guard: Guard<T>): Guard<T | null> =>
  (value, at) =>
    value === null ? null : guard(value, at);

// May be absent (undefined) as well.
const optional =
  <T>(guard: Guard<T>): Guard<T | undefined> =>
  (value, at) =>
    value === undefined ? undefined : guard(value, at);

const list =
  <T>(guard: Guard<T>): Guard<T[]> =>
  (value, at) =>
    Array.isArray(value) ? value.map((item, i) => guard(item, `${at}[${i}]`)) : refuse(at, "array");

type Fields = Record<string, Guard<unknown>>;
type Shaped<F extends Fields> = { [K in keyof F]: ReturnType<F[K]> };

// An object with every key of `fields` (absent only where its check allows undefined); the
// result holds those keys alone, so nothing else the host adds reaches the store.
const record =
  <F extends Fields>(fields: F): Guard<Shaped<F>> =>
  (value, at) => {
    if (!isPlainObject(value)) {
      refuse(at, "object");
    }
    const out: Record<string, unknown> = {};
    for (const [key, guard] of Object.entries(fields)) {
      const item = guard(Object.hasOwn(value, key) ? value[key] : undefined, `${at}.${key}`);
      if (item !== undefined) {
        out[key] = item;
      }
    }
    return out as Shaped<F>;
  };

const nullableText = nullable(text);
const nullableNum = nullable(num);

const powerFields = {
  capabilityBits: nullableNum,
  batteryMv: nullableNum,
  batteryPercent: nullableNum,
  powerSource: nullableNum,
  chargeState: nullableNum,
  powerFlags: nullableNum,
};

const device = record({
  connected: flag,
  reconnecting: flag,
  address: nullableText,
  name: nullableText,
  fwVersion: nullableText,
  hardwareVariant: nullableNum,
  ...powerFields,
});

const appConfig: Guard<AppConfig> = record({
  version: num,
  activeTheme: text,
  portPreference: num,
  rememberedDevice: nullable(record({ address: text, name: nullableText })),
  token: text,
  autostart: flag,
  badgeOrientation: text as Guard<AppConfig["badgeOrientation"]>,
  themeMode: text as Guard<AppConfig["themeMode"]>,
});

// In the host's order of keys: the card copies the status as JSON text.
const toolEntry = {
  state: text,
  path: nullableText,
  version: nullableText,
  source: nullableText,
  overridden: flag,
};
const adapterEntry = {
  state: text,
  path: nullableText,
  launcherPath: nullableText,
  version: nullableText,
  source: nullableText,
  overridden: flag,
};

export const toolchainStatus: Guard<ToolchainStatus> = record({
  state: text,
  mode: text as Guard<ToolchainStatus["mode"]>,
  summary: text,
  node: nullable(record(toolEntry)),
  npm: nullable(record(toolEntry)),
  adapter: nullable(record(adapterEntry)),
  issues: list(record({ code: text, message: text, tool: nullableText, recovery: nullableText })),
  checkedAt: text,
});

// Command results, by command.
export const appStateSnapshot: Guard<AppStateSnapshot> = record({
  service: record({ version: text, port: num, tokenEnabled: flag }),
  device,
  business: record({
    state: text,
    source: nullableText,
    session: nullableText,
    sinceTs: num,
    theme: text,
  }),
  themes: list(text),
  activeTheme: text,
});
export { appConfig, text as themeText };
export const themeList: Guard<ThemeMeta[]> = list(record({ name: text, builtin: flag }));
// The host names the written file, and sends null when the save dialog was closed.
export const exportResult: Guard<ExportThemeResult> = record({
  status: text as Guard<ExportThemeResult["status"]>,
  fileName: optional(nullableText),
});
// In the host's order of keys.
export const deviceList: Guard<BleDeviceInfo[]> = list(
  record({ name: nullableText, address: text, rssi: nullableNum, recognized: flag }),
);
export const adapterUpdate: Guard<AdapterUpdateInfo> = record({
  currentVersion: text,
  targetVersion: text,
  updateAvailable: flag,
  compatible: flag,
});
// The adapter's own report (`doctor`) passes through.
export const upgradeResult = record({ doctor: anything, toolchain: toolchainStatus });

// The forwarder's record, or {state} alone after an output reset.
const forwarderState = record({
  state: text,
  source: nullableText,
  session: nullableText,
  sinceMs: num,
  holdUntilMs: nullableNum,
});
const resetState = record({ state: text });

// Event payloads, by event.
export const EVENT_GUARDS = {
  "business-state-changed": (value: unknown, at: string) =>
    isPlainObject(value) && Object.keys(value).length === 1
      ? resetState(value, at)
      : forwarderState(value, at),
  "device-connection-changed": record({
    connected: flag,
    reconnecting: optional(flag),
    reason: optional(text),
    address: nullableText,
    name: nullableText,
  }),
  "device-power-changed": record(powerFields),
  "device-fault": record({ source: num, code: num, context: num }),
  "theme-changed": record({ name: text }),
  "config-changed": appConfig,
  "open-config": anything,
};

export type EventPayloads = {
  [E in keyof typeof EVENT_GUARDS]: ReturnType<(typeof EVENT_GUARDS)[E]>;
};
