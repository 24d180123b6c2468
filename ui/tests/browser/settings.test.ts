import type { Locator, Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import type { ToolchainStatus } from "../../src/lib/types";
import { saveScreenshot, type AppOptions, type AppSession } from "../support/app";
import { builtinThemeText } from "../support/builtin-themes";
import { OPEN_URL, reply, type HostReply } from "../support/fake-host";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { contractResult } from "../support/host-contract";
import { RELEASE_ASSET, releaseRecord } from "../support/release-fixtures";
import {
  freezeClock,
  invocationsSince,
  readToasts,
  START_TIME,
  unstyledClasses,
} from "../support/screen-helpers";
import { appSessions } from "../support/screens";
import { readyAdapter, STATUSES, toolchainStatus } from "../support/toolchain-fixtures";

const RELEASES_PAGE = "https://github.com/halvex/halvex/releases";
const UPDATE_CACHE_KEY = "halvex:update-check";

const open = appSessions();

async function start(options?: AppOptions): Promise<AppSession> {
  const app = await open(options);
  await freezeClock(app);
  return app;
}

// The host for the settings screen: the configuration it keeps (update_config applies a patch
// the way the host does), built-in themes, and a toolchain status.
function stage(app: AppSession, toolchain: ToolchainStatus | null = STATUSES.ready()) {
  const world = { config: configFixture(), toolchain };
  app.host.on("get_config", () => reply.value(world.config));
  app.host.on("update_config", ({ args }) => {
    world.config = { ...world.config, ...(args as { patch: object }).patch };
    return reply.value(world.config);
  });
  app.host.on("get_theme", ({ args }) =>
    reply.value(builtinThemeText((args as { name: string }).name)),
  );
  app.host.on("get_toolchain_status", () =>
    world.toolchain === null
      ? reply.appError("INTERNAL", "toolchain 锁")
      : reply.value(world.toolchain),
  );
  return world;
}

async function loaded(app: AppSession) {
  await app.page.getByRole("heading", { level: 1, name: "设置" }).waitFor();
  await app.page.locator(".connection-label").waitFor();
}

const row = (page: Page, title: string): Locator =>
  page
    .locator(".setting-row")
    .filter({ has: page.locator(".setting-row__copy strong", { hasText: title }) });

const option = (page: Page, label: string) => page.locator(".mode-option", { hasText: label });
const segment = (page: Page, label: string) =>
  page.getByRole("group", { name: "灯组朝向" }).getByRole("button", { name: label });
const autostart = (page: Page) => page.getByRole("switch", { name: "开机自启" });

// The controls as the user sees them: the pressed appearance, the pressed orientation, the switch.
async function controls(page: Page) {
  return {
    appearance: await page
      .locator(".mode-option[aria-pressed=true] .mode-option__name")
      .allTextContents(),
    active: await page.locator(".mode-option--active .mode-option__name").allTextContents(),
    orientation: await page
      .locator(".segmented-control button[aria-pressed=true]")
      .allTextContents(),
    autostart: await autostart(page).getAttribute("aria-checked"),
    palette: await page.locator("html").getAttribute("data-theme"),
  };
}

async function dismissToasts(page: Page) {
  const toasts = page.locator(".toast-region .toast");
  while ((await toasts.count()) > 0) {
    await toasts.first().click();
  }
}

const INITIAL = {
  appearance: ["暗色"],
  active: ["暗色"],
  orientation: ["横排"],
  autostart: "false",
  palette: "dark",
};

describe("saving a setting", () => {
  interface SaveCase {
    name: string;
    press: (page: Page) => Locator;
    patch: Record<string, unknown>;
    failure?: { code: string; message: string };
    after: Partial<typeof INITIAL>;
  }
  const cases: SaveCase[] = [
    {
      name: "light appearance",
      press: (p) => option(p, "亮色"),
      patch: { themeMode: "light" },
      after: { appearance: ["亮色"], active: ["亮色"], palette: "light" },
    },
    {
      name: "the active appearance again",
      press: (p) => option(p, "暗色"),
      patch: { themeMode: "dark" },
      after: {},
    },
    {
      name: "vertical lamps",
      press: (p) => segment(p, "纵向"),
      patch: { badgeOrientation: "vertical" },
      after: { orientation: ["纵向"] },
    },
    {
      name: "start at login",
      press: autostart,
      patch: { autostart: true },
      after: { autostart: "true" },
    },
    {
      name: "start at login refused",
      press: autostart,
      patch: { autostart: true },
      failure: { code: "AUTOSTART_FAILED", message: "开机自启设置失败: 无法写入 autostart 目录" },
      after: {},
    },
    {
      name: "an appearance that cannot be stored",
      press: (p) => option(p, "跟随系统"),
      patch: { themeMode: "system" },
      failure: { code: "INTERNAL", message: "Permission denied (os error 13)" },
      after: {},
    },
    {
      name: "an orientation that cannot be stored",
      press: (p) => segment(p, "纵向"),
      patch: { badgeOrientation: "vertical" },
      failure: { code: "INTERNAL", message: "No space left on device (os error 28)" },
      after: {},
    },
  ];

  test("each control saves one key, shows the outcome, and keeps the old value on failure", async () => {
    const app = await start({ colorScheme: "light" });
    stage(app);
    await app.goto("/settings");
    await loaded(app);
    for (const c of cases) {
      stage(app);
      await app.host.emit("config-changed", configFixture());
      await expect.poll(() => controls(app.page), { message: c.name }).toEqual(INITIAL);
      if (c.failure !== undefined) {
        app.host.on("update_config", reply.appError(c.failure.code, c.failure.message));
      }
      await dismissToasts(app.page);
      const mark = app.host.calls.length;
      await c.press(app.page).click();
      await expect
        .poll(() => readToasts(app.page), { message: c.name })
        .toEqual([
          c.failure === undefined
            ? { tone: "success", title: "设置已保存", message: null }
            : { tone: "error", title: "保存失败，已恢复原值", message: c.failure.message },
        ]);
      expect(invocationsSince(app, mark), c.name).toEqual([["update_config", { patch: c.patch }]]);
      expect(await controls(app.page), c.name).toEqual({ ...INITIAL, ...c.after });
    }
    // Nothing but the three keys ever left the page: no token, no port.
    const sent = app.host
      .invocations("update_config")
      .flatMap((args) => Object.keys((args as { patch: object }).patch));
    expect(new Set(sent)).toEqual(new Set(["themeMode", "badgeOrientation", "autostart"]));
  });

  test("while an appearance saves its options are disabled, the orientation stays usable", async () => {
    const app = await start();
    stage(app);
    await app.goto("/settings");
    await loaded(app);
    const held = app.host.hold("update_config");
    await option(app.page, "亮色").click();
    await held.arrived;
    const disabled = () =>
      app.page
        .locator(".mode-option, .segmented-control button, .switch")
        .evaluateAll((els) => els.map((e) => (e as HTMLButtonElement).disabled));
    expect(await disabled()).toEqual([true, true, true, false, false, false]);
    held.release(reply.value(configFixture({ themeMode: "light" })));
    await expect.poll(disabled).toEqual([false, false, false, false, false, false]);
    await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe("light");
  });

  test("the tray's orientation change reaches the controls", async () => {
    const app = await start();
    stage(app);
    await app.goto("/settings");
    await loaded(app);
    await app.host.emit("config-changed", configFixture({ badgeOrientation: "vertical" }));
    await expect.poll(() => controls(app.page).then((c) => c.orientation)).toEqual(["纵向"]);
    expect(app.host.invocations("update_config")).toEqual([]);
  });
});

describe("the active theme", () => {
  test("its dots, name and sound mark follow the configuration", async () => {
    const app = await start();
    stage(app);
    await app.goto("/settings");
    await loaded(app);
    const link = app.page.locator("a.setting-theme");
    const summary = () =>
      link.evaluate((el) => ({
        dots: Array.from(
          el.querySelectorAll(".setting-theme__dots > span"),
          (d) => getComputedStyle(d).backgroundColor,
        ),
        name: el.querySelector(".setting-theme__name")?.textContent,
        sound: el.querySelector(".setting-theme__sound")?.textContent ?? null,
      }));
    await expect.poll(summary).toEqual({
      dots: ["rgb(74, 158, 255)", "rgb(0, 230, 118)", "rgb(255, 59, 48)", "rgb(255, 180, 0)"],
      name: "默认主题",
      sound: "提示音",
    });

    await app.host.emit("config-changed", configFixture({ activeTheme: "minimal" }));
    await app.host.emit("theme-changed", { name: "minimal" });
    await expect
      .poll(summary)
      .toEqual({ dots: Array(4).fill("rgb(255, 255, 255)"), name: "极简", sound: null });
    expect(app.host.invocations("get_theme")).toEqual([{ name: "default" }, { name: "minimal" }]);

    app.host.on("get_theme", reply.appError("NOT_FOUND", "主题不存在: mine"));
    await app.host.emit("config-changed", configFixture({ activeTheme: "mine" }));
    await app.host.emit("theme-changed", { name: "mine" });
    await expect.poll(summary).toEqual({ dots: [], name: "mine", sound: null });

    await link.click();
    await app.page.waitForURL("**/themes");
  });
});

describe("the system card", () => {
  test("before the snapshot: no version, no check, no docs; no toolchain status", async () => {
    const app = await start();
    stage(app, null);
    const held = app.host.hold("get_app_state");
    await app.goto("/settings");
    await held.arrived;
    // The first load answers both records together; a configuration announced before it ends
    // brings the screen without a snapshot.
    const heading = app.page.getByRole("heading", { level: 1, name: "设置" });
    await expect
      .poll(async () => {
        await app.host.emit("config-changed", configFixture());
        return heading.count();
      })
      .toBe(1);
    await expect
      .poll(() => app.host.invocations("get_toolchain_status"))
      .toEqual([{ force: false }]);

    const update = row(app.page, "应用更新");
    expect(await update.locator(".setting-row__copy span").textContent()).toBe(
      "当前版本 —；网络异常不影响使用",
    );
    expect(await update.getByRole("button", { name: "检查更新" }).isDisabled()).toBe(true);
    expect(
      await row(app.page, "API 接口文档").getByRole("button", { name: "打开文档" }).isDisabled(),
    ).toBe(true);
    await expect
      .poll(() => row(app.page, "外部运行环境").locator(".status-tag").getAttribute("class"))
      .toBe("status-tag status-tag--neutral");
    expect(await row(app.page, "外部运行环境").locator(".status-tag").textContent()).toBe("检查中");
    await app.page.getByText("运行环境详情与操作").click();
    await app.page.getByText("暂无检测结果；打开「接入外部工具」页会自动检测。").waitFor();
    expect(await readToasts(app.page)).toEqual([]);

    held.release(reply.value(snapshotFixture()));
    await update
      .locator(".setting-row__copy span", { hasText: "当前版本 0.5.6；网络异常不影响使用" })
      .waitFor();
    expect(await update.getByRole("button", { name: "检查更新" }).isEnabled()).toBe(true);
  });

  test("the documentation opens on the port the hook server listens on", async () => {
    const app = await start();
    stage(app);
    await app.goto("/settings");
    await loaded(app);
    const button = row(app.page, "API 接口文档").getByRole("button");
    expect(await button.textContent()).toBe("打开文档");
    const held = app.host.hold(OPEN_URL);
    await button.click();
    await held.arrived;
    expect(await button.textContent()).toBe("正在打开…");
    expect(await button.locator("svg").count()).toBe(0);
    held.release(reply.value(null));
    await expect.poll(() => button.textContent()).toBe("打开文档");
    expect(app.host.openedUrls()).toEqual(["http://127.0.0.1:25681/docs/"]);

    app.host.on(OPEN_URL, reply.text("Not allowed to open url"));
    await button.click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([{ tone: "error", title: "无法打开 API 文档", message: "Not allowed to open url" }]);
  });

  test("the runtime block: details, re-detection, restoring automatic detection", async () => {
    const app = await start();
    const world = stage(
      app,
      toolchainStatus({
        mode: "manual",
        node: { ...STATUSES.ready().node!, source: "override", overridden: true },
      }),
    );
    await app.goto("/settings");
    await loaded(app);
    await row(app.page, "外部运行环境").locator(".status-tag", { hasText: "可用" }).waitFor();
    await app.page.getByText("运行环境详情与操作").click();
    const block = app.page.locator(".settings-toolchain");
    expect(await block.locator(".toolchain-tool__meta").allTextContents()).toEqual([
      "22.14.0 · 手动指定",
      "10.9.2 · Node 同安装族",
      "0.1.7 · npm 全局目录",
    ]);
    expect(await block.locator(".toolchain-mode").textContent()).toBe(
      "检测模式：手动（存在覆盖项）· 检测时间 2025-01-31T08:05:09Z",
    );

    const restoreShown = () => block.getByRole("button", { name: "恢复自动检测" }).count();
    const visibility = [
      { status: toolchainStatus({ mode: "manual" }), shown: 1 },
      { status: STATUSES.storeInvalid(), shown: 1 },
      { status: toolchainStatus(), shown: 0 },
      { status: STATUSES.nodeMissing(), shown: 0 },
    ];
    for (const { status, shown } of visibility) {
      world.toolchain = status;
      const calls = app.host.invocations("get_toolchain_status").length;
      await block.getByRole("button", { name: "重新检测" }).click();
      await expect.poll(() => app.host.invocations("get_toolchain_status").length).toBe(calls + 1);
      await expect
        .poll(() => block.locator(".toolchain-mode").textContent(), { message: status.state })
        .toContain(status.mode === "manual" ? "手动" : "自动");
      await expect
        .poll(() => row(app.page, "外部运行环境").locator(".status-tag").textContent())
        .toBe(
          { ready: "可用", store_invalid: "环境配置需要重建", node_missing: "需要安装 Node.js" }[
            status.state
          ],
        );
      expect(await restoreShown(), status.state).toBe(shown);
    }
    expect(app.host.invocations("get_toolchain_status").slice(1)).toEqual(
      visibility.map(() => ({ force: true })),
    );

    app.host.on("get_toolchain_status", reply.appError("INTERNAL", "toolchain 锁"));
    await block.getByRole("button", { name: "重新检测" }).click();
    await expect
      .poll(() => readToasts(app.page).then((t) => t.at(-1)))
      .toEqual({
        tone: "error",
        title: "无法获取运行环境状态",
        message: "toolchain 锁",
      });
    expect(await row(app.page, "外部运行环境").locator(".status-tag").textContent()).toBe(
      "需要安装 Node.js",
    );

    world.toolchain = toolchainStatus({ mode: "manual" });
    stage(app, world.toolchain);
    await block.getByRole("button", { name: "重新检测" }).click();
    await block.getByRole("button", { name: "恢复自动检测" }).waitFor();
    app.host.on("reset_toolchain_overrides", reply.value(toolchainStatus()));
    await block.getByRole("button", { name: "恢复自动检测" }).click();
    await expect
      .poll(() => readToasts(app.page).then((t) => t.at(-1)))
      .toEqual({ tone: "success", title: "已恢复自动检测", message: null });
    expect(await restoreShown()).toBe(0);
  });

  test("the adapter: checked on request, then upgraded to the target", async () => {
    const app = await start();
    stage(app, toolchainStatus({ adapter: readyAdapter("0.1.6") }));
    app.host.on(
      "check_adapter_update",
      reply.value({
        currentVersion: "0.1.6",
        targetVersion: "0.1.9",
        updateAvailable: true,
        compatible: true,
      }),
    );
    app.host.on(
      "upgrade_adapter",
      reply.value({
        ...(contractResult("upgrade_adapter") as object),
        toolchain: toolchainStatus({ adapter: readyAdapter("0.1.9") }),
      }),
    );
    await app.goto("/settings");
    await loaded(app);
    await app.page.getByText("运行环境详情与操作").click();
    const panel = app.page.locator(".adapter-update-panel");
    expect(await panel.locator("p").textContent()).toBe(
      "仅在你主动检查时访问 npm registry，不会自动升级。",
    );
    expect(app.host.invocations("check_adapter_update")).toEqual([]);

    await panel.getByRole("button", { name: "检查更新" }).click();
    await panel.locator("p", { hasText: "当前 0.1.6，可升级至兼容版本 0.1.9" }).waitFor();
    const mark = app.host.calls.length;
    await panel.getByRole("button", { name: "升级至 0.1.9" }).click();
    await expect
      .poll(() => readToasts(app.page).then((t) => t.at(-1)))
      .toEqual({
        tone: "success",
        title: "Adapter 已升级至 0.1.9",
        message: "运行环境与 Adapter 诊断已通过",
      });
    expect(invocationsSince(app, mark)).toEqual([["upgrade_adapter", { targetVersion: "0.1.9" }]]);
    // The new status names another adapter version: the panel starts afresh.
    await app.page.locator(".toolchain-tool__meta", { hasText: "0.1.9 · npm 全局目录" }).waitFor();
    expect(await panel.locator("p").textContent()).toBe(
      "仅在你主动检查时访问 npm registry，不会自动升级。",
    );

    app.host.on(
      "check_adapter_update",
      reply.value({
        currentVersion: "0.1.9",
        targetVersion: "0.1.9",
        updateAvailable: false,
        compatible: true,
      }),
    );
    await panel.getByRole("button", { name: "检查更新" }).click();
    await panel.locator("p", { hasText: "当前 0.1.9，已是最新兼容版本" }).waitFor();
    expect(await panel.getByRole("button").allTextContents()).toEqual(["检查更新"]);
    expect((await readToasts(app.page)).at(-1)?.title).toBe("Adapter 已是最新兼容版本");

    stage(app, toolchainStatus({ adapter: { ...readyAdapter(), state: "adapter_incompatible" } }));
    await app.page.locator(".settings-toolchain").getByRole("button", { name: "重新检测" }).click();
    await expect.poll(() => panel.count()).toBe(0);
  });
});

describe("the application update", () => {
  async function withRelease(answer: () => HostReply) {
    const app = await start();
    stage(app);
    app.host.on("fetch_latest_release", answer);
    await app.goto("/settings");
    await loaded(app);
    return app;
  }
  const updateRow = (page: Page) => row(page, "应用更新");

  test("a newer release: the download resolves its asset and opens it; the check skips a fresh cache", async () => {
    const app = await start({
      storage: {
        [UPDATE_CACHE_KEY]: JSON.stringify({
          checkedAt: START_TIME - 1000,
          info: {
            asset: null,
            currentVersion: "0.5.6",
            latestVersion: "0.5.6",
            notes: "",
            publishedAt: null,
            releaseUrl: RELEASES_PAGE,
            updateAvailable: false,
          },
        }),
      },
    });
    stage(app);
    app.host.on("fetch_latest_release", reply.value(releaseRecord()));
    const mirrored = `https://mirror.example/${RELEASE_ASSET.browser_download_url}`;
    app.host.on("resolve_update_download_url", reply.value(mirrored));
    await app.goto("/settings");
    await loaded(app);

    await updateRow(app.page).getByRole("button", { name: "检查更新" }).click();
    await expect.poll(() => app.host.invocations("fetch_latest_release")).toEqual([{}]);
    await updateRow(app.page)
      .locator(".setting-row__copy span", { hasText: "当前 0.5.6，可更新至 0.6.0" })
      .waitFor();
    const stored = JSON.parse(
      (await app.page.evaluate((key) => localStorage.getItem(key), UPDATE_CACHE_KEY)) ?? "null",
    );
    expect([stored.checkedAt, stored.info.latestVersion]).toEqual([START_TIME, "0.6.0"]);
    expect(await app.page.locator("main").textContent()).not.toContain("notes");

    await updateRow(app.page).getByRole("button", { name: "下载 0.6.0" }).click();
    await expect.poll(() => app.host.openedUrls()).toEqual([mirrored]);
    expect(app.host.invocations("resolve_update_download_url")).toEqual([
      { downloadUrl: RELEASE_ASSET.browser_download_url },
    ]);
    await saveScreenshot(app.page, "settings-update-dark");
  });

  test("without a download the release page opens only when it is the repository's", async () => {
    const pages = [
      [
        "https://github.com/halvex/halvex/releases/tag/v0.6.0",
        "https://github.com/halvex/halvex/releases/tag/v0.6.0",
      ],
      ["https://evil.example/halvex/halvex/releases/tag/v0.6.0", RELEASES_PAGE],
      ["https://github.com/halvex/halvex/releases/%2e%2e/%2e%2e/evil/x", RELEASES_PAGE],
      ["http://github.com/halvex/halvex/releases/tag/v0.6.0", RELEASES_PAGE],
    ];
    let current = 0;
    const app = await withRelease(() =>
      reply.value(releaseRecord({ _asset_suffix: "arm64.deb", html_url: pages[current][0] })),
    );
    for (const [index, [, opened]] of pages.entries()) {
      current = index;
      await updateRow(app.page).getByRole("button", { name: "检查更新" }).click();
      await expect.poll(() => app.host.invocations("fetch_latest_release").length).toBe(index + 1);
      await updateRow(app.page).getByRole("button", { name: "下载 0.6.0" }).click();
      await expect.poll(() => app.host.openedUrls().length).toBe(index + 1);
      expect(app.host.openedUrls()[index]).toBe(opened);
    }
    expect(app.host.invocations("resolve_update_download_url")).toEqual([]);
  });

  test("failures and no newer release: the toast, and no download", async () => {
    const outcomes = [
      {
        answer: reply.appError("UPDATE_CHECK_FAILED", "所有更新源暂时不可用，请稍后重试"),
        toast: { tone: "info", title: "暂时无法检查更新", message: "请稍后重试" },
      },
      {
        answer: reply.text("Command fetch_latest_release not found"),
        toast: { tone: "info", title: "暂时无法检查更新", message: "请稍后重试" },
      },
      {
        answer: reply.value(releaseRecord({ tag_name: "latest" })),
        toast: { tone: "info", title: "暂时无法检查更新", message: "更新源返回了无效数据" },
      },
      {
        answer: reply.value(releaseRecord({ assets: null })),
        toast: { tone: "info", title: "暂时无法检查更新", message: "更新源返回了无效数据" },
      },
      {
        answer: reply.value(releaseRecord({ tag_name: "v0.5.6" })),
        toast: { tone: "success", title: "Halvex 已是最新版本", message: null },
      },
    ];
    let current = 0;
    const app = await withRelease(() => outcomes[current].answer);
    for (const [index, { toast }] of outcomes.entries()) {
      current = index;
      await dismissToasts(app.page);
      await updateRow(app.page).getByRole("button", { name: "检查更新" }).click();
      await expect.poll(() => readToasts(app.page)).toEqual([toast]);
      expect(await updateRow(app.page).getByRole("button").allTextContents()).toEqual(["检查更新"]);
      expect(await updateRow(app.page).locator(".setting-row__copy span").textContent()).toBe(
        "当前版本 0.5.6；网络异常不影响使用",
      );
    }
  });
});

describe("failures of the settings screen", () => {
  interface FailureCase {
    name: string;
    toolchain: ToolchainStatus;
    // Host answers laid over the staged host before the page loads.
    host: (app: AppSession) => void;
    act: (page: Page) => Promise<void>;
    toast: { tone: string; title: string; message: string | null };
    // What the page shows afterwards: the previous state, the failed button usable again.
    kept: (page: Page) => Locator;
    keptText: string;
    button: (page: Page) => Locator;
  }
  const details = (page: Page) => page.getByText("运行环境详情与操作").click();
  const panel = (page: Page) => page.locator(".adapter-update-panel");
  const adapterUpdate = {
    currentVersion: "0.1.6",
    targetVersion: "0.1.9",
    updateAvailable: true,
    compatible: true,
  };
  const cases: FailureCase[] = [
    {
      name: "the download address does not open",
      toolchain: STATUSES.ready(),
      host: (app) => {
        app.host.on("fetch_latest_release", reply.value(releaseRecord()));
        app.host.on("resolve_update_download_url", reply.appError("INTERNAL", "下载地址无法解析"));
      },
      act: async (page) => {
        await row(page, "应用更新").getByRole("button", { name: "检查更新" }).click();
        await row(page, "应用更新").getByRole("button", { name: "下载 0.6.0" }).click();
      },
      toast: { tone: "error", title: "无法打开下载地址", message: "下载地址无法解析" },
      kept: (page) => row(page, "应用更新").locator(".setting-row__copy span"),
      keptText: "当前 0.5.6，可更新至 0.6.0",
      button: (page) => row(page, "应用更新").getByRole("button", { name: "下载 0.6.0" }),
    },
    {
      name: "the adapter's update check fails",
      toolchain: toolchainStatus({ adapter: readyAdapter("0.1.6") }),
      host: (app) =>
        app.host.on(
          "check_adapter_update",
          reply.appError("NPM_VIEW_FAILED", "npm registry 无法访问"),
        ),
      act: async (page) => {
        await details(page);
        await panel(page).getByRole("button", { name: "检查更新" }).click();
      },
      toast: { tone: "error", title: "检查 Adapter 更新失败", message: "npm registry 无法访问" },
      kept: (page) => panel(page).locator("p"),
      keptText: "仅在你主动检查时访问 npm registry，不会自动升级。",
      button: (page) => panel(page).getByRole("button", { name: "检查更新" }),
    },
    {
      name: "the adapter's upgrade fails",
      toolchain: toolchainStatus({ adapter: readyAdapter("0.1.6") }),
      host: (app) => {
        app.host.on("check_adapter_update", reply.value(adapterUpdate));
        app.host.on("upgrade_adapter", reply.appError("NPM_INSTALL_FAILED", "npm 安装失败"));
      },
      act: async (page) => {
        await details(page);
        await panel(page).getByRole("button", { name: "检查更新" }).click();
        await panel(page).getByRole("button", { name: "升级至 0.1.9" }).click();
      },
      toast: { tone: "error", title: "Adapter 升级失败", message: "npm 安装失败" },
      kept: (page) => panel(page).locator("p"),
      keptText: "当前 0.1.6，可升级至兼容版本 0.1.9",
      button: (page) => panel(page).getByRole("button", { name: "升级至 0.1.9" }),
    },
    {
      name: "restoring automatic detection fails",
      toolchain: toolchainStatus({ mode: "manual" }),
      host: (app) =>
        app.host.on(
          "reset_toolchain_overrides",
          reply.appError("TOOLCHAIN_STORE", "无法写入 toolchain.json"),
        ),
      act: async (page) => {
        await details(page);
        await page.getByRole("button", { name: "恢复自动检测", exact: true }).click();
      },
      toast: { tone: "error", title: "恢复自动检测失败", message: "无法写入 toolchain.json" },
      kept: (page) => page.locator(".settings-toolchain .toolchain-mode"),
      keptText: "检测模式：手动（存在覆盖项）· 检测时间 2025-01-31T08:05:09Z",
      button: (page) => page.getByRole("button", { name: "恢复自动检测", exact: true }),
    },
  ];

  test.each(cases)("$name", async (c) => {
    const app = await start();
    stage(app, c.toolchain);
    c.host(app);
    await app.goto("/settings");
    await loaded(app);
    await row(app.page, "外部运行环境").locator(".status-tag", { hasText: "可用" }).waitFor();
    await c.act(app.page);
    await expect.poll(() => readToasts(app.page)).toEqual([c.toast]);
    expect(await c.kept(app.page).textContent()).toBe(c.keptText);
    await expect.poll(() => c.button(app.page).isEnabled()).toBe(true);
  });
});

describe("screenshots", () => {
  test.each(["dark", "light"] as const)(
    "settings in the %s palette, appearance tiles two and one",
    async (palette) => {
      const app = await start({ colorScheme: palette });
      const world = stage(app, toolchainStatus({ mode: "manual" }));
      world.config = configFixture({ themeMode: palette, autostart: true });
      await app.goto("/settings");
      await loaded(app);
      await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe(palette);
      await app.page.locator(".setting-theme__dots > span").first().waitFor();
      await row(app.page, "外部运行环境").locator(".status-tag", { hasText: "可用" }).waitFor();
      const tops = await app.page
        .locator(".mode-option")
        .evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
      expect(tops[0]).toBe(tops[1]);
      expect(tops[2]).toBeGreaterThan(tops[1]);
      await app.page.emulateMedia({ reducedMotion: "reduce" });
      await saveScreenshot(app.page, `settings-${palette}`);
      await app.page.getByText("运行环境详情与操作").click();
      await app.page.locator(".settings-advanced").scrollIntoViewIfNeeded();
      await saveScreenshot(app.page, `settings-runtime-${palette}`);
      expect(await unstyledClasses(app.page)).toEqual([]);
    },
  );
});
