// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { Profiler, StrictMode, type ProfilerOnRenderCallback } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { AppStateProvider, useAppRecords, useAppState, useNotify } from "../../src/lib/store";
import { TOAST_LIFETIME_MS } from "../../src/lib/store-reducer";
import { useAction } from "../../src/lib/use-action";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { installJsdomBridge } from "../support/jsdom-bridge";
import { currentStore, forgetStore, settle, StoreProbe } from "../support/store-probe";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__HALVEX__;
  forgetStore();
});

const loadedAnswers = () => ({
  get_app_state: () => Promise.resolve(snapshotFixture()),
  get_config: () => Promise.resolve(configFixture()),
});

describe("store", () => {
  test("useAppState outside the provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<StoreProbe />)).toThrow(
      "useAppState must be used within AppStateProvider",
    );
  });

  test("loads snapshot and configuration once and follows events", async () => {
    const fake = installJsdomBridge(loadedAnswers());
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    expect(currentStore().loading).toBe(true);
    await settle();
    expect(currentStore().loading).toBe(false);
    expect(currentStore().snapshot?.service.version).toBe("0.5.6");
    expect(currentStore().config?.themeMode).toBe("dark");
    act(() => fake.emit("theme-changed", { name: "neon" }));
    expect(currentStore().snapshot?.activeTheme).toBe("neon");
    act(() => fake.emit("device-fault", { source: 1, code: 9, context: 0 }));
    expect(currentStore().fault).toEqual({ source: 1, code: 9, context: 0 });
    expect(currentStore().toasts.map((t) => [t.tone, t.title, t.message])).toEqual([
      ["error", "设备报告故障", "故障码 9"],
    ]);
  });

  test("a failed load sets the fatal error and keeps the old data until a retry succeeds", async () => {
    let fail = true;
    installJsdomBridge({
      get_app_state: () =>
        fail
          ? Promise.reject({ code: "INTERNAL", message: "state 锁" })
          : Promise.resolve(snapshotFixture()),
      get_config: () => Promise.resolve(configFixture()),
    });
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    await settle();
    expect(currentStore().loading).toBe(false);
    expect(currentStore().fatalError).toEqual({
      code: "INTERNAL",
      message: "state 锁",
      details: undefined,
    });
    expect(currentStore().snapshot).toBeNull();
    expect(currentStore().config).toBeNull();
    fail = false;
    await act(() => currentStore().refresh());
    expect(currentStore().fatalError).toBeNull();
    expect(currentStore().snapshot?.activeTheme).toBe("default");
  });

  test("patchConfig stores the answer, and on failure rejects with the raw error and changes nothing", async () => {
    const refusal = { code: "BAD_REQUEST", message: "themeMode 非法: x" };
    let refuse = false;
    installJsdomBridge({
      ...loadedAnswers(),
      update_config: () =>
        refuse ? Promise.reject(refusal) : Promise.resolve(configFixture({ themeMode: "light" })),
    });
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    await settle();
    await act(async () => {
      await expect(currentStore().patchConfig({ themeMode: "light" })).resolves.toMatchObject({
        themeMode: "light",
      });
    });
    expect(currentStore().config?.themeMode).toBe("light");
    refuse = true;
    await act(async () => {
      await expect(currentStore().patchConfig({ themeMode: "dark" })).rejects.toBe(refusal);
    });
    expect(currentStore().config?.themeMode).toBe("light");
  });

  test("five toasts in a row leave the last four, each gone 4.5 s after it was shown", async () => {
    vi.useFakeTimers();
    installJsdomBridge(loadedAnswers());
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    act(() => {
      currentStore().notify({ tone: "info", title: "1" });
      vi.advanceTimersByTime(1000);
      for (const title of ["2", "3", "4", "5"]) {
        currentStore().notify({ tone: "info", title });
      }
    });
    expect(currentStore().toasts.map((t) => t.title)).toEqual(["2", "3", "4", "5"]);
    expect(new Set(currentStore().toasts.map((t) => t.id)).size).toBe(4);
    // The first toast's own timer (at 4.5 s) finds it already gone; the others were shown at 1 s.
    act(() => vi.advanceTimersByTime(3500));
    expect(currentStore().toasts).toHaveLength(4);
    act(() => vi.advanceTimersByTime(999));
    expect(currentStore().toasts).toHaveLength(4);
    act(() => vi.advanceTimersByTime(1));
    expect(currentStore().toasts).toHaveLength(0);
  });

  test("a shown toast that is dismissed goes at once; unknown ids change nothing", async () => {
    installJsdomBridge(loadedAnswers());
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    act(() => {
      currentStore().notify({ tone: "success", title: "a" });
      currentStore().notify({ tone: "error", title: "b", message: "m" });
    });
    const before = currentStore().toasts;
    act(() => currentStore().dismissToast(-1));
    expect(currentStore().toasts).toBe(before);
    act(() => currentStore().dismissToast(before[0].id));
    expect(currentStore().toasts.map((t) => t.title)).toEqual(["b"]);
  });

  test("under StrictMode each event is followed once and unmounting ends every subscription", async () => {
    const fake = installJsdomBridge(loadedAnswers());
    const view = render(
      <StrictMode>
        <AppStateProvider>
          <StoreProbe />
        </AppStateProvider>
      </StrictMode>,
    );
    await settle();
    for (const event of ["business-state-changed", "device-connection-changed", "config-changed"]) {
      expect(fake.subscribed(event)).toBe(1);
    }
    act(() => fake.emit("device-connection-changed", { connected: true, address: "A", name: "n" }));
    expect(currentStore().toasts.map((t) => t.title)).toEqual(["设备已连接"]);
    view.unmount();
    await settle();
    expect(fake.subscribed("device-connection-changed")).toBe(0);
    expect(fake.subscribed("config-changed")).toBe(0);
  });

  test("a failing subscription leaves the later events unsubscribed", async () => {
    const fake = installJsdomBridge(loadedAnswers());
    const listen = fake.bridge.listen;
    fake.bridge.listen = vi.fn((event: string, handler: (payload: unknown) => void) =>
      event === "device-power-changed" ? Promise.reject("no") : listen(event, handler),
    );
    render(
      <AppStateProvider>
        <StoreProbe />
      </AppStateProvider>,
    );
    await settle();
    expect(fake.subscribed("device-connection-changed")).toBe(1);
    expect(fake.subscribed("device-fault")).toBe(0);
    expect(fake.subscribed("config-changed")).toBe(0);
  });
});

