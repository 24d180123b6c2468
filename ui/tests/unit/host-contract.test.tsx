// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import {
  ADAPTER_PACKAGE_URL,
  NODE_DOWNLOAD_URL,
} from "../../src/components/runtime-environment/model";
import { isValidName } from "../../src/features/themes/document-ops";
import { DesktopApi } from "../../src/lib/desktop-api";
import { normalizeError } from "../../src/lib/errors";
import { listenEvent, STORE_EVENTS } from "../../src/lib/events";
import { BUILTIN_THEME_NAMES } from "../../src/lib/fallback-data";
import { toCamelKeys } from "../../src/lib/keys";
import { EVENT_GUARDS, PayloadError } from "../../src/lib/payloads";
import { isPlainObject } from "../../src/lib/plain-object";
import { AppStateProvider } from "../../src/lib/store";
import { RELEASES_PAGE_URL, REPOSITORY_URL } from "../../src/lib/update-check";
import { CONTRACT } from "../support/api-calls";
import { configFixture, snapshotFixture } from "../support/fixtures";
import {
  contractResult,
  hostContract,
  offContract,
  offContractEvent,
} from "../support/host-contract";
import { installJsdomBridge } from "../support/jsdom-bridge";
import { STATUSES } from "../support/toolchain-fixtures";
import { currentStore, forgetStore, settle, StoreProbe } from "../support/store-probe";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__HALVEX__;
  forgetStore();
});

describe("commands", () => {
  test("every DesktopApi method that reaches the host is in the table below", () => {
    const called = new Set(CONTRACT.map((c) => c.method.replace(/\(.*\)$/, "")));
    const methods = Object.keys(DesktopApi).filter((name) => name !== "openExternal");
    expect(new Set(methods)).toEqual(called);
  });

  test.each(CONTRACT)("$method sends $command with keys the host reads", async (c) => {
    const fake = installJsdomBridge();
    await c.call(DesktopApi).catch(() => {});
    const [name, args = {}] = fake.bridge.invoke.mock.calls[0];
    const command = hostContract.commands.find((row) => row.name === name);
    expect(command, `no command ${name} in the host`).toBeDefined();
    const keys = command?.args ?? [];
    expect(Object.keys(args).filter((key) => !keys.some((a) => a.key === key))).toEqual([]);
    expect(keys.filter((a) => a.required && !(a.key in args)).map((a) => a.key)).toEqual([]);
  });
});

describe("events", () => {
  test("the UI checks exactly the events the host sends, the store's among them", () => {
    const sent = new Set(hostContract.events.map((e) => e.name));
    expect(new Set(Object.keys(EVENT_GUARDS))).toEqual(sent);
    for (const event of STORE_EVENTS) {
      expect(sent).toContain(event);
    }
  });

  // A check that kept less than the payload would drop a key the host sends.
  test.each(hostContract.events)("$name ($sample) passes its check whole", ({ name, payload }) => {
    const converted = toCamelKeys(payload);
    const guard = EVENT_GUARDS[name as keyof typeof EVENT_GUARDS];
    // Compared as text: the keys also keep the host's order.
    expect(JSON.stringify(guard(converted, name))).toBe(JSON.stringify(converted));
  });
});

// The DesktopApi call of a command (its first, for a command two methods invoke), answered with
// `result`: what the method resolves with, or the error it rejects with.
async function answeredWith(command: string, result: unknown) {
  const call = CONTRACT.find((c) => c.command === command);
  if (call === undefined) {
    throw new Error(`no DesktopApi method invokes ${command}`);
  }
  installJsdomBridge({ [command]: () => Promise.resolve(structuredClone(result)) });
  return call.call(DesktopApi).then(
    (value) => ({ value, error: undefined }),
    (error: unknown) => ({ value: undefined, error }),
  );
}

// A value of another JSON type than `value`'s, and of none that a nullable check of any type
// takes in place of null.
function ofAnotherType(value: unknown): unknown {
  if (value === null || (typeof value === "object" && !Array.isArray(value))) {
    return [];
  }
  if (Array.isArray(value)) {
    return {};
  }
  return typeof value === "string" ? 7 : "7";
}

