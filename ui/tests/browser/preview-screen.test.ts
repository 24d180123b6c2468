import { describe, expect, test } from "vitest";
import { saveScreenshot, type AppSession } from "../support/app";
import { reply } from "../support/fake-host";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { appSessions, dismissToasts, SCREENSHOT_CASES, toastTexts } from "../support/screens";

const start = appSessions();

const connectedSnapshot = (state = "IDLE") =>
  snapshotFixture({
    device: { connected: true, address: "AA", name: "Brisolt-AA" },
    business: { state },
  });

// The screen renders before the first snapshot arrives, with a placeholder where the active
// theme's name goes; unless the test holds the snapshot back, wait for that name so that no
// assertion reads the screen as it was before the snapshot.
async function open(app: AppSession, { snapshot = true } = {}) {
  await app.goto("/preview");
  await app.page.getByRole("heading", { level: 1, name: "状态与灯效测试" }).waitFor();
  if (snapshot) {
    await expect
      .poll(() => app.page.locator(".page-header .accent-text").textContent())
      .not.toBe("当前主题");
  }
}

function stateButtons(app: AppSession) {
  return app.page
    .locator(".state-button")
    .evaluateAll((buttons) =>
      (buttons as HTMLButtonElement[]).map((b) => [
        b.textContent,
        b.getAttribute("aria-pressed"),
        b.disabled,
      ]),
    );
}

const recent = (app: AppSession) => app.page.locator(".recent-states button").allTextContents();

