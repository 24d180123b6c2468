import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { saveScreenshot, type AppOptions, type AppSession } from "../support/app";
import { builtinThemeText } from "../support/builtin-themes";
import { reply } from "../support/fake-host";
import { contractResult } from "../support/host-contract";
import { freezeClock, readToasts, unstyledClasses } from "../support/screen-helpers";
import { appSessions } from "../support/screens";
import {
  dismissToasts,
  showPalette,
  themeHost,
  userThemeText,
  type ThemeWorldOptions,
} from "../support/theme-host";

const open = appSessions();

async function start(world: ThemeWorldOptions = {}, options?: AppOptions) {
  const app = await open(options);
  // Toasts stay until dismissed: the page's timers only run when a test runs the clock.
  await freezeClock(app);
  return { app, world: themeHost(app, world) };
}

// The list and the snapshot that marks the active theme answer separately: wait for both.
async function openLibrary(app: AppSession) {
  await app.goto("/themes");
  await app.page.locator(".theme-card.is-active").waitFor();
}

function card(page: Page, displayName: string) {
  return page
    .locator(".theme-card")
    .filter({ has: page.getByRole("heading", { name: displayName, exact: true }) });
}

// Each card as the user sees it.
function readCards(page: Page) {
  return page.locator(".theme-card").evaluateAll((cards) =>
    cards.map((card) => ({
      name: card.querySelector("h2")?.textContent,
      description: card.querySelector(".theme-card__heading p")?.textContent,
      tag: card.querySelector(".status-tag")?.textContent,
      variant: Array.from(card.classList).find((c) => /^theme-card--\d$/.test(c)),
      badge: card.querySelector(".traffic-badge")?.getAttribute("aria-label"),
      active: card.classList.contains("is-active"),
      buttons: Array.from(
        card.querySelectorAll("button"),
        (b) => `${b.textContent}${b.disabled ? " (disabled)" : ""}`,
      ),
    })),
  );
}

const detail = (page: Page) =>
  page.locator(".theme-detail").evaluate((panel) => ({
    name: panel.querySelector("h2")?.textContent,
    line: panel.querySelector("p")?.textContent,
    states: Array.from(panel.querySelectorAll("dl > div"), (row) => [
      row.querySelector("dt")?.textContent,
      row.querySelector("dd")?.textContent,
    ]),
  }));

// The host's export result as the contract shows it: "exported" or "cancelled".
const exportSample = (sample: string) =>
  contractResult("export_theme", sample) as Record<string, unknown>;

const HOSTILE_NAME = '<img src=x onerror="window.__pwned=1">';

