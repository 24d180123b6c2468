import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { freshCopy, renameDraft } from "../../src/features/themes/document-ops";
import { applyMotion, editStateScene, setStateSetting } from "../../src/features/themes/scene-ops";
import { saveScreenshot, type AppOptions } from "../support/app";
import { builtinThemeText } from "../support/builtin-themes";
import { reply } from "../support/fake-host";
import { freezeClock, readToasts, unstyledClasses } from "../support/screen-helpers";
import { appSessions } from "../support/screens";
import {
  dismissToasts,
  showPalette,
  themeHost,
  userThemeText,
  type ThemeWorldOptions,
} from "../support/theme-host";
import { parseThemeDocument, type ThemeDocument } from "../../src/lib/theme-document";

const open = appSessions();

async function start(world: ThemeWorldOptions = {}, options?: AppOptions) {
  const app = await open(options);
  // Toasts stay until dismissed: the page's timers only run when a test runs the clock.
  await freezeClock(app);
  const host = themeHost(app, world);
  await app.goto("/themes");
  await app.page.locator(".theme-card").first().waitFor();
  return { app, world: host };
}

const DRAFT_KEY = "halvex-theme-draft:";
const builtin = (name: string) => parseThemeDocument(builtinThemeText(name));

const editor = (page: Page) => page.getByRole("dialog", { name: "主题创作器" });
const discardDialog = (page: Page) => page.getByRole("dialog", { name: "放弃尚未保存的修改？" });
const nameField = (page: Page) => editor(page).getByLabel("主题标识");

async function openOnActive(page: Page) {
  await page.getByRole("button", { name: "以当前主题创建" }).click();
  await editor(page).waitFor();
}

// Opens the editor through the detail panel of a card.
async function openOn(page: Page, displayName: string) {
  await page
    .locator(".theme-card")
    .filter({ has: page.getByRole("heading", { name: displayName, exact: true }) })
    .locator("h2")
    .click();
  await page.locator(".theme-detail h2").filter({ hasText: /./ }).waitFor();
  await page.getByRole("button", { name: "以此主题创建" }).click();
  await editor(page).waitFor();
}

function chips(page: Page) {
  return editor(page)
    .getByRole("tablist", { name: "业务状态" })
    .getByRole("tab")
    .evaluateAll((tabs) =>
      tabs.map((tab) => {
        const code = tab.querySelector(".te-state-chip__code")?.textContent;
        const title = tab.querySelector(".te-state-chip__title")?.textContent ?? "";
        const mark = tab.getAttribute("aria-selected") === "true" ? "*" : "";
        return `${title}${code === undefined ? "" : `[${code}]`}${mark}`;
      }),
    );
}

const stored = (page: Page, source: string) =>
  page.evaluate((key) => window.localStorage.getItem(key), DRAFT_KEY + source);

async function openAdvanced(page: Page) {
  const toggle = editor(page).getByRole("button", { name: /逐灯精确调整/ });
  if ((await toggle.getAttribute("aria-expanded")) !== "true") {
    await toggle.click();
  }
}

// The draft as the JSON view shows it.
async function jsonView(page: Page): Promise<ThemeDocument> {
  await openAdvanced(page);
  const block = editor(page).locator("details.te-json").filter({ hasText: "查看生成的主题 JSON" });
  if (!(await block.evaluate((d) => (d as HTMLDetailsElement).open))) {
    await block.locator("summary").click();
  }
  return JSON.parse((await block.locator("pre").textContent()) ?? "") as ThemeDocument;
}