describe("state and light test", () => {
  test("before the snapshot: the theme placeholder, the not-connected alert, IDLE pressed", async () => {
    const app = await start();
    app.host.hold("get_app_state");
    await open(app, { snapshot: false });
    expect(await app.page.locator(".page-header p").textContent()).toBe(
      "模拟业务状态，或在灯牌上测试 当前主题",
    );
    const alert = app.page.getByRole("status").filter({ hasText: "当前没有连接设备" });
    expect(await alert.locator("p").textContent()).toBe(
      "你仍可模拟业务状态；连接灯牌后才能看到实际灯光和听到提示音。",
    );
    expect(await stateButtons(app)).toEqual([
      ["空闲", "true", false],
      ["工作中", "false", false],
      ["等待中", "false", false],
      ["已完成", "false", false],
      ["出错了", "false", false],
    ]);
    expect(await app.page.getByRole("button", { name: "试听当前灯效" }).isDisabled()).toBe(true);
    expect(await app.page.locator("#custom-state-help").textContent()).toBe(
      "当前主题没有对应效果时，将使用“空闲”效果。",
    );
  });

  test("a custom name: trimmed and upper-cased, the not-connected wording, recorded, input emptied", async () => {
    const app = await start();
    app.host.on("trigger_state", reply.value(true));
    await open(app);
    expect(await app.page.locator(".page-header .accent-text").textContent()).toBe("默认主题");
    const input = app.page.getByLabel("状态名称");
    expect(await input.getAttribute("placeholder")).toBe("例如 REVIEW（等待审核）");
    expect(await input.getAttribute("maxlength")).toBe("64");
    await input.fill("  review ");
    await app.page.getByRole("button", { name: "触发" }).click();
    await expect
      .poll(() => toastTexts(app.page))
      .toEqual([["状态已切换", "软件状态已切换为“REVIEW”，连接灯牌后即可显示效果"]]);
    expect(app.host.invocations("trigger_state")).toEqual([{ state: "REVIEW", meta: null }]);
    expect(await recent(app)).toEqual(["REVIEW"]);
    expect(await input.inputValue()).toBe("");
    expect(await app.page.locator(".recent-states > span").textContent()).toBe("最近使用");
  });

  test("names outside the rule are refused before sending; blank input cannot be submitted", async () => {
    const app = await start();
    await app.page.clock.install();
    await open(app);
    const input = app.page.getByLabel("状态名称");
    const submit = app.page.getByRole("button", { name: "触发" });
    for (const text of ["a b", "评审", "a.b"]) {
      await input.fill(text);
      await submit.click();
      await expect
        .poll(() => toastTexts(app.page))
        .toContainEqual(["状态名格式不正确", "仅支持字母、数字、下划线和连字符"]);
      expect(await input.inputValue()).toBe(text);
      await app.page.clock.runFor(5000);
      await expect.poll(() => app.page.locator(".toast").count()).toBe(0);
    }
    await input.fill("   ");
    expect(await submit.isDisabled()).toBe(true);
    await input.press("Enter");
    await app.page.clock.runFor(100);
    expect(await app.page.locator(".toast").count()).toBe(0);
    expect(app.host.invocations("trigger_state")).toEqual([]);
  });

  test("recent names: Enter submits, a repeat moves to the front, a sixth drops the oldest, a failure still counts", async () => {
    const app = await start();
    app.host.on("trigger_state", reply.value(true));
    await open(app);
    const input = app.page.getByLabel("状态名称");
    for (const name of ["one", "two", "three", "one", "four", "five"]) {
      await input.fill(name);
      await input.press("Enter");
      await expect.poll(() => input.inputValue()).toBe("");
    }
    expect(await recent(app)).toEqual(["FIVE", "FOUR", "ONE", "THREE", "TWO"]);
    app.host.on("trigger_state", reply.appError("INTERNAL", "arbiter 锁失败"));
    await input.fill("six");
    await input.press("Enter");
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["操作失败", "arbiter 锁失败"]);
    await expect.poll(() => recent(app)).toEqual(["SIX", "FIVE", "FOUR", "ONE", "THREE"]);
    expect(await input.inputValue()).toBe("");
    app.host.on("trigger_state", reply.value(false));
    await app.page.locator(".recent-states").getByRole("button", { name: "THREE" }).click();
    await app.host.waitForCall("trigger_state", 8);
    expect(app.host.invocations("trigger_state").at(-1)).toEqual({ state: "THREE", meta: null });
    expect(await recent(app)).toEqual(["SIX", "FIVE", "FOUR", "ONE", "THREE"]);
  });

  test("while a standard trigger runs the five buttons wait, the rest stays usable; the pressed one follows the store", async () => {
    const app = await start();
    app.host.on("get_app_state", reply.value(connectedSnapshot()));
    app.host.on("reset_outputs", reply.value(null));
    await open(app);
    expect(await app.page.getByRole("status").filter({ hasText: "当前没有连接设备" }).count()).toBe(
      0,
    );
    const held = app.host.hold("trigger_state");
    await app.page.getByRole("button", { name: "等待中" }).click();
    await held.arrived;
    expect((await stateButtons(app)).map(([, , disabled]) => disabled)).toEqual([
      true,
      true,
      true,
      true,
      true,
    ]);
    const reset = app.page.getByRole("button", { name: "恢复为空闲" });
    expect(await reset.isDisabled()).toBe(false);
    expect(await app.page.getByRole("button", { name: "试听当前灯效" }).isDisabled()).toBe(false);
    await app.page.getByLabel("状态名称").fill("x");
    expect(await app.page.getByRole("button", { name: "触发" }).isDisabled()).toBe(false);

    await app.host.emit("business-state-changed", {
      state: "WAITING",
      source: "manual",
      session: null,
      since_ms: 1,
      hold_until_ms: null,
    });
    held.release(reply.value(true));
    await expect
      .poll(() => toastTexts(app.page))
      .toEqual([["状态已切换", "灯牌将展示“等待中”效果"]]);
    expect(await stateButtons(app)).toEqual([
      ["空闲", "false", false],
      ["工作中", "false", false],
      ["等待中", "true", false],
      ["已完成", "false", false],
      ["出错了", "false", false],
    ]);

    // Toasts sit over the bottom of the page; clicking one dismisses it.
    await dismissToasts(app.page);
    await reset.click();
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["输出已重置"]);
    expect(app.host.invocations("reset_outputs")).toEqual([{}]);
    await app.host.emit("business-state-changed", { state: "IDLE" });
    await expect.poll(async () => (await stateButtons(app))[0][1]).toBe("true");
    app.host.on("reset_outputs", reply.appError("INTERNAL", "发送失败"));
    await dismissToasts(app.page);
    await reset.click();
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["重置失败", "发送失败"]);
  });

  test("the wording is the connection's when the action started", async () => {
    const app = await start();
    await open(app);
    const held = app.host.hold("trigger_state");
    await app.page.getByRole("button", { name: "工作中" }).click();
    await held.arrived;
    await app.host.emit("device-connection-changed", {
      connected: true,
      reconnecting: false,
      address: "AA",
      name: "n",
    });
    await app.page
      .getByRole("button", { name: "试听当前灯效" })
      .and(app.page.locator(":enabled"))
      .waitFor();
    held.release(reply.value(true));
    await expect
      .poll(() => toastTexts(app.page))
      .toContainEqual(["状态已切换", "软件状态已切换为“工作中”，连接灯牌后即可显示效果"]);
  });

  test("replay: the current state of the active theme; its failure shows the host's message", async () => {
    const app = await start();
    app.host.on(
      "get_app_state",
      reply.value({ ...connectedSnapshot("WORKING"), activeTheme: "neon" }),
    );
    app.host.on("preview_scene", reply.value(null));
    await open(app);
    expect(await app.page.locator(".page-header .accent-text").textContent()).toBe("霓虹");
    const replay = app.page.getByRole("button", { name: "试听当前灯效" });
    await replay.click();
    await expect
      .poll(() => toastTexts(app.page))
      .toEqual([["灯效已发送到灯牌", "正在展示“工作中”效果"]]);
    expect(app.host.invocations("preview_scene")).toEqual([
      { state: "WORKING", theme: "neon", content: null },
    ]);
    app.host.on(
      "preview_scene",
      reply.appError("DEVICE_NOT_CONNECTED", "请先连接设备后再试听灯效"),
    );
    await replay.click();
    await expect
      .poll(() => toastTexts(app.page))
      .toContainEqual(["操作失败", "请先连接设备后再试听灯效"]);
  });
});

