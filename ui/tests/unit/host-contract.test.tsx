// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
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
import { EVENT_GUARDS } from "../../src/lib/payloads";
import { AppStateProvider } from "../../src/lib/store";
import { RELEASES_PAGE_URL, REPOSITORY_URL } from "../../src/lib/update-check";
import { CONTRACT } from "../support/api-calls";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { contractResult, hostContract } from "../support/host-contract";
import { installJsdomBridge } from "../support/jsdom-bridge";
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

describe("results", () => {
  // Each sample answers the first DesktopApi call of its command.
  test.each(hostContract.results)("$command ($sample) passes its check whole", async (r) => {
    const call = CONTRACT.find((c) => c.command === r.command);
    installJsdomBridge({ [r.command]: () => Promise.resolve(structuredClone(r.result)) });
    const result = await call?.call(DesktopApi);
    expect(JSON.stringify(result)).toBe(JSON.stringify(toCamelKeys(r.result)));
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