describe("opening and closing", () => {
  test("default opens as my-theme; unchanged closes at once; an edit asks; discarding starts over", async () => {
    const { app } = await start();
    await openOnActive(app.page);
    expect(app.host.invocations("get_theme")).toEqual([{ name: "default" }]);
    expect(await nameField(app.page).inputValue()).toBe("my-theme");
    expect(await chips(app.page)).toEqual(["工作中*", "等待中", "已完成", "出错了"]);
    const fresh = freshCopy(builtin("default"));
    // Stored right after opening, as compact text.
    expect(await stored(app.page, "default")).toBe(JSON.stringify(fresh));
    const listen = editor(app.page).locator(".te-stage__listen");
    expect([await listen.textContent(), await listen.isDisabled()]).toEqual([
      "连接设备后可试听",
      true,
    ]);
    const stage = () =>
      editor(app.page)
        .locator(".te-stage")
        .evaluate((s) => [
          s.querySelector(".te-stage__head span")?.textContent,
          s.querySelector(".te-preview__sound-note")?.textContent,
        ]);
    expect(await stage()).toEqual(["工作中", "无提示音"]);
    await editor(app.page).getByRole("tab", { name: "出错了" }).click();
    expect(await stage()).toEqual(["出错了", "已配置提示音"]);

    await editor(app.page).getByRole("button", { name: "取消" }).click();
    await editor(app.page).waitFor({ state: "detached" });
    expect(await discardDialog(app.page).count()).toBe(0);

    // A name typed and typed back is the fresh copy again.
    await openOnActive(app.page);
    expect(await chips(app.page)).toEqual(["工作中*", "等待中", "已完成", "出错了"]);
    await nameField(app.page).fill("my-theme-2");
    await nameField(app.page).fill("my-theme");
    await app.page.keyboard.press("Escape");
    await editor(app.page).waitFor({ state: "detached" });
    expect(await discardDialog(app.page).count()).toBe(0);

    await openOnActive(app.page);
    await nameField(app.page).fill("my-theme-2");
    await editor(app.page).getByRole("button", { name: "取消" }).click();
    await discardDialog(app.page).waitFor();
    expect(await editor(app.page).count()).toBe(0);
    expect(await discardDialog(app.page).locator(".te-discard-copy").textContent()).toBe(
      "当前主题的修改尚未保存，关闭后将丢失。",
    );
    await discardDialog(app.page).getByRole("button", { name: "继续编辑" }).click();
    expect(await nameField(app.page).inputValue()).toBe("my-theme-2");
    await app.page.keyboard.press("Escape");
    await discardDialog(app.page).getByRole("button", { name: "放弃修改" }).click();
    await discardDialog(app.page).waitFor({ state: "detached" });
    expect(await editor(app.page).count()).toBe(0);
    expect(await stored(app.page, "default")).toBeNull();

    await openOnActive(app.page);
    expect(await nameField(app.page).inputValue()).toBe("my-theme");
    expect(app.host.invocations("get_theme")).toEqual(Array(4).fill({ name: "default" }));
  });

  test("a reload restores the draft with its name and states; a corrupted draft gives the fresh copy", async () => {
    const { app } = await start(
      {},
      { storage: { [`${DRAFT_KEY}neon`]: '{"theme":{"name":"nope"' } },
    );
    await openOn(app.page, "霓虹");
    expect(await nameField(app.page).inputValue()).toBe("neon-copy");
    expect(await stored(app.page, "neon")).toBe(JSON.stringify(freshCopy(builtin("neon"))));

    const input = editor(app.page).getByLabel("新增自定义状态");
    const add = editor(app.page).getByRole("button", { name: "添加", exact: true });
    expect(await input.getAttribute("placeholder")).toBe("状态标识，例如 REVIEW（等待审核）");
    expect(await add.isDisabled()).toBe(true);
    await nameField(app.page).fill("neon-night");
    await input.fill("  review ");
    await input.press("Enter");
    expect(await chips(app.page)).toEqual([
      "工作中",
      "等待中",
      "已完成",
      "出错了",
      "REVIEW[REVIEW]*",
    ]);
    expect(await input.inputValue()).toBe("");
    const neon = builtin("neon");
    const saved = JSON.parse((await stored(app.page, "neon")) ?? "") as ThemeDocument;
    expect(saved.states.REVIEW).toEqual({ scene: "custom-review" });
    expect(saved.scenes["custom-review"]).toEqual(
      neon.scenes[(neon.states.WORKING as { scene: string }).scene],
    );

    // Refusals: a toast each, nothing added.
    for (const [text, press] of [
      ["review", "Enter"],
      ["in review", "button"],
      ["", "Enter"],
    ] as const) {
      await input.fill(text);
      await (press === "Enter" ? input.press("Enter") : add.click());
    }
    expect(await readToasts(app.page)).toEqual([
      { tone: "error", title: "无法添加状态", message: "这个状态已经存在" },
      { tone: "error", title: "无法添加状态", message: "请使用字母、数字、下划线或连字符" },
      { tone: "error", title: "无法添加状态", message: "请使用字母、数字、下划线或连字符" },
    ]);
    await dismissToasts(app.page);

    await app.page.reload();
    await app.page.locator(".theme-card").first().waitFor();
    await openOn(app.page, "霓虹");
    expect(await nameField(app.page).inputValue()).toBe("neon-night");
    expect(await chips(app.page)).toEqual([
      "工作中*",
      "等待中",
      "已完成",
      "出错了",
      "REVIEW[REVIEW]",
    ]);

    // Deleting the custom state takes its unshared scene along and selects WORKING.
    await editor(app.page)
      .getByRole("tab", { name: /REVIEW/ })
      .click();
    await editor(app.page).getByRole("button", { name: "删除这个状态" }).click();
    expect(await chips(app.page)).toEqual(["工作中*", "等待中", "已完成", "出错了"]);
    expect(await editor(app.page).getByRole("button", { name: "删除这个状态" }).count()).toBe(0);
    const after = JSON.parse((await stored(app.page, "neon")) ?? "") as ThemeDocument;
    expect(Object.keys(after.scenes)).toEqual(Object.keys(neon.scenes));
  });

  test("inherited names are names; a draft without WORKING shows the alert; a broken source opens nothing", async () => {
    const { app, world } = await start({
      user: { ["__proto__"]: userThemeText("__proto__", ["__proto__"]), broken: "{" },
      active: "__proto__",
    });
    await openOnActive(app.page);
    expect(app.host.invocations("get_theme")).toEqual([{ name: "__proto__" }]);
    expect(await nameField(app.page).inputValue()).toBe("__proto__-copy");
    expect(await chips(app.page)).toEqual(["__proto__[__proto__]"]);
    const alert = editor(app.page).getByRole("status").filter({ hasText: "这个状态还没有灯效" });
    expect(await alert.locator("p").textContent()).toBe(
      "在本主题里为这个状态选择一套动效即可开始。",
    );
    expect(await editor(app.page).locator(".te-layout").count()).toBe(0);

    await editor(app.page)
      .getByRole("tab", { name: /__proto__/ })
      .click();
    await editor(app.page).locator(".te-stage").waitFor();
    expect(await editor(app.page).locator(".te-stage__head span").textContent()).toBe("__proto__");
    await editor(app.page).getByRole("button", { name: "删除这个状态" }).click();
    expect(await chips(app.page)).toEqual([]);
    await alert.waitFor();
    expect(await stored(app.page, "__proto__")).toBe(
      JSON.stringify({ theme: { name: "__proto__-copy", version: 1 }, scenes: {}, states: {} }),
    );
    await editor(app.page).getByRole("button", { name: "取消" }).click();
    await discardDialog(app.page).getByRole("button", { name: "放弃修改" }).click();

    // A stored text that is not JSON: a toast, and the editor stays closed.
    world.active = "broken";
    await app.host.emit("theme-changed", { name: "broken" });
    await app.page.getByRole("button", { name: "以当前主题创建" }).click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([
        { tone: "error", title: "无法打开主题编辑器", message: expect.stringContaining("JSON") },
      ]);
    expect(await editor(app.page).count()).toBe(0);
  });
});