describe("layout", () => {
  test("at 640 px and below the custom form is one column with a full-width button", async () => {
    const app = await start({ viewport: { width: 641, height: 700 } });
    await open(app);
    const look = () =>
      app.page.evaluate(() => {
        const controls = document.querySelector(".custom-state-controls")!;
        const button = controls.querySelector("button")!;
        return {
          columns: getComputedStyle(controls).gridTemplateColumns.split(" ").length,
          full: button.getBoundingClientRect().width === controls.getBoundingClientRect().width,
          minWidth: getComputedStyle(button).minWidth,
        };
      });
    expect(await look()).toEqual({ columns: 2, full: false, minWidth: "104px" });
    await app.page.setViewportSize({ width: 640, height: 700 });
    expect(await look()).toEqual({ columns: 1, full: true, minWidth: "104px" });
  });
});

describe("screenshots", () => {
  test.each(SCREENSHOT_CASES)(
    "state and light test, $palette palette, light $light",
    async ({ palette, light }) => {
      const app = await start({
        colorScheme: palette,
        reducedMotion: "reduce",
        viewport: { width: 1280, height: 900 },
      });
      app.host.on(
        "get_app_state",
        reply.value(light ? connectedSnapshot("WORKING") : snapshotFixture()),
      );
      app.host.on("get_config", reply.value(configFixture({ themeMode: palette })));
      app.host.on("trigger_state", reply.value(true));
      await open(app);
      await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe(palette);
      const input = app.page.getByLabel("状态名称");
      for (const name of ["review", "deploy"]) {
        await input.fill(name);
        await input.press("Enter");
        await expect.poll(() => input.inputValue()).toBe("");
      }
      await saveScreenshot(
        app.page,
        `screen-state-test-${palette}-${light ? "light-on" : "no-light"}`,
      );
    },
  );
});