// Every place in a result or payload (after key conversion), named as a refusal names it, with
// the value there.
function valuesOf(value: unknown, at: string): { at: string; value: unknown }[] {
  const inner = Array.isArray(value)
    ? value.flatMap((item, i) => valuesOf(item, `${at}[${i}]`))
    : value !== null && typeof value === "object"
      ? Object.entries(value).flatMap(([key, item]) => valuesOf(item, `${at}.${key}`))
      : [];
  return [{ at, value }, ...inner];
}

// Every place in a result, with a value of another type for it.
function placesOf(value: unknown, at: string): { at: string; wrong: unknown }[] {
  return valuesOf(value, at).map((place) => ({ at: place.at, wrong: ofAnotherType(place.value) }));
}

// Puts `replacement` at the place `at` names (as placesOf writes it) in a copy of `value`; a
// key whose replacement is ABSENT is left out.
const ABSENT = Symbol("absent");
function replacedAt(value: unknown, root: string, at: string, replacement: unknown): unknown {
  if (at === root) {
    return replacement;
  }
  const copy = structuredClone(value) as Record<string, unknown>;
  const steps = at.slice(root.length).match(/\.[^.[]+|\[\d+\]/g) ?? [];
  let parent: Record<string, unknown> = copy;
  steps.forEach((step, i) => {
    const key = step.startsWith(".") ? step.slice(1) : step.slice(1, -1);
    if (i < steps.length - 1) {
      parent = parent[key] as Record<string, unknown>;
    } else if (replacement === ABSENT) {
      delete parent[key];
    } else {
      parent[key] = replacement;
    }
  });
  return copy;
}

// The adapter's own report passes through unread; the tray's "open-config" carries nothing.
const PASSED_THROUGH = ["upgrade_adapter.doctor", "open-config"];
const passedThrough = (at: string) =>
  PASSED_THROUGH.some((p) => at === p || at.startsWith(`${p}.`) || at.startsWith(`${p}[`));

// A key the host may add one day, in the result's record or in each record of its list.
function withKeyMore(value: unknown): unknown {
  const more = (v: unknown) =>
    v !== null && typeof v === "object" && !Array.isArray(v) ? { ...v, addedLater: 1 } : v;
  return Array.isArray(value) ? value.map(more) : more(value);
}
const withRecords = hostContract.results.filter(
  (r) => JSON.stringify(withKeyMore(r.result)) !== JSON.stringify(r.result),
);

describe("results", () => {
  // Whether a command's result is checked is seen, not listed: answered with a bare number, a
  // checked result rejects with a PayloadError, an unchecked one passes.
  test("the host contract holds samples of exactly the results the page checks", async () => {
    const checked = new Set<string>();
    for (const c of CONTRACT) {
      installJsdomBridge({ [c.command]: () => Promise.resolve(7) });
      const refused = await c.call(DesktopApi).then(
        () => false,
        (error: unknown) => error instanceof PayloadError,
      );
      if (refused) {
        checked.add(c.command);
      }
    }
    expect(checked.size).toBeGreaterThan(0);
    expect(new Set(hostContract.results.map((r) => r.command))).toEqual(checked);
  });

  // Compared as text: the check also keeps the host's order of keys.
  test.each(hostContract.results)("$command ($sample) passes its check whole", async (r) => {
    const { value, error } = await answeredWith(r.command, r.result);
    expect(error).toBeUndefined();
    expect(JSON.stringify(value)).toBe(JSON.stringify(toCamelKeys(r.result)));
  });

  test.each(withRecords)(
    "$command ($sample) with a key more: taken, the key left out",
    async (r) => {
      const sample = toCamelKeys(r.result);
      const { value, error } = await answeredWith(r.command, withKeyMore(sample));
      expect(error).toBeUndefined();
      expect(JSON.stringify(value)).toBe(JSON.stringify(sample));
    },
  );

  test.each(hostContract.results)(
    "$command ($sample) with a wrong type at any checked place: refused, the place named",
    async (r) => {
      const sample = toCamelKeys(r.result);
      const places = placesOf(sample, r.command).filter((p) => !passedThrough(p.at));
      for (const { at, wrong } of places) {
        const { error } = await answeredWith(r.command, replacedAt(sample, r.command, at, wrong));
        expect(error, at).toBeInstanceOf(PayloadError);
        expect((error as Error).message, at).toContain(`：${at} 应为`);
      }
    },
  );
});

// What a check may take at a place besides a value of its type.
type Gap = "null" | "an empty list" | "absent";

// A command's results or an event's payloads, as the host contract samples them (after key
// conversion), with whether the page takes a value there.
interface Sampled {
  name: string;
  values: unknown[];
  takes(value: unknown): Promise<boolean>;
}

const distinct = (list: string[]) => [...new Set(list)];
const SAMPLED: Sampled[] = [
  ...distinct(hostContract.results.map((r) => r.command)).map((command) => ({
    name: command,
    values: hostContract.results
      .filter((r) => r.command === command)
      .map((r) => toCamelKeys(r.result)),
    async takes(value: unknown) {
      const { error } = await answeredWith(command, value);
      if (error !== undefined && !(error instanceof PayloadError)) {
        throw error;
      }
      return error === undefined;
    },
  })),
  ...distinct(hostContract.events.map((e) => e.name)).map((event) => ({
    name: event,
    values: hostContract.events.filter((e) => e.name === event).map((e) => toCamelKeys(e.payload)),
    takes(value: unknown) {
      try {
        EVENT_GUARDS[event as keyof typeof EVENT_GUARDS](value, event);
        return Promise.resolve(true);
      } catch (error) {
        if (!(error instanceof PayloadError)) {
          throw error;
        }
        return Promise.resolve(false);
      }
    },
  })),
];

// A place with "[]" for any element of a list: "get_themes[].name".
const anyElement = (at: string) => at.replace(/\[\d+\]/g, "[]");

// Where the page takes null, an empty list or an absent key, as its checks answer when each is
// tried at every place of every sample (a list's elements are one place).
async function gapsTaken(sampled: Sampled): Promise<{ at: string; gap: Gap }[]> {
  const taken = new Map<string, Set<Gap>>();
  for (const sample of sampled.values) {
    for (const { at, value } of valuesOf(sample, sampled.name)) {
      if (passedThrough(at)) {
        continue;
      }
      const tries: [Gap, unknown][] = [["null", null]];
      if (Array.isArray(value)) {
        tries.push(["an empty list", []]);
      }
      if (/\.[^.[]+$/.test(at.slice(sampled.name.length))) {
        tries.push(["absent", ABSENT]);
      }
      const found = taken.get(anyElement(at)) ?? new Set<Gap>();
      for (const [gap, replacement] of tries) {
        if (
          !found.has(gap) &&
          (await sampled.takes(replacedAt(sample, sampled.name, at, replacement)))
        ) {
          found.add(gap);
        }
      }
      taken.set(anyElement(at), found);
    }
  }
  return [...taken].flatMap(([at, gaps]) => [...gaps].map((gap) => ({ at, gap })));
}

// The values a place (as anyElement writes it) reaches in `value`.
function reached(value: unknown, steps: string[]): unknown[] {
  if (steps.length === 0) {
    return [value];
  }
  const [step, ...rest] = steps;
  if (step === "[]") {
    return Array.isArray(value) ? value.flatMap((item) => reached(item, rest)) : [];
  }
  const key = step.slice(1);
  return isPlainObject(value) && Object.hasOwn(value, key) ? reached(value[key], rest) : [];
}

// Whether a sample shows `gap` at the place `at`, and whether one shows anything else there.
function shown(sampled: Sampled, at: string, gap: Gap): { gap: boolean; other: boolean } {
  const steps = at.slice(sampled.name.length).match(/\.[^.[]+|\[\]/g) ?? [];
  if (gap === "absent") {
    const key = steps[steps.length - 1].slice(1);
    const records = sampled.values
      .flatMap((value) => reached(value, steps.slice(0, -1)))
      .filter(isPlainObject);
    return {
      gap: records.some((record) => !Object.hasOwn(record, key)),
      other: records.some((record) => Object.hasOwn(record, key)),
    };
  }
  const isGap = (item: unknown) =>
    gap === "null" ? item === null : Array.isArray(item) && item.length === 0;
  const found = sampled.values.flatMap((value) => reached(value, steps));
  return { gap: found.some(isGap), other: found.some((item) => !isGap(item)) };
}

// The places where the page's check takes a shape the host never sends, with the reason.
const NEVER_SENT: { at: string[]; gap: Gap; why: string }[] = [
  {
    at: ["get_config", "update_config", "config-changed"].map((c) => `${c}.rememberedDevice.name`),
    gap: "null",
    why: "the host remembers a light with the name it connected under, always a text",
  },
  {
    at: ["export_theme.fileName"],
    gap: "absent",
    why: "the host sends null for a cancelled export; the page also takes {status} alone",
  },
  {
    at: ["device-connection-changed.reconnecting"],
    gap: "absent",
    why: "the host always says whether it reconnects; the store reads a payload without it as not",
  },
  {
    at: ["powerSource", "chargeState", "powerFlags"].map((key) => `device-power-changed.${key}`),
    gap: "null",
    why: "a power report always has them; the check is the snapshot's, null until a report came",
  },
  {
    at: ["get_app_state.themes"],
    gap: "an empty list",
    why: "the snapshot always lists the built-in themes",
  },
  {
    at: ["get_themes"],
    gap: "an empty list",
    why: "the theme list always begins with the built-in themes",
  },
];
const neverSent = (at: string, gap: Gap) =>
  NEVER_SENT.some((entry) => entry.gap === gap && entry.at.includes(at));

describe("the samples", () => {
  const taken: { sampled: Sampled; at: string; gap: Gap }[] = [];
  beforeAll(async () => {
    for (const sampled of SAMPLED) {
      taken.push(...(await gapsTaken(sampled)).map((t) => ({ sampled, ...t })));
    }
  });

  // A builder that gains a null or absent case with no sample of it would leave the page's
  // check of that case untried; a place sampled only empty would leave the check of its value
  // untried.
  test("wherever the page takes null, an empty list or an absent key, one sample shows it and another a value", () => {
    const missing = taken.flatMap(({ sampled, at, gap }) => {
      const found = shown(sampled, at, gap);
      return [
        ...(found.gap || neverSent(at, gap) ? [] : [`${at}: ${gap}`]),
        ...(found.other ? [] : [`${at}: other than ${gap}`]),
      ];
    });
    expect(missing).toEqual([]);
  });

  test("each shape the host never sends is taken by the page and shown by no sample", () => {
    const stale = NEVER_SENT.flatMap(({ at, gap }) =>
      at
        .filter((place) => {
          const found = taken.find((t) => t.at === place && t.gap === gap);
          return found === undefined || shown(found.sampled, place, gap).gap;
        })
        .map((place) => `${place}: ${gap}`),
    );
    expect(stale).toEqual([]);
  });
});

describe("the browser suite's answers", () => {
  // Its fake host refuses, test by test, every other result of a checked command (offContract).
  const fixtures = [
    { name: "snapshot", command: "get_app_state", value: snapshotFixture() },
    {
      name: "snapshot with a light",
      command: "get_app_state",
      value: snapshotFixture({ device: { connected: true, address: "AA:BB", batteryMv: 3900 } }),
    },
    { name: "configuration", command: "get_config", value: configFixture() },
    {
      name: "configuration with a remembered light",
      command: "update_config",
      value: configFixture({ rememberedDevice: { address: "AA:BB", name: "Brisolt-1" } }),
    },
    ...Object.entries(STATUSES).map(([name, status]) => ({
      name: `toolchain status ${name}`,
      command: "get_toolchain_status",
      value: status(),
    })),
  ];
  test.each(fixtures)("$name is a sample of $command with other values", ({ command, value }) => {
    expect(offContract(command, value)).toBeNull();
  });

  // What the check tells apart from a sample with other values.
  const odd = [
    {
      name: "an export result without its file name",
      command: "export_theme",
      value: { status: "cancelled" },
      at: "export_theme: object {status}",
    },
    {
      name: "a status entry without its source",
      command: "get_toolchain_status",
      value: {
        ...STATUSES.ready(),
        npm: { state: "ready", path: null, version: null, overridden: false },
      },
      at: "get_toolchain_status.npm: object {state, path, version, overridden}",
    },
    {
      name: "a light's signal strength as a text",
      command: "scan_devices",
      value: [{ name: null, address: "AA:BB", rssi: "-40", recognized: false }],
      at: "scan_devices[].rssi: string",
    },
  ];
  test.each(odd)("$name is no sample of $command", ({ command, value, at }) => {
    expect(offContract(command, value)).toContain(at);
  });
});

describe("the browser suite's events", () => {
  // Its fake host refuses, test by test, every other payload (offContractEvent), unless a test
  // sends it as one the host never sends.
  const fitting = [
    { name: "configuration", event: "config-changed", payload: configFixture({ autostart: true }) },
    {
      name: "a link lost",
      event: "device-connection-changed",
      payload: {
        connected: false,
        reconnecting: true,
        reason: "link_lost",
        address: "C4:7F:51:0A:22:9E",
        name: "Brisolt-Desk",
      },
    },
  ];
  test.each(fitting)("$name is a sample of $event with other values", ({ event, payload }) => {
    expect(offContractEvent(event, payload)).toBeNull();
  });

  const odd = [
    {
      name: "a link lost with its reason last",
      event: "device-connection-changed",
      payload: { connected: false, reconnecting: true, address: "A", name: "n", reason: "x" },
      at: "device-connection-changed: object {connected, reconnecting, address, name, reason}",
    },
    {
      name: "a fault code as a text",
      event: "device-fault",
      payload: { source: 0, code: "1", context: 0 },
      at: "device-fault.code: string",
    },
    { name: "an event of another name", event: "device-ready", payload: {}, at: "device-ready: " },
  ];
  test.each(odd)("$name is no sample of $event", ({ event, payload, at }) => {
    expect(offContractEvent(event, payload)).toContain(at);
  });
});

describe("rules and names", () => {
  test("the built-in theme names are the host's", () => {
    expect(BUILTIN_THEME_NAMES).toEqual(hostContract.themeNames.builtin);
  });

  test.each(hostContract.themeNames.samples)("theme name '$name': valid $valid", (sample) => {
    expect(isValidName(sample.name)).toBe(sample.valid);
  });

  test("every address the UI opens begins as the host allows", () => {
    const { prefixes } = hostContract.openableAddresses;
    const ui = [NODE_DOWNLOAD_URL, ADAPTER_PACKAGE_URL, REPOSITORY_URL, RELEASES_PAGE_URL];
    for (const address of [...ui, "http://127.0.0.1:25679/docs/"]) {
      expect(
        prefixes.some((prefix) => address.startsWith(prefix)),
        address,
      ).toBe(true);
    }
    const openable = hostContract.openableAddresses.samples.filter((s) => s.openable);
    expect(openable.map((s) => s.address)).toContain("http://127.0.0.1:25679/docs/");
  });
});

function sample(event: string): Record<string, unknown> {
  const found = hostContract.events.find((e) => e.name === event && e.payload !== null);
  return structuredClone(found?.payload) as Record<string, unknown>;
}

function without(record: Record<string, unknown>, key: string) {
  const copy = { ...record };
  delete copy[key];
  return copy;
}

describe("a malformed payload from the host", () => {
  interface Case {
    name: string;
    event: string;
    payload: unknown;
    // Where the message says the payload went wrong.
    at: string;
  }
  const cases: Case[] = [
    {
      name: "forwarder record without its start time",
      event: "business-state-changed",
      payload: without(sample("business-state-changed"), "since_ms"),
      at: "business-state-changed.sinceMs",
    },
    {
      name: "state that is not a text",
      event: "business-state-changed",
      payload: { state: 3 },
      at: "business-state-changed.state",
    },
    {
      name: "connected as a text",
      event: "device-connection-changed",
      payload: { ...sample("device-connection-changed"), connected: "true" },
      at: "device-connection-changed.connected",
    },
    {
      name: "connection without its address",
      event: "device-connection-changed",
      payload: without(sample("device-connection-changed"), "address"),
      at: "device-connection-changed.address",
    },
    {
      name: "battery level as a text",
      event: "device-power-changed",
      payload: { ...sample("device-power-changed"), batteryPercent: "80" },
      at: "device-power-changed.batteryPercent",
    },
    {
      name: "fault without its code",
      event: "device-fault",
      payload: without(sample("device-fault"), "code"),
      at: "device-fault.code",
    },
    {
      name: "fault that is a list",
      event: "device-fault",
      payload: [2, 17, 513],
      at: "device-fault",
    },
    {
      name: "theme name null",
      event: "theme-changed",
      payload: { name: null },
      at: "theme-changed.name",
    },
    {
      name: "remembered light with a numeric address",
      event: "config-changed",
      payload: { ...sample("config-changed"), rememberedDevice: { address: 1, name: null } },
      at: "config-changed.rememberedDevice.address",
    },
  ];

  test.each(cases)("$name: refused with an error, the store unchanged", async (c) => {
    const fake = installJsdomBridge({
      get_app_state: () => Promise.resolve(snapshotFixture()),
      get_config: () => Promise.resolve(configFixture()),
    });
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    await settle();
    const before = currentStore();
    act(() => fake.emit(c.event, c.payload));
    const after = currentStore();
    expect(after.snapshot).toBe(before.snapshot);
    expect(after.config).toBe(before.config);
    expect(after.fault).toBe(before.fault);
    expect(after.toasts).toHaveLength(1);
    expect(after.toasts[0]).toMatchObject({ tone: "error" });
    expect(after.toasts[0].title).toContain(c.at);
  });

  test("the handler never sees it; the error is INTERNAL", async () => {
    const fake = installJsdomBridge();
    const handler = vi.fn();
    const refused = vi.fn();
    await listenEvent("device-fault", handler, refused);
    fake.emit("device-fault", { source: 2, context: 0 });
    expect(handler).not.toHaveBeenCalled();
    expect(refused).toHaveBeenCalledWith({
      code: "INTERNAL",
      message: "原生端数据格式不符：device-fault.code 应为 number",
    });
  });

  interface ResultCase {
    name: string;
    command: string;
    call: () => Promise<unknown>;
    result: unknown;
    at: string;
  }
  const snapshot = contractResult("get_app_state") as Record<string, Record<string, unknown>>;
  const resultCases: ResultCase[] = [
    {
      name: "snapshot whose device lacks connected",
      command: "get_app_state",
      call: () => DesktopApi.getAppState(),
      result: { ...snapshot, device: without(snapshot.device, "connected") },
      at: "get_app_state.device.connected",
    },
    {
      name: "configuration with autostart as a text",
      command: "get_config",
      call: () => DesktopApi.getConfig(),
      result: { ...configFixture(), autostart: "no" },
      at: "get_config.autostart",
    },
    {
      name: "toolchain status whose issues are no list",
      command: "get_toolchain_status",
      call: () => DesktopApi.getToolchainStatus(),
      result: { ...(contractResult("get_toolchain_status") as object), issues: {} },
      at: "get_toolchain_status.issues",
    },
    {
      name: "theme list entry without builtin",
      command: "get_themes",
      call: () => DesktopApi.getThemes(),
      result: [{ name: "neon" }],
      at: "get_themes[0].builtin",
    },
  ];

  test.each(resultCases)("$name: rejects, normalised as INTERNAL", async (c) => {
    installJsdomBridge({ [c.command]: () => Promise.resolve(c.result) });
    const error = normalizeError(
      await c.call().then(
        () => null,
        (e: unknown) => e,
      ),
    );
    expect(error.code).toBe("INTERNAL");
    expect(error.message).toContain(c.at);
  });

  test("a malformed snapshot on refresh keeps the loaded one and reports INTERNAL", async () => {
    let answer: unknown = snapshotFixture();
    installJsdomBridge({
      get_app_state: () => Promise.resolve(answer),
      get_config: () => Promise.resolve(configFixture()),
    });
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    await settle();
    const before = currentStore();
    answer = { ...snapshotFixture(), themes: "default" };
    await act(() => currentStore().refresh());
    expect(currentStore().snapshot).toBe(before.snapshot);
    expect(currentStore().config).toBe(before.config);
    expect(currentStore().fatalError).toMatchObject({ code: "INTERNAL" });
  });
});