describe("saving", () => {
  test("the name rule first; a built-in's name refused; the exact text sent, the draft removed, the list reloaded", async () => {
    const { app, world } = await start();
    await openOnActive(app.page);
    const save = editor(app.page).getByRole("button", { name: "保存主题" });
    for (const name of ["my theme", "x".repeat(65), ""]) {
      await nameField(app.page).fill(name);
      await save.click();
      expect(await readToasts(app.page), name).toEqual([
        { tone: "error", title: "主题名格式不正确", message: "仅支持字母、数字、下划线和连字符" },
      ]);
      // The toasts sit over the dialog's footer while the clock stands still.
      await dismissToasts(app.page);
    }
    expect(app.host.invocations("import_theme")).toEqual([]);

    await nameField(app.page).fill("neon");
    await save.click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([{ tone: "error", title: "主题保存失败", message: "与内置主题同名: neon" }]);
    expect(await editor(app.page).isVisible()).toBe(true);
    expect(await save.isEnabled()).toBe(true);
    await dismissToasts(app.page);

    await nameField(app.page).fill("mine");
    const reload = app.host.hold("get_themes");
    await save.click();
    await reload.arrived;
    // Waiting for the list: still open, the draft already gone.
    expect(await editor(app.page).isVisible()).toBe(true);
    expect(await stored(app.page, "default")).toBeNull();
    reload.release(
      reply.value([
        { name: "default", builtin: true },
        { name: "mine", builtin: false },
      ]),
    );
    await editor(app.page).waitFor({ state: "detached" });
    const expected = renameDraft(freshCopy(builtin("default")), "mine");
    expect(app.host.invocations("import_theme").at(-1)).toEqual({
      content: JSON.stringify(expected, null, 2),
    });
    expect(world.user.get("mine")).toBe(JSON.stringify(expected, null, 2));
    expect(await readToasts(app.page)).toEqual([
      { tone: "success", title: "主题已保存", message: "mine" },
    ]);
    expect(app.host.invocations("set_active_theme")).toEqual([]);
    expect(await app.page.getByRole("heading", { name: "mine", exact: true }).count()).toBe(1);
    expect(await stored(app.page, "default")).toBeNull();

    // An edit made while the save runs is not in the file; it stays as the draft.
    await dismissToasts(app.page);
    await openOnActive(app.page);
    expect(await nameField(app.page).inputValue()).toBe("my-theme");
    await nameField(app.page).fill("mine");
    const importing = app.host.hold("import_theme");
    await save.click();
    await importing.arrived;
    expect(await save.isDisabled()).toBe(true);
    await nameField(app.page).fill("mine-2");
    importing.release(reply.value("mine"));
    await editor(app.page).waitFor({ state: "detached" });
    expect(app.host.invocations("import_theme").at(-1)).toEqual({
      content: JSON.stringify(expected, null, 2),
    });
    expect(JSON.parse((await stored(app.page, "default")) ?? "")).toEqual(
      renameDraft(expected, "mine-2"),
    );
    await openOnActive(app.page);
    expect(await nameField(app.page).inputValue()).toBe("mine-2");
  });
});

