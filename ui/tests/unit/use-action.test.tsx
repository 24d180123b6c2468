// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { AppStateProvider, useAppState, type AppStore } from "../../src/lib/store";
import { useAction, type Action, type MarkRelease } from "../../src/lib/use-action";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { installJsdomBridge } from "../support/jsdom-bridge";

let action: Action | null = null;
let store: AppStore | null = null;
function Probe({ release }: { release: MarkRelease }) {
  // The test drives the hook from outside the tree after each render.
  // eslint-disable-next-line react-hooks/globals
  action = useAction(release);
  // eslint-disable-next-line react-hooks/globals
  store = useAppState();
  return null;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) {
      await Promise.resolve();
    }
  });
}

// A command that ends when the test says so.
function gate<T>() {
  let open!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

async function mount(release: MarkRelease = "own") {
  const fake = installJsdomBridge({
    get_app_state: () => Promise.resolve(snapshotFixture()),
    get_config: () => Promise.resolve(configFixture()),
  });
  render(
    <AppStateProvider>
      <Probe release={release} />
    </AppStateProvider>,
  );
  await settle();
  return fake;
}

const runner = () => action as Action;
const toasts = () =>
  (store as AppStore).toasts.map(({ tone, title, message }) => [tone, title, message]);

afterEach(() => {
  cleanup();
  delete window.__HALVEX__;
  action = null;
  store = null;
});

describe("useAction", () => {
  test("busy while the command runs; success reloads the store first, then the toast", async () => {
    const fake = await mount();
    const command = gate<string>();
    let result: unknown;
    await act(async () => {
      void runner()
        .run("apply", () => command.promise, {
          refresh: true,
          success: (name) => ({ tone: "success", title: "主题已切换", message: name }),
          failure: "主题切换失败",
        })
        .then((r) => (result = r));
    });
    expect([runner().busy, runner().busyKey]).toEqual([true, "apply"]);
    const loads = fake.bridge.invoke.mock.calls.filter(([name]) => name === "get_app_state").length;
    command.open("neon");
    await settle();
    expect([runner().busy, runner().busyKey]).toEqual([false, null]);
    expect(fake.bridge.invoke.mock.calls.filter(([name]) => name === "get_app_state").length).toBe(
      loads + 1,
    );
    expect(toasts()).toEqual([["success", "主题已切换", "neon"]]);
    expect(result).toEqual({ ok: true, value: "neon" });
  });

  const handled: unknown[] = [];
  interface FailureCase {
    name: string;
    failure: string | ((error: { code: string; message: string }) => void);
    rejection: unknown;
    toasts: unknown[];
    handled: unknown[];
  }
  const failures: FailureCase[] = [
    {
      name: "a title: an error toast with the host's message",
      failure: "主题导出失败",
      rejection: { code: "NOT_FOUND", message: "主题不存在: x" },
      toasts: [["error", "主题导出失败", "主题不存在: x"]],
      handled: [],
    },
    {
      name: "a handler: the normalized error, no toast",
      failure: (error) => handled.push(error),
      rejection: "Command delete_theme not found",
      toasts: [],
      handled: [{ code: "INTERNAL", message: "Command delete_theme not found" }],
    },
  ];
  test.each(failures)("a failure with $name; no refresh, no success toast", async (c) => {
    handled.length = 0;
    const fake = await mount();
    const loads = fake.bridge.invoke.mock.calls.length;
    const success = vi.fn(() => ({ tone: "success" as const, title: "不应出现" }));
    let result: unknown;
    await act(async () => {
      result = await runner().run("x", () => Promise.reject(c.rejection), {
        refresh: true,
        success,
        failure: c.failure,
      });
    });
    expect(result).toMatchObject({ ok: false, error: { code: expect.any(String) } });
    expect(toasts()).toEqual(c.toasts);
    expect(handled).toEqual(c.handled);
    expect(success).not.toHaveBeenCalled();
    expect(fake.bridge.invoke.mock.calls.length).toBe(loads);
    expect(runner().busy).toBe(false);
  });

  const releases: Array<[MarkRelease, string | null]> = [
    // A later run took the mark over: the earlier one ending leaves it to the later one...
    ["own", "second"],
    // ...or frees it all the same.
    ["any", null],
  ];
  test.each(releases)(
    "release %s: the earlier run ends while a later one runs",
    async (release, after) => {
      await mount(release);
      const first = gate<void>();
      const second = gate<void>();
      await act(async () => {
        void runner().run("first", () => first.promise);
        void runner().run("second", () => second.promise);
      });
      expect(runner().busyKey).toBe("second");
      first.open();
      await settle();
      expect(runner().busyKey).toBe(after);
      second.open();
      await settle();
      expect(runner().busyKey).toBe(null);
    },
  );
});