describe("the card grid", () => {
  test("built-ins, then user themes, with badge, variant, tag and buttons by position", async () => {
    const { app } = await start({
      user: {
        neon2: userThemeText("neon2"),
        ["__proto__"]: userThemeText("__proto__"),
        constructor: userThemeText("constructor"),
        [HOSTILE_NAME]: userThemeText("hostile"),
      },
    });
    await openLibrary(app);
    const badge = (state: string) => `当前灯组状态：${state}`;
    const builtinButtons = ["使用此主题"];
    const userButtons = ["使用此主题", "导出", "删除"];
    expect(await readCards(app.page)).toEqual([
      {
        name: "默认",
        description: "简洁耐看，全场景通用",
        tag: "内置",
        variant: "theme-card--0",
        badge: badge("工作中"),
        active: true,
        buttons: ["正在使用 (disabled)"],
      },
      {
        name: "极简",
        description: "只保留必要信号，不打扰",
        tag: "内置",
        variant: "theme-card--1",
        badge: badge("等待中"),
        active: false,
        buttons: builtinButtons,
      },
      {
        name: "霓虹",
        description: "明亮多彩，充满赛博氛围",
        tag: "内置",
        variant: "theme-card--2",
        badge: badge("出错了"),
        active: false,
        buttons: builtinButtons,
      },
      {
        name: "自然",
        description: "柔和自然，适合长时间工作",
        tag: "内置",
        variant: "theme-card--3",
        badge: badge("工作中"),
        active: false,
        buttons: builtinButtons,
      },
      {
        name: "极光",
        description: "流动渐变，富有层次",
        tag: "内置",
        variant: "theme-card--4",
        badge: badge("等待中"),
        active: false,
        buttons: builtinButtons,
      },
      {
        name: "专注",
        description: "克制专注，减少视觉干扰",
        tag: "内置",
        variant: "theme-card--5",
        badge: badge("出错了"),
        active: false,
        buttons: builtinButtons,
      },
      {
        name: "neon2",
        description: "用户自定义灯效主题",
        tag: "用户",
        variant: "theme-card--0",
        badge: badge("工作中"),
        active: false,
        buttons: userButtons,
      },
      {
        name: "__proto__",
        description: "用户自定义灯效主题",
        tag: "用户",
        variant: "theme-card--1",
        badge: badge("等待中"),
        active: false,
        buttons: userButtons,
      },
      {
        name: "constructor",
        description: "用户自定义灯效主题",
        tag: "用户",
        variant: "theme-card--2",
        badge: badge("出错了"),
        active: false,
        buttons: userButtons,
      },
      {
        name: HOSTILE_NAME,
        description: "用户自定义灯效主题",
        tag: "用户",
        variant: "theme-card--3",
        badge: badge("工作中"),
        active: false,
        buttons: userButtons,
      },
    ]);
    expect(await app.page.locator(".theme-card img").count()).toBe(0);
    expect(
      await app.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned),
    ).toBeUndefined();
    expect(await app.page.getByRole("button", { name: "导出主题 neon2" }).count()).toBe(1);
    expect(await app.page.getByRole("button", { name: "删除主题 constructor" }).count()).toBe(1);

    // The active card: the primary tone. Variant 0 has no rule: positions 0 and 6 look alike.
    const looks = await app.page.locator(".theme-card").evaluateAll((cards) =>
      cards.map((card) => ({
        preview: getComputedStyle(card.querySelector(".theme-card__preview") as Element)
          .backgroundImage,
        primary: card.querySelector("button")?.classList.contains("action-button--primary"),
      })),
    );
    expect(looks[6].preview).toBe(looks[0].preview);
    expect(new Set(looks.slice(0, 6).map((l) => l.preview)).size).toBe(6);
    expect(looks.map((l) => l.primary)).toEqual([true, ...Array(9).fill(false)]);
  });

  test("while loading three placeholders; an empty list; a failed load keeps the list", async () => {
    const { app } = await start();
    const held = app.host.hold("get_themes");
    await app.goto("/themes");
    await held.arrived;
    await app.page.locator(".theme-grid[aria-busy=true]").waitFor();
    expect(await app.page.locator(".theme-grid > .card").count()).toBe(3);
    expect(await app.page.locator(".theme-card").count()).toBe(0);
    held.release(reply.value([]));
    await app.page.getByRole("heading", { name: "还没有可用主题" }).waitFor();
    expect(await app.page.locator(".empty-state p").textContent()).toBe(
      "导入一个 .halvex-theme.json 文件开始使用。",
    );

    // A failed reload (here after an import) keeps what was shown before.
    app.host.on("get_themes", reply.appError("INTERNAL", "IPC 通道已关闭"));
    await app.page.getByRole("button", { name: "导入主题" }).click();
    await app.page.getByLabel("主题 JSON").fill(userThemeText("mine"));
    await app.page.getByRole("button", { name: "导入", exact: true }).click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([
        { tone: "error", title: "主题加载失败", message: "IPC 通道已关闭" },
        { tone: "success", title: "主题导入成功", message: "mine" },
      ]);
    expect(await app.page.getByRole("heading", { name: "还没有可用主题" }).count()).toBe(1);
  });
});