describe("scene controls and the light", () => {
  test("breathe, the state's times and playing: the draft as the reducers make it, sent as compact text", async () => {
    const { app, world } = await start({ connected: true });
    await openOnActive(app.page);
    const fresh = freshCopy(builtin("default"));
    await editor(app.page).locator(".te-motion-card").filter({ hasText: "呼吸" }).click();
    const breathed = editStateScene(fresh, "WORKING", (scene) => applyMotion(scene, "breathe"));
    expect(JSON.stringify(await jsonView(app.page))).toBe(JSON.stringify(breathed));
    expect(
      await editor(app.page).locator(".te-motion-card[aria-pressed=true] strong").allTextContents(),
    ).toEqual(["呼吸"]);

    const transition = editor(app.page).getByLabel("过渡时长");
    const hold = editor(app.page).getByLabel("终态驻留");
    expect([await transition.getAttribute("min"), await transition.getAttribute("max")]).toEqual([
      "0",
      "2500",
    ]);
    expect(await hold.isDisabled()).toBe(true);
    await transition.fill("");
    expect((await jsonView(app.page)).states.WORKING).toEqual({
      scene: "breath-blue",
      transition_ms: 0,
    });
    expect(await transition.inputValue()).toBe("0");
    await transition.fill("3000");
    const draft = setStateSetting(breathed, "WORKING", "transition_ms", 3000);
    expect(await jsonView(app.page)).toEqual(draft);

    // In the 600 px window the sticky stage is taller than the dialog's body: its button shows
    // once the body is scrolled to the end, as a user would.
    await editor(app.page)
      .locator(".dialog__body")
      .evaluate((body) => body.scrollTo(0, body.scrollHeight));
    const listen = editor(app.page).getByRole("button", { name: "在设备上试听" });
    await listen.click();
    expect(await app.host.waitForCall("preview_scene").then((c) => c.args)).toEqual({
      state: "WORKING",
      theme: null,
      content: JSON.stringify(draft),
    });
    app.host.on(
      "preview_scene",
      reply.appError(
        "THEME_INVALID",
        "主题校验失败: states[WORKING].transition_ms 超过静态上限 2500",
      ),
    );
    await listen.click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([
        {
          tone: "error",
          title: "无法试听当前效果",
          message: "主题校验失败: states[WORKING].transition_ms 超过静态上限 2500",
        },
      ]);
    await dismissToasts(app.page);

    // A finished state may hold; its hold shows 0 while absent.
    await editor(app.page).getByRole("tab", { name: "已完成" }).click();
    expect([await hold.isEnabled(), await hold.inputValue()]).toEqual([true, "0"]);
    await hold.fill("8000");
    expect((await jsonView(app.page)).states.SUCCESS).toEqual({
      scene: "glow-green",
      transition_ms: 500,
      hold_ms: 8000,
    });

    // The light goes away: the button follows the store.
    world.connected = false;
    await app.host.emit("device-connection-changed", {
      connected: false,
      reconnecting: false,
      reason: "manual_disconnect",
      address: null,
      name: null,
    });
    await expect
      .poll(() => editor(app.page).locator(".te-stage__listen").textContent())
      .toBe("连接设备后可试听");
    expect(await editor(app.page).locator(".te-stage__listen").isDisabled()).toBe(true);
    expect(app.host.invocations("preview_scene")).toHaveLength(2);
  });

  test("borrowing into the selected state; a shared scene made independent", async () => {
    const shared = JSON.stringify({
      theme: { name: "shared", version: 1 },
      scenes: {
        glow: {
          leds: [{ curve: "CONSTANT", high: "#ABCDEF", brightness: 50 }, null, null],
          buzzer: null,
        },
      },
      states: { WORKING: { scene: "glow", transition_ms: 100 }, WAITING: { scene: "glow" } },
    });
    const { app } = await start({ user: { shared }, active: "shared" });
    await openOnActive(app.page);
    const stageNotice = editor(app.page).locator(".te-shared--stage");
    expect(await stageNotice.locator("span").textContent()).toBe("2 个状态共用");
    await openAdvanced(app.page);
    const notice = editor(app.page).locator(".te-advanced .te-shared");
    expect(await notice.locator("span").textContent()).toBe(
      "多个状态共用这套效果：WORKING、WAITING",
    );
    await notice.getByRole("button", { name: "让本状态独立" }).click();
    expect(await stageNotice.count()).toBe(0);
    const library = editor(app.page).locator("details.te-json").filter({ hasText: "查看效果库" });
    expect(await library.locator("summary").textContent()).toBe("查看效果库（共 2 个）");
    await library.locator("summary").click();
    expect(
      await library.locator("dl > div").evaluateAll((rows) => rows.map((r) => r.textContent)),
    ).toEqual(["glowWAITING", "glow-workingWORKING"]);

    await editor(app.page)
      .getByRole("button", { name: /借用主题效果/ })
      .click();
    const source = editor(app.page).getByLabel("来源主题");
    expect(await source.locator("option").allTextContents()).toEqual([
      "默认",
      "极简",
      "霓虹",
      "自然",
      "极光",
      "专注",
      "shared",
    ]);
    expect(await source.inputValue()).toBe("default");
    expect(await editor(app.page).locator(".te-borrow__action span").textContent()).toBe(
      "将覆盖：当前主题 · 工作中",
    );
    await editor(app.page).getByLabel("来源状态").selectOption("IDLE");
    await editor(app.page).getByRole("button", { name: "借用此效果" }).click();
    await editor(app.page).getByLabel("来源状态").selectOption("ERROR");
    await editor(app.page).getByRole("button", { name: "借用此效果" }).click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([
        { tone: "error", title: "无法借用效果", message: "default 没有 IDLE 效果" },
        { tone: "success", title: "已借用效果", message: "默认 · 出错了 → 工作中" },
      ]);
    expect(await source.isVisible()).toBe(true);
    const draft = await jsonView(app.page);
    expect(draft.states).toEqual({
      WORKING: { scene: "default-error", transition_ms: 0, hold_ms: 0 },
      WAITING: { scene: "glow" },
    });
    expect(draft.scenes["default-error"]).toEqual(builtin("default").scenes["alert-red"]);
    expect(await library.locator("summary").textContent()).toBe("查看效果库（共 3 个）");
    expect(
      await library.locator("dl > div").evaluateAll((rows) => rows.map((r) => r.textContent)),
    ).toEqual(["glowWAITING", "glow-working尚未使用", "default-errorWORKING"]);
  });
});

describe("screens for review", () => {
  test("the editor with the per-light section open, in both palettes", async () => {
    const { app, world } = await start(
      {},
      { reducedMotion: "reduce", viewport: { width: 1000, height: 760 } },
    );
    await openOnActive(app.page);
    await editor(app.page).getByRole("tab", { name: "出错了" }).click();
    await editor(app.page).locator(".te-sound-card").filter({ hasText: "确认音" }).click();
    await openAdvanced(app.page);
    await editor(app.page)
      .getByRole("button", { name: /借用主题效果/ })
      .click();
    for (const palette of ["dark", "light"] as const) {
      await showPalette(app, world, palette);
      await editor(app.page)
        .locator(".te-advanced-toggle")
        .evaluate((toggle) => toggle.scrollIntoView({ block: "start" }));
      await saveScreenshot(app.page, `theme-editor-per-light-${palette}`);
    }
    await editor(app.page).locator("details.te-json summary").first().click();
    expect(await unstyledClasses(app.page)).toEqual([]);
    await editor(app.page).getByRole("button", { name: "取消" }).click();
    await discardDialog(app.page).waitFor();
    expect(await unstyledClasses(app.page)).toEqual([]);
  });
});