// A toast is shown far more often than the records change: only the components that read the
// toasts may render again for it, not every screen that holds an action or shows a toast.
describe("a toast re-renders only the readers of the toasts", () => {
  function WithAction() {
    useAction();
    return null;
  }
  function NotifyOnly() {
    useNotify();
    return null;
  }
  function RecordsOnly() {
    useAppRecords();
    return null;
  }
  function WholeStore() {
    useAppState();
    return null;
  }
  // Whether each reader renders again when the toasts change.
  const readers = {
    "a screen with an action": [WithAction, false],
    "a screen that only notifies": [NotifyOnly, false],
    "a reader of the records": [RecordsOnly, false],
    "a reader of the whole store": [WholeStore, true],
  } as const;

  test("when a toast is shown, dismissed or expires", async () => {
    vi.useFakeTimers();
    installJsdomBridge(loadedAnswers());
    const commits = new Set<string>();
    const seen: ProfilerOnRenderCallback = (id) => commits.add(id);
    render(
      <AppStateProvider>
        <StoreProbe />
        {Object.entries(readers).map(([name, [Reader]]) => (
          <Profiler key={name} id={name} onRender={seen}>
            <Reader />
          </Profiler>
        ))}
      </AppStateProvider>,
    );
    await settle();
    const expected = Object.fromEntries(
      Object.entries(readers).map(([name, [, readsToasts]]) => [name, readsToasts]),
    );
    const steps: Array<[string, () => void]> = [
      ["shown", () => currentStore().notify({ tone: "info", title: "a" })],
      ["dismissed", () => currentStore().dismissToast(currentStore().toasts[0].id)],
      ["shown again", () => currentStore().notify({ tone: "error", title: "b" })],
      ["expired", () => vi.advanceTimersByTime(TOAST_LIFETIME_MS)],
    ];
    for (const [step, change] of steps) {
      const before = currentStore().toasts;
      commits.clear();
      act(change);
      expect(currentStore().toasts, step).not.toBe(before);
      const rendered = Object.fromEntries(Object.keys(readers).map((n) => [n, commits.has(n)]));
      expect(rendered, step).toEqual(expected);
    }
  });
});
