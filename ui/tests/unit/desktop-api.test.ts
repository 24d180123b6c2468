import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { HalvexBridge } from "../../src/lib/bridge";
import {
  DesktopApi,
  FALLBACK_CONFIG,
  FALLBACK_SNAPSHOT,
  FALLBACK_THEME,
  FALLBACK_TOOLCHAIN,
} from "../../src/lib/desktop-api";
import { listenEvent } from "../../src/lib/events";
import { toCamelKeys } from "../../src/lib/keys";
import { CONTRACT, type Method } from "../support/api-calls";
import { contractResult, hostContract } from "../support/host-contract";

// What the host answers each command: the host contract's sample where it has one (the adapter's
// report in it with keys of its own, which pass through converted), a record of any keys for an
// ignored result.
function hostAnswer(name: string): unknown {
  if (name === "upgrade_adapter") {
    return { ...(contractResult(name) as object), doctor: { some_key: { inner_key: 1 } } };
  }
  return hostContract.results.some((r) => r.command === name)
    ? contractResult(name)
    : { some_key: { inner_key: 1 } };
}

function fakeBridge(answer: (name: string) => unknown = hostAnswer) {
  const invoke = vi.fn((name: string, _args?: Record<string, unknown>) =>
    Promise.resolve(answer(name)),
  );
  const bridge: HalvexBridge = {
    invoke,
    listen: vi.fn(() => Promise.resolve(1)),
    unlisten: vi.fn(() => Promise.resolve()),
    openUrl: vi.fn(() => Promise.resolve(null)),
    relaunch: vi.fn(() => Promise.resolve(null)),
  };
  return { bridge, invoke };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("with the host", () => {
  test.each(CONTRACT)("$method invokes $command with its exact arguments", async (c) => {
    const { bridge, invoke } = fakeBridge();
    vi.stubGlobal("window", { __HALVEX__: bridge });
    const result = await c.call(DesktopApi);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(c.command);
    expect(invoke.mock.calls[0][1]).toStrictEqual(c.args);
    // Every result reaches the screens with camelCase keys, but the release record's.
    const sent = hostAnswer(c.command);
    expect(result).toEqual(c.raw === true ? sent : toCamelKeys(sent));
  });

  test("a theme document stays the host's text", async () => {
    const text = '{"theme":{"name":"x","version":1},"states":{"A":{"scene":"s","hold_ms":5}}}';
    vi.stubGlobal("window", { __HALVEX__: fakeBridge(() => text).bridge });
    await expect(DesktopApi.getTheme("x")).resolves.toBe(text);
  });

  test("rejections pass through unchanged", async () => {
    const appError = { code: "NOT_FOUND", message: "主题不存在: x" };
    const bridge = fakeBridge().bridge;
    bridge.invoke = () => Promise.reject(appError);
    vi.stubGlobal("window", { __HALVEX__: bridge });
    await expect(DesktopApi.getTheme("x")).rejects.toBe(appError);
  });

  test("openExternal goes to the host's open call", async () => {
    const { bridge } = fakeBridge();
    vi.stubGlobal("window", { __HALVEX__: bridge });
    await DesktopApi.openExternal("https://example.com/");
    expect(bridge.openUrl).toHaveBeenCalledWith("https://example.com/");
  });

  test("event payloads reach the handler with camelCase keys until unsubscribed", async () => {
    const { bridge } = fakeBridge();
    let deliver: (payload: unknown) => void = () => {};
    bridge.listen = vi.fn((_event: string, handler: (payload: unknown) => void) => {
      deliver = handler;
      return Promise.resolve(7);
    });
    vi.stubGlobal("window", { __HALVEX__: bridge });
    const seen: unknown[] = [];
    const stop = await listenEvent("business-state-changed", (payload) => seen.push(payload));
    const record = { state: "WORKING", source: "codex", session: null, hold_until_ms: null };
    deliver({ ...record, since_ms: 1 });
    stop();
    deliver({ ...record, since_ms: 2 });
    expect(seen).toEqual([
      { state: "WORKING", source: "codex", session: null, holdUntilMs: null, sinceMs: 1 },
    ]);
    expect(bridge.unlisten).toHaveBeenCalledWith("business-state-changed", 7);
  });
});

describe("without the host", () => {
  beforeEach(() => {
    vi.stubGlobal("window", {});
  });

  const ALWAYS_INVOKES = [
    "connectDevice",
    "previewScene",
    "installIntegration",
    "uninstallIntegration",
  ];

  test.each(CONTRACT.filter((c) => ALWAYS_INVOKES.includes(c.method)))(
    "$method rejects",
    async (c) => {
      await expect(c.call(DesktopApi)).rejects.toThrow();
    },
  );

  const FALLBACKS: Array<{ name: string; call: Method; expected: unknown }> = [
    { name: "getAppState", call: (a) => a.getAppState(), expected: FALLBACK_SNAPSHOT },
    { name: "getConfig", call: (a) => a.getConfig(), expected: FALLBACK_CONFIG },
    {
      name: "getThemes",
      call: (a) => a.getThemes(),
      expected: ["default", "minimal", "neon", "nature", "aurora", "focus"].map((name) => ({
        name,
        builtin: true,
      })),
    },
    { name: "scanDevices", call: (a) => a.scanDevices(), expected: [] },
    { name: "triggerState", call: (a) => a.triggerState("X"), expected: true },
    { name: "deleteTheme", call: (a) => a.deleteTheme("x"), expected: { ok: true } },
    { name: "disconnectDevice", call: (a) => a.disconnectDevice(), expected: { ok: true } },
    { name: "forgetDevice", call: (a) => a.forgetDevice(), expected: { ok: true } },
    { name: "setActiveTheme", call: (a) => a.setActiveTheme("x"), expected: undefined },
    { name: "resetOutputs", call: (a) => a.resetOutputs(), expected: undefined },
    { name: "previewThemeDraft", call: (a) => a.previewThemeDraft("A", "{}"), expected: undefined },
    {
      name: "exportTheme",
      call: (a) => a.exportTheme("mine"),
      expected: { fileName: "mine.halvex-theme.json", status: "exported" },
    },
    {
      name: "getIntegrationStatus",
      call: (a) => a.getIntegrationStatus("codex"),
      expected: { connected: false, managedCount: 0, path: "" },
    },
    {
      name: "getToolchainStatus",
      call: (a) => a.getToolchainStatus(true),
      expected: FALLBACK_TOOLCHAIN,
    },
    {
      name: "selectExecutable",
      call: (a) => a.selectExecutable("node"),
      expected: FALLBACK_TOOLCHAIN,
    },
    {
      name: "checkAdapterUpdate",
      call: (a) => a.checkAdapterUpdate(),
      expected: {
        compatible: true,
        currentVersion: "0.1.1",
        targetVersion: "0.1.1",
        updateAvailable: false,
      },
    },
    {
      name: "upgradeAdapter",
      call: (a) => a.upgradeAdapter("0.1.9"),
      expected: { doctor: {}, toolchain: FALLBACK_TOOLCHAIN },
    },
  ];
  test.each(FALLBACKS)("$name answers its fallback", async ({ call, expected }) => {
    await expect(call(DesktopApi)).resolves.toEqual(expected);
  });

  test("getTheme answers the fallback document under the asked name", async () => {
    const doc = JSON.parse(await DesktopApi.getTheme("neon"));
    expect(doc.theme).toEqual({ name: "neon", version: 1 });
    expect(doc.scenes).toEqual(FALLBACK_THEME.scenes);
    expect(doc.states.SUCCESS).toEqual({ scene: "success", hold_ms: 5000 });
    expect(FALLBACK_THEME.theme.name).toBe("default");
  });

  test("updateConfig lays the patch over the defaults and keeps nothing", async () => {
    await expect(DesktopApi.updateConfig({ themeMode: "light" })).resolves.toEqual({
      ...FALLBACK_CONFIG,
      themeMode: "light",
    });
    await expect(DesktopApi.updateConfig({ autostart: true })).resolves.toEqual({
      ...FALLBACK_CONFIG,
      autostart: true,
    });
  });

  test("importTheme answers the document's name and refuses what is not a theme object", async () => {
    await expect(DesktopApi.importTheme('{"theme":{"name":"mine"}}')).resolves.toBe("mine");
    await expect(DesktopApi.importTheme("[1]")).rejects.toThrow();
    await expect(DesktopApi.importTheme("not json")).rejects.toThrow();
    await expect(DesktopApi.importTheme('{"scenes":{}}')).rejects.toThrow();
  });

  test("openExternal opens a browser window cut from its opener, or reports a blocked one", async () => {
    const opened = { opener: "me" as unknown };
    const open = vi.fn(() => opened);
    vi.stubGlobal("window", { open });
    await DesktopApi.openExternal("https://example.com/");
    expect(open).toHaveBeenCalledWith("https://example.com/", "_blank");
    expect(opened.opener).toBeNull();

    vi.stubGlobal("window", { open: () => null });
    await expect(DesktopApi.openExternal("https://example.com/")).rejects.toThrow(
      "浏览器阻止了新窗口，请允许弹出窗口后重试",
    );
  });

  test("listenEvent subscribes nothing and its stop does nothing", async () => {
    const stop = await listenEvent("open-config", () => {});
    expect(() => stop()).not.toThrow();
  });
});