describe("inspecting and activating", () => {
  test("a card click inspects; its buttons do not; a broken text keeps the panel", async () => {
    const { app, world } = await start({
      user: {
        mine: userThemeText("mine", ["WORKING", "REVIEW"]),
        broken: "{not json",
        bare: '{"theme":{"name":"bare"},"states":{}}',
      },
    });
    await openLibrary(app);
    await card(app.page, "霓虹").locator("h2").click();
    await expect
      .poll(() => detail(app.page))
      .toEqual({
        name: "neon",
        line: "4 组灯光与声音效果 · 4 个状态",
        states: [
          ["WORKING", expect.any(String)],
          ["WAITING", expect.any(String)],
          ["SUCCESS", expect.any(String)],
          ["ERROR", expect.any(String)],
        ],
      });
    const neon = JSON.parse(builtinThemeText("neon"));
    expect((await detail(app.page)).states.map(([, scene]) => scene)).toEqual(
      ["WORKING", "WAITING", "SUCCESS", "ERROR"].map((s) => neon.states[s].scene),
    );

    // Buttons of a card act without inspecting it.
    const inspections = app.host.invocations("get_theme").length;
    await card(app.page, "mine").getByRole("button", { name: "导出主题 mine" }).click();
    await card(app.page, "mine").getByRole("button", { name: "删除主题 mine" }).click();
    await app.page.getByRole("button", { name: "取消" }).click();
    await card(app.page, "mine").getByRole("button", { name: "使用此主题" }).click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([
        { tone: "success", title: "主题已导出", message: "mine.halvex-theme.json" },
        { tone: "success", title: "主题已切换", message: "mine" },
      ]);
    expect(app.host.invocations("get_theme").length).toBe(inspections);
    expect((await detail(app.page)).name).toBe("neon");
    expect(world.active).toBe("mine");
    expect(
      await card(app.page, "mine").getByRole("button", { name: "正在使用" }).isDisabled(),
    ).toBe(true);
    expect(
      await card(app.page, "默认").getByRole("button", { name: "使用此主题" }).isEnabled(),
    ).toBe(true);
    await dismissToasts(app.page);

    // Texts that are not theme documents: a toast, the panel stays as it was.
    for (const [name, message] of [
      ["broken", expect.stringContaining("JSON")],
      ["bare", "主题内容缺少 scenes"],
    ] as const) {
      await card(app.page, name).locator("h2").click();
      await expect
        .poll(() => readToasts(app.page))
        .toEqual([{ tone: "error", title: "无法读取主题", message }]);
      await dismissToasts(app.page);
    }
    expect((await detail(app.page)).name).toBe("neon");
    await card(app.page, "mine").locator("h2").click();
    await expect
      .poll(() => detail(app.page))
      .toEqual({
        name: "mine",
        line: "2 组灯光与声音效果 · 2 个状态",
        states: [
          ["WORKING", "scene-working"],
          ["REVIEW", "scene-review"],
        ],
      });

    // A reload (here after an import) shows the placeholders in place of grid and panel; the
    // inspected document comes back unchanged, not read again.
    const reload = app.host.hold("get_themes");
    await app.page.getByRole("button", { name: "导入主题" }).click();
    await app.page.getByLabel("主题 JSON").fill(userThemeText("newer"));
    await app.page.getByRole("button", { name: "导入", exact: true }).click();
    await reload.arrived;
    await app.page.locator(".theme-grid[aria-busy=true]").waitFor();
    expect([
      await app.page.locator(".theme-card").count(),
      await app.page.locator(".theme-detail").count(),
    ]).toEqual([0, 0]);
    const reads = app.host.invocations("get_theme").length;
    reload.release(
      reply.value([
        { name: "mine", builtin: false },
        { name: "newer", builtin: false },
      ]),
    );
    await expect.poll(() => detail(app.page).then((d) => d.name)).toBe("mine");
    expect(app.host.invocations("get_theme").length).toBe(reads);
    expect((await readCards(app.page)).map((c) => c.name)).toEqual(["mine", "newer"]);
  });

  test("activation: the store's refresh moves the mark; a refusal is a toast", async () => {
    const { app, world } = await start();
    await openLibrary(app);
    const held = app.host.hold("set_active_theme");
    await card(app.page, "极光").getByRole("button", { name: "使用此主题" }).click();
    await held.arrived;
    expect(await card(app.page, "极光").locator("button").isDisabled()).toBe(true);
    expect(await card(app.page, "极光").locator("button .spin").count()).toBe(1);
    world.active = "aurora";
    held.release(reply.value(null));
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([{ tone: "success", title: "主题已切换", message: "aurora" }]);
    expect((await readCards(app.page)).filter((c) => c.active).map((c) => c.name)).toEqual([
      "极光",
    ]);

    app.host.on(
      "set_active_theme",
      reply.appError("THEME_INVALID", "主题校验失败: scenes 不能为空"),
    );
    await card(app.page, "专注").getByRole("button", { name: "使用此主题" }).click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([
        { tone: "success", title: "主题已切换", message: "aurora" },
        { tone: "error", title: "主题切换失败", message: "主题校验失败: scenes 不能为空" },
      ]);
    expect((await readCards(app.page)).filter((c) => c.active).map((c) => c.name)).toEqual([
      "极光",
    ]);
    expect(
      await card(app.page, "专注").getByRole("button", { name: "使用此主题" }).isEnabled(),
    ).toBe(true);
  });
});

describe("export", () => {
  test("the chosen file's name, the proposed name when the host gives none, nothing when cancelled", async () => {
    const { app } = await start({ user: { mine: userThemeText("mine") } });
    await openLibrary(app);
    const exportButton = card(app.page, "mine").getByRole("button", { name: "导出主题 mine" });
    const answers = [
      {
        name: "exported",
        answer: reply.value({ ...exportSample("exported"), fileName: "备份.json" }),
        toasts: [{ tone: "success", title: "主题已导出", message: "备份.json" }],
      },
      {
        // The page names the file itself should a result come without the name.
        name: "exported without a file name, a shape the host never sends",
        answer: reply.unsentShape({ status: "exported" }),
        toasts: [{ tone: "success", title: "主题已导出", message: "mine.halvex-theme.json" }],
      },
      { name: "cancelled", answer: reply.value(exportSample("cancelled")), toasts: [] },
      {
        name: "failed",
        answer: reply.appError("INTERNAL", "Permission denied (os error 13)"),
        toasts: [
          { tone: "error", title: "主题导出失败", message: "Permission denied (os error 13)" },
        ],
      },
    ];
    for (const { name, answer, toasts } of answers) {
      const held = app.host.hold("export_theme");
      await exportButton.click();
      expect(await held.arrived.then((call) => call.args)).toEqual({ name: "mine" });
      // Busy while the save dialog is up; the other actions of the card wait.
      expect(
        await card(app.page, "mine")
          .locator("button")
          .evaluateAll((bs) => bs.map((b) => (b as HTMLButtonElement).disabled)),
      ).toEqual([true, true, true]);
      held.release(answer);
      await expect.poll(() => exportButton.isEnabled(), { message: name }).toBe(true);
      expect(await readToasts(app.page), name).toEqual(toasts);
      await dismissToasts(app.page);
    }
  });
});

describe("import", () => {
  test("the text goes unchanged; a refusal stays in the dialog with the text; a file replaces the text", async () => {
    const { app, world } = await start({ user: { mine: userThemeText("mine") } });
    await openLibrary(app);
    await app.page.getByRole("button", { name: "导入主题" }).click();
    const dialog = app.page.getByRole("dialog", { name: "导入主题" });
    const textArea = dialog.getByLabel("主题 JSON");
    const importButton = dialog.getByRole("button", { name: "导入", exact: true });
    expect(await textArea.getAttribute("placeholder")).toBe("粘贴 JSON…");
    expect(await textArea.getAttribute("rows")).toBe("12");
    await textArea.fill("  \n\t \n");
    expect(await importButton.isDisabled()).toBe(true);

    // A built-in's own document: refused, shown in the dialog, the text kept.
    const neon = builtinThemeText("neon");
    await textArea.fill(neon);
    await importButton.click();
    const alert = dialog.getByRole("alert");
    await alert.waitFor();
    expect([
      await alert.locator("strong").textContent(),
      await alert.locator("p").textContent(),
    ]).toEqual(["主题无法导入", "与内置主题同名: neon"]);
    expect(await textArea.inputValue()).toBe(neon);

    // Cancelled and reopened: the text and the error are still there.
    await dialog.getByRole("button", { name: "取消" }).click();
    await dialog.waitFor({ state: "detached" });
    await app.page.getByRole("button", { name: "导入主题" }).click();
    expect(await textArea.inputValue()).toBe(neon);
    expect(await dialog.getByRole("alert").locator("p").textContent()).toBe("与内置主题同名: neon");

    // A chosen file replaces the text; nothing about it is checked here.
    const fromFile = `\n${userThemeText("from-file")}\n\n`;
    await dialog
      .locator("input[type=file]")
      .setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from(fromFile) });
    await expect.poll(() => textArea.inputValue()).toBe(fromFile);
    expect(await dialog.locator("input[type=file]").getAttribute("accept")).toBe(
      ".json,.halvex-theme.json",
    );

    // An existing user theme's name replaces it; the text is sent as it stands, blanks included.
    const replacement = `  ${userThemeText("mine", ["WORKING", "ERROR"])}\n`;
    await textArea.fill(replacement);
    const reloads = app.host.invocations("get_themes").length;
    await importButton.click();
    await dialog.waitFor({ state: "detached" });
    expect(app.host.invocations("import_theme")).toEqual([
      { content: neon },
      { content: replacement },
    ]);
    expect(app.host.invocations("get_themes").length).toBe(reloads + 1);
    expect(world.user.get("mine")).toBe(replacement);
    expect(await readToasts(app.page)).toEqual([
      { tone: "success", title: "主题导入成功", message: "mine" },
    ]);

    await app.page.getByRole("button", { name: "导入主题" }).click();
    expect(await textArea.inputValue()).toBe("");
    expect(await dialog.getByRole("alert").count()).toBe(0);
  });
});

describe("delete", () => {
  test("the active theme: the switch warning; a held failure ignores Escape; a retry deletes and closes the panel", async () => {
    const { app, world } = await start({
      user: { mine: userThemeText("mine"), other: userThemeText("other") },
      active: "mine",
    });
    await openLibrary(app);
    await card(app.page, "mine").locator("h2").click();
    await expect.poll(() => detail(app.page).then((d) => d.name)).toBe("mine");

    await card(app.page, "other").getByRole("button", { name: "删除主题 other" }).click();
    const otherDialog = app.page.getByRole("dialog", { name: "删除主题“other”？" });
    expect(await otherDialog.locator("#dialog-description").textContent()).toBe(
      "此操作会永久删除本机保存的主题文件。",
    );
    await app.page.keyboard.press("Escape");
    await otherDialog.waitFor({ state: "detached" });

    await card(app.page, "mine").getByRole("button", { name: "删除主题 mine" }).click();
    const dialog = app.page.getByRole("dialog", { name: "删除主题“mine”？" });
    expect(await dialog.locator("#dialog-description").textContent()).toBe(
      "删除后将自动切换到默认主题，并立即更新当前灯效。",
    );
    expect(await dialog.locator(".dialog__body p").textContent()).toBe(
      "内置主题不受影响；删除后无法恢复。",
    );

    const held = app.host.hold("delete_theme");
    await dialog.getByRole("button", { name: "删除主题" }).click();
    expect((await held.arrived).args).toEqual({ name: "mine" });
    await app.page.keyboard.press("Escape");
    await dialog.getByRole("button", { name: "关闭对话框" }).click();
    expect(await dialog.getByRole("button", { name: "取消" }).isDisabled()).toBe(true);
    expect(
      await card(app.page, "mine").getByRole("button", { name: "删除主题 mine" }).isDisabled(),
    ).toBe(true);
    held.release(reply.appError("INTERNAL", "Read-only file system (os error 30)"));
    const alert = dialog.getByRole("alert");
    await alert.waitFor();
    expect([
      await alert.locator("strong").textContent(),
      await alert.locator("p").textContent(),
    ]).toEqual(["主题删除失败", "Read-only file system (os error 30)"]);
    expect(await dialog.locator(".dialog__body > p").count()).toBe(0);
    expect(await dialog.isVisible()).toBe(true);

    await dialog.getByRole("button", { name: "删除主题" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await readToasts(app.page)).toEqual([
      { tone: "success", title: "主题已删除", message: "mine" },
    ]);
    expect(world.active).toBe("default");
    await expect
      .poll(() =>
        readCards(app.page).then((cards) => cards.filter((c) => c.active).map((c) => c.name)),
      )
      .toEqual(["默认"]);
    expect(await card(app.page, "mine").count()).toBe(0);
    expect(await app.page.locator(".theme-detail").count()).toBe(0);
  });
});

describe("screens for review", () => {
  test("the library with its detail panel and the import dialog, in both palettes", async () => {
    const { app, world } = await start(
      { user: { "night-owl": userThemeText("night-owl") } },
      { reducedMotion: "reduce", viewport: { width: 1280, height: 760 } },
    );
    await openLibrary(app);
    await card(app.page, "默认").locator("h2").click();
    await app.page.locator(".theme-detail").waitFor();
    for (const palette of ["dark", "light"] as const) {
      await showPalette(app, world, palette);
      await saveScreenshot(app.page, `themes-library-${palette}`);
      await app.page.getByRole("button", { name: "导入主题" }).click();
      await app.page.getByRole("dialog", { name: "导入主题" }).waitFor();
      await saveScreenshot(app.page, `themes-import-${palette}`);
      await app.page.keyboard.press("Escape");
    }
    // Cards, panel and dialogs name no class the stylesheet lacks.
    await app.page.getByRole("button", { name: "导入主题" }).click();
    const unstyledWithImport = await unstyledClasses(app.page);
    await app.page.keyboard.press("Escape");
    await card(app.page, "night-owl").getByRole("button", { name: "删除主题 night-owl" }).click();
    expect([...unstyledWithImport, ...(await unstyledClasses(app.page))]).toEqual([]);
    await app.page.keyboard.press("Escape");

    // At 1150 px and below: one column, the panel no longer sticks, two columns of cards.
    const layout = () =>
      app.page.evaluate(() => ({
        layout: getComputedStyle(
          document.querySelector(".theme-layout") as Element,
        ).gridTemplateColumns.split(" ").length,
        grid: getComputedStyle(
          document.querySelector(".theme-grid") as Element,
        ).gridTemplateColumns.split(" ").length,
        panel: getComputedStyle(document.querySelector(".theme-detail") as Element).position,
      }));
    expect(await layout()).toEqual({ layout: 2, grid: 3, panel: "sticky" });
    await app.page.setViewportSize({ width: 1150, height: 760 });
    await expect.poll(layout).toEqual({ layout: 1, grid: 2, panel: "static" });
  });
});

describe("commands of the library and the editor", () => {
  interface BusyCase {
    name: string;
    // Brings the button on screen.
    reach: (page: Page) => Promise<void>;
    button: (page: Page) => ReturnType<Page["getByRole"]>;
    command: string;
  }
  const editorDialog = (page: Page) => page.getByRole("dialog", { name: "主题创作器" });
  const cases: BusyCase[] = [
    {
      name: "导入",
      reach: async (page) => {
        await page.getByRole("button", { name: "导入主题" }).click();
        await page.getByLabel("主题 JSON").fill(userThemeText("mine"));
      },
      button: (page) =>
        page
          .getByRole("dialog", { name: "导入主题" })
          .getByRole("button", { name: "导入", exact: true }),
      command: "import_theme",
    },
    {
      name: "以当前主题创建",
      reach: async () => {},
      button: (page) => page.getByRole("button", { name: "以当前主题创建" }),
      command: "get_theme",
    },
    {
      name: "以此主题创建",
      reach: async (page) => {
        await card(page, "霓虹").locator("h2").click();
        await page.locator(".theme-detail h2", { hasText: "neon" }).waitFor();
      },
      button: (page) => page.getByRole("button", { name: "以此主题创建" }),
      command: "get_theme",
    },
    {
      name: "借用此效果",
      reach: async (page) => {
        await page.getByRole("button", { name: "以当前主题创建" }).click();
        await editorDialog(page)
          .getByRole("button", { name: /借用主题效果/ })
          .click();
      },
      button: (page) => editorDialog(page).getByRole("button", { name: "借用此效果" }),
      command: "get_theme",
    },
  ];

  test.each(cases)("$name is busy while its command runs; a double press sends one", async (c) => {
    const { app } = await start();
    await openLibrary(app);
    await c.reach(app.page);
    const calls = app.host.invocations(c.command).length;
    const held = app.host.hold(c.command);
    const button = c.button(app.page);
    await button.dblclick();
    await held.arrived;
    const look = () =>
      button.evaluate((b) => [
        (b as HTMLButtonElement).disabled,
        b.querySelector(".spin") !== null,
      ]);
    expect(await look()).toEqual([true, true]);
    held.release(reply.appError("INTERNAL", "稍后再试"));
    await expect.poll(look).toEqual([false, false]);
    expect(app.host.invocations(c.command).length).toBe(calls + 1);
  });
});
