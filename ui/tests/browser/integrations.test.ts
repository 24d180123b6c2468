import type { Locator, Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import type { ToolchainStatus } from "../../src/lib/types";
import { baseUrl, saveScreenshot, type AppSession } from "../support/app";
import { OPEN_URL, reply, type HostReply } from "../support/fake-host";
import {
  flushHost,
  freezeClock,
  invocationsSince,
  readToasts,
  unstyledClasses,
} from "../support/screen-helpers";
import { appSessions } from "../support/screens";
import { STATUSES } from "../support/toolchain-fixtures";

const ADAPTER_PACKAGE_URL = "https://www.npmjs.com/package/@halvex/adapter";
const NODE_DOWNLOAD_URL = "https://nodejs.org/zh-cn/download";
const TOOLS = ["claude-code", "codex", "qoder", "trae", "workbuddy"];

const open = appSessions();

// A fresh app with its clock stopped (toasts stay until the test is done with them).
async function start(): Promise<AppSession> {
  const app = await open();
  await freezeClock(app);
  return app;
}

const notConfigured = (toolchain?: ToolchainStatus) =>
  toolchain === undefined || toolchain.state === "ready"
    ? { connected: false, managed_count: 0, path: "" }
    : // What the host answers while the adapter is missing.
      {
        connected: false,
        managedCount: 0,
        path: "",
        reason: "adapter_missing",
        toolchainState: toolchain.state,
        toolchainSummary: toolchain.summary,
      };

// The host's side of the page: the toolchain status it answers, each client's detect reply, and
// installs that write a client's hooks (and leave the adapter installed).
function stage(app: AppSession, toolchain: ToolchainStatus) {
  const world = { toolchain, detect: new Map<string, HostReply>() };
  const toolOf = (args: unknown) => (args as { tool: string }).tool;
  app.host.on("get_toolchain_status", () => reply.value(world.toolchain));
  app.host.on(
    "get_integration_status",
    ({ args }) => world.detect.get(toolOf(args)) ?? reply.value(notConfigured(world.toolchain)),
  );
  app.host.on("install_integration", ({ args }) => {
    const tool = toolOf(args);
    world.toolchain = STATUSES.ready();
    world.detect.set(
      tool,
      reply.value({ connected: true, managedCount: 3, path: `<HOME>/.${tool}/settings.json` }),
    );
    return reply.value({ installed: true });
  });
  app.host.on("uninstall_integration", ({ args }) => {
    world.detect.delete(toolOf(args));
    return reply.value(null);
  });
  return world;
}

const card = (page: Page, name: string): Locator =>
  page
    .locator(".integration-card")
    .filter({ has: page.getByRole("heading", { name, exact: true }) });

const runtimeCard = (page: Page) => page.getByTestId("runtime-environment");

// Waits until the first load is through: the card's tag and all five clients' tags are shown.
async function loaded(app: AppSession, tag: string) {
  await app.page.getByRole("heading", { level: 1, name: "接入外部工具" }).waitFor();
  await runtimeCard(app.page)
    .locator(".toolchain-card__head .status-tag", { hasText: tag })
    .waitFor();
  await expect.poll(() => app.host.invocations("get_integration_status").length).toBe(5);
  await expect.poll(() => app.page.locator(".integration-actions .status-tag").count()).toBe(5);
}

const liveRegion = (page: Page) => page.locator("p.visually-hidden[aria-live=polite]");

describe("connecting a client", () => {
  test("with the toolchain ready one click installs at once: the calls and the toast per client", async () => {
    const app = await start();
    stage(app, STATUSES.ready());
    await app.goto("/integrations");
    await loaded(app, "可用");
    expect(await liveRegion(app.page).textContent()).toBe(
      "运行环境可用：Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.7",
    );

    const expectations = [
      {
        id: "claude-code",
        name: "Claude Code",
        tone: "success",
        message: "现在可以运行一个低风险任务进行验证",
        panel: "ready",
        step: "可以开始验证",
      },
      {
        id: "codex",
        name: "Codex",
        tone: "info",
        message: "还差一步：信任 Hook",
        panel: "manual",
        step: "还差一步：信任 Hook",
      },
      {
        id: "qoder",
        name: "Qoder",
        tone: "success",
        message: "现在可以运行一个低风险任务进行验证",
        panel: "ready",
        step: "可以开始验证",
      },
      {
        id: "trae",
        name: "TraeCode",
        tone: "info",
        message: "还差一步：开启全局 Hook",
        panel: "manual",
        step: "还差一步：开启全局 Hook",
      },
      {
        id: "workbuddy",
        name: "WorkBuddy",
        tone: "success",
        message: "现在可以运行一个低风险任务进行验证",
        panel: "ready",
        step: "可以开始验证",
      },
    ];
    for (const c of expectations) {
      const mark = app.host.calls.length;
      await card(app.page, c.name).getByRole("button", { name: "连接" }).click();
      await card(app.page, c.name).getByRole("button", { name: "断开" }).waitFor();
      await expect
        .poll(() => readToasts(app.page).then((t) => t.at(-1)?.title))
        .toBe(`${c.name} 配置已写入`);

      expect(invocationsSince(app, mark), c.name).toEqual([
        ["get_toolchain_status", { force: true }],
        ["install_integration", { tool: c.id }],
        ...TOOLS.map((tool) => ["get_integration_status", { tool }]),
        ["get_toolchain_status", { force: false }],
      ]);
      expect((await readToasts(app.page)).at(-1)).toEqual({
        tone: c.tone,
        title: `${c.name} 配置已写入`,
        message: c.message,
      });
      const shown = card(app.page, c.name);
      expect(await shown.locator(".integration-actions .status-tag").textContent()).toBe(
        "配置已写入",
      );
      expect(await shown.locator("code").allTextContents()).toEqual([
        `<HOME>/.${c.id}/settings.json`,
      ]);
      const panel = shown.locator(".integration-next-step");
      expect(await panel.getAttribute("class")).toBe(
        `integration-next-step integration-next-step--${c.panel}`,
      );
      expect(await panel.locator("strong").textContent()).toBe(c.step);
    }
    const codexSteps = card(app.page, "Codex").locator(".integration-next-step li");
    expect(await codexSteps.allTextContents()).toEqual([
      "打开 Codex 桌面客户端的「设置」",
      "进入「Hooks」，找到标记为“新钩子”的 Halvex Hook",
      "确认命令来自 Halvex 后，点击「信任」",
      "新建一个低风险任务，确认状态灯随任务变化",
    ]);
    await card(app.page, "Codex").scrollIntoViewIfNeeded();
    await saveScreenshot(app.page, "integrations-ready-dark");
    expect(await unstyledClasses(app.page)).toEqual([]);
  });

  const confirmations = [
    {
      state: "adapter_missing",
      status: STATUSES.adapterMissing,
      verb: "安装",
      button: "确认并安装",
    },
    {
      state: "adapter_incompatible",
      status: STATUSES.adapterIncompatible,
      verb: "升级",
      button: "确认并升级",
    },
  ];
  test.each(confirmations)(
    "with $state the first click only asks, the second installs",
    async ({ status, verb, button }) => {
      const app = await start();
      const world = stage(app, status());
      await app.goto("/integrations");
      await loaded(
        app,
        status().state === "adapter_missing" ? "需要安装接入组件" : "接入组件需要升级",
      );

      let mark = app.host.calls.length;
      await card(app.page, "Qoder").getByRole("button", { name: "连接" }).click();
      const alert = card(app.page, "Qoder").getByRole("status");
      await alert.waitFor();
      expect(await alert.locator("strong").textContent()).toBe(
        `将通过 npm ${verb} @halvex/adapter`,
      );
      expect(await alert.locator("p").textContent()).toBe(
        `即将使用 ${status().summary} 全局${verb} Halvex Adapter，随后注入 Hook。安装过程不提升权限、不修改系统 PATH。`,
      );
      expect(await card(app.page, "Qoder").locator(".action-button--primary").textContent()).toBe(
        button,
      );
      expect(invocationsSince(app, mark)).toEqual([["get_toolchain_status", { force: true }]]);
      if (verb === "安装") {
        await saveScreenshot(app.page, "integrations-adapter-missing-dark");
      }
      expect(await unstyledClasses(app.page)).toEqual([]);

      // Another card's connect takes the confirmation over.
      await card(app.page, "Codex").getByRole("button", { name: "连接" }).click();
      await card(app.page, "Codex").getByRole("button", { name: button }).waitFor();
      expect(await card(app.page, "Qoder").getByRole("status").count()).toBe(0);
      expect(await card(app.page, "Qoder").locator(".action-button--primary").textContent()).toBe(
        "连接",
      );

      mark = app.host.calls.length;
      await card(app.page, "Codex").getByRole("button", { name: button }).click();
      await card(app.page, "Codex").getByRole("button", { name: "断开" }).waitFor();
      expect(invocationsSince(app, mark)).toEqual([
        ["install_integration", { tool: "codex" }],
        ...TOOLS.map((tool) => ["get_integration_status", { tool }]),
        ["get_toolchain_status", { force: true }],
      ]);
      await expect
        .poll(() => readToasts(app.page).then((t) => t.at(-1)))
        .toEqual({
          tone: "info",
          title: "Codex 配置已写入",
          message: "还差一步：信任 Hook",
        });
      expect(await card(app.page, "Codex").getByRole("status").count()).toBe(0);
      expect(world.toolchain.state).toBe("ready");
      await runtimeCard(app.page).locator(".status-tag", { hasText: "可用" }).waitFor();
    },
  );

  test("without Node.js a click refreshes the status, reports it and installs nothing", async () => {
    const app = await start();
    const world = stage(app, STATUSES.ready());
    await app.goto("/integrations");
    await loaded(app, "可用");

    world.toolchain = STATUSES.nodeMissing();
    const mark = app.host.calls.length;
    await card(app.page, "Claude Code").getByRole("button", { name: "连接" }).click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([{ tone: "error", title: "运行环境未就绪", message: "需要安装 Node.js" }]);
    await runtimeCard(app.page)
      .locator(".toolchain-card__head .status-tag", { hasText: "需要安装 Node.js" })
      .waitFor();
    await flushHost(app);
    expect(invocationsSince(app, mark)).toEqual([["get_toolchain_status", { force: true }]]);
    expect(
      await card(app.page, "Claude Code").getByRole("button", { name: "连接" }).isEnabled(),
    ).toBe(true);
  });

  test("while the status is being fetched and not ready, every connect button is busy and disabled", async () => {
    const app = await start();
    stage(app, STATUSES.ready());
    const held = app.host.hold("get_toolchain_status");
    await app.goto("/integrations");
    await held.arrived;
    await expect.poll(() => app.page.locator(".integration-actions .status-tag").count()).toBe(5);

    const connects = app.page.locator(".integration-actions .action-button--primary");
    const states = () =>
      connects.evaluateAll((buttons) =>
        buttons.map((b) => [
          (b as HTMLButtonElement).disabled,
          b.querySelector(".spin") !== null,
          b.textContent,
        ]),
      );
    expect(await states()).toEqual(TOOLS.map(() => [true, true, "正在检查运行环境"]));
    expect(
      await runtimeCard(app.page).locator(".toolchain-card__head .status-tag").textContent(),
    ).toBe("检查中");
    expect(await liveRegion(app.page).textContent()).toBe("正在检查运行环境");

    held.release(reply.value(STATUSES.ready()));
    await expect.poll(states).toEqual(TOOLS.map(() => [false, false, "连接"]));
  });
});

describe("what the cards show", () => {
  test("configuration files, failed queries and outside text", async () => {
    const app = await start();
    const world = stage(app, STATUSES.ready());
    const hostile = '<img src=x onerror="window.__pwned=1">/hooks.json';
    world.detect.set(
      "claude-code",
      reply.value({
        connected: true,
        managed_count: 2,
        path: "<HOME>/.claude/settings.json",
        paths: ["<HOME>/.claude/settings.json", "<HOME>/.claude/settings.local.json"],
      }),
    );
    world.detect.set("codex", reply.value({ connected: false, managedCount: 0, path: "" }));
    world.detect.set("qoder", reply.appError("ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"));
    world.detect.set("trae", reply.value({ connected: true, managedCount: 1, path: hostile }));
    world.detect.set("workbuddy", reply.value(null));
    await app.goto("/integrations");
    await loaded(app, "可用");

    const shown = async (name: string) => ({
      tag: await card(app.page, name).locator(".integration-actions .status-tag").textContent(),
      files: await card(app.page, name).locator("code").allTextContents(),
    });
    expect(await shown("Claude Code")).toEqual({
      tag: "配置已写入",
      files: ["<HOME>/.claude/settings.json", "<HOME>/.claude/settings.local.json"],
    });
    expect(await shown("Codex")).toEqual({ tag: "未配置", files: [] });
    expect(await shown("Qoder")).toEqual({ tag: "未配置", files: [] });
    expect(await shown("TraeCode")).toEqual({ tag: "配置已写入", files: [hostile] });
    expect(await shown("WorkBuddy")).toEqual({ tag: "未配置", files: [] });
    expect(await app.page.locator("main img").count()).toBe(0);
    expect(await app.page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  test("a failed disconnect leaves the card as it was; a successful one clears it", async () => {
    const app = await start();
    const world = stage(app, STATUSES.ready());
    world.detect.set(
      "claude-code",
      reply.value({ connected: true, managedCount: 2, path: "<HOME>/.claude/settings.json" }),
    );
    app.host.on(
      "uninstall_integration",
      reply.appError("ADAPTER_COMMAND_FAILED", "配置文件被占用"),
    );
    await app.goto("/integrations");
    await loaded(app, "可用");

    const claude = card(app.page, "Claude Code");
    await claude.getByRole("button", { name: "断开" }).click();
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([{ tone: "error", title: "断开失败", message: "配置文件被占用" }]);
    expect(await claude.locator(".integration-actions .status-tag").textContent()).toBe(
      "配置已写入",
    );
    expect(await claude.getByRole("button", { name: "断开" }).isEnabled()).toBe(true);
    expect(app.host.invocations("uninstall_integration")).toEqual([{ tool: "claude-code" }]);

    app.host.on("uninstall_integration", ({ args }) => {
      world.detect.delete((args as { tool: string }).tool);
      return reply.value(null);
    });
    await claude.getByRole("button", { name: "断开" }).click();
    await claude.getByRole("button", { name: "连接" }).waitFor();
    expect((await readToasts(app.page)).at(-1)).toEqual({
      tone: "success",
      title: "Claude Code 已断开",
      message: null,
    });
  });
});

describe("the runtime environment card", () => {
  interface CardCase {
    name: string;
    status: () => ToolchainStatus;
    tag: [string, string];
    summary: string;
    alert: [string, string, string] | null;
    buttons: string[];
    guide: string | null;
    diagnostics: boolean;
    screenshot?: string;
  }
  const SUMMARY = "Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.7";
  const cases: CardCase[] = [
    {
      name: "ready",
      status: STATUSES.ready,
      tag: ["可用", "success"],
      summary: SUMMARY,
      alert: null,
      buttons: [],
      guide: null,
      diagnostics: false,
    },
    {
      name: "adapter missing",
      status: STATUSES.adapterMissing,
      tag: ["需要安装接入组件", "warning"],
      summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 未安装",
      alert: [
        "info",
        "需要安装接入组件",
        "请点击下方任一工具卡的“连接”，再确认安装接入组件。Halvex 将使用兼容版本，完成后连接该工具。",
      ],
      buttons: [],
      guide: null,
      diagnostics: false,
    },
    {
      name: "node missing",
      status: STATUSES.nodeMissing,
      tag: ["需要安装 Node.js", "danger"],
      summary: "Node.js 未就绪 · npm 未就绪 · Adapter 未安装",
      alert: [
        "danger",
        "需要安装 Node.js",
        "未在任何已知位置发现 Node.js（PATH、注册表、版本管理器与常见目录均未命中）",
      ],
      buttons: ["已安装，选择 Node.js 文件"],
      guide: "查看 Node.js 安装指引",
      diagnostics: false,
      screenshot: "integrations-node-missing-dark",
    },
    {
      name: "a manual Node.js path that fails",
      status: STATUSES.invalidOverrideNode,
      tag: ["指定文件不可用", "danger"],
      summary: "Node.js 未就绪 · npm 未就绪 · Adapter 未安装",
      alert: ["danger", "指定文件不可用", "手动指定的 Node 路径不可用"],
      buttons: ["重新选择 Node.js 文件", "改用自动检测"],
      guide: null,
      diagnostics: false,
    },
    {
      name: "a failing adapter: no selection offered",
      status: STATUSES.invalidOverrideAdapter,
      tag: ["指定文件不可用", "danger"],
      summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 未安装",
      alert: ["danger", "指定文件不可用", "手动指定的 Adapter 路径不可用"],
      buttons: ["改用自动检测"],
      guide: null,
      diagnostics: false,
    },
    {
      name: "a damaged store",
      status: STATUSES.storeInvalid,
      tag: ["环境配置需要重建", "danger"],
      summary: SUMMARY,
      alert: ["danger", "环境配置需要重建", "保存的环境配置无法读取，需要重建配置后重新检测。"],
      buttons: ["重建配置并检测"],
      guide: null,
      diagnostics: false,
      screenshot: "integrations-store-invalid-dark",
    },
    {
      name: "the emergency status",
      status: STATUSES.emergency,
      tag: ["检测失败", "danger"],
      summary: "无法完成运行环境检查，暂时无法确认是否可以接入。",
      alert: ["danger", "检测或恢复操作失败", "任务被取消"],
      buttons: [],
      guide: null,
      diagnostics: true,
    },
    {
      name: "a state of its own",
      status: STATUSES.unknownState,
      tag: ["quantum_flux", "warning"],
      summary: SUMMARY,
      alert: ["danger", "quantum_flux", "运行环境尚未通过检查，请查看详情并重新检测。"],
      buttons: [],
      guide: null,
      diagnostics: false,
    },
  ];

  function digest(page: Page) {
    return runtimeCard(page).evaluate((element) => {
      const tag = element.querySelector(".toolchain-card__head .status-tag")!;
      const alert = element.querySelector(":scope > .inline-alert");
      const tone =
        alert === null
          ? ""
          : Array.from(alert.classList)
              .find((c) => c.startsWith("inline-alert--"))!
              .slice(14);
      return {
        tag: [
          tag.textContent,
          Array.from(tag.classList)
            .find((c) => c.startsWith("status-tag--"))!
            .slice(12),
        ],
        summary: element.querySelector(".toolchain-card__head .toolchain-summary")!.textContent,
        alert:
          alert === null
            ? null
            : [
                tone,
                alert.querySelector("strong")!.textContent,
                (alert.querySelector(":is(p, .inline-alert__body) > span") ??
                  alert.querySelector("p"))!.textContent,
              ],
        buttons: Array.from(
          alert?.querySelectorAll(".toolchain-recovery button") ?? [],
          (b) => b.textContent,
        ),
        guide: alert?.querySelector("details > summary")?.textContent ?? null,
        diagnostics: Array.from(element.querySelectorAll("button"), (b) => b.textContent).includes(
          "复制诊断信息",
        ),
      };
    });
  }

  test("each status shows its tag, alert and recovery actions", async () => {
    const app = await start();
    const world = stage(app, cases[0].status());
    await app.goto("/integrations");
    await loaded(app, "可用");
    for (const c of cases) {
      world.toolchain = c.status();
      const calls = app.host.invocations("get_toolchain_status").length;
      await runtimeCard(app.page).getByRole("button", { name: "重新检测" }).click();
      await expect.poll(() => app.host.invocations("get_toolchain_status").length).toBe(calls + 1);
      const { name, status, screenshot, ...expected } = c;
      void status;
      await expect
        .poll(() => digest(app.page), { timeout: 10_000, message: name })
        .toEqual(expected);
      if (screenshot !== undefined) {
        await saveScreenshot(app.page, screenshot);
      }
      // The alert with its guide, and the detail panel with issues and raw diagnostics.
      await runtimeCard(app.page)
        .locator(".toolchain-guide summary, .toolchain-details-toggle[aria-expanded=false]")
        .evaluateAll((els) => els.forEach((e) => (e as HTMLElement).click()));
      await runtimeCard(app.page).locator(".toolchain-detail-panel").waitFor();
      expect(await unstyledClasses(app.page), name).toEqual([]);
      await runtimeCard(app.page).locator(".toolchain-details-toggle").click();
    }
  });

  test("a failed selection shows its error, then checks again with force", async () => {
    const app = await start();
    stage(app, STATUSES.invalidOverrideNode());
    app.host.on(
      "select_executable",
      reply.appError("TOOLCHAIN_OVERRIDE_INVALID", "所选文件不是 Node.js: /tmp/x"),
    );
    await app.goto("/integrations");
    await loaded(app, "指定文件不可用");

    const mark = app.host.calls.length;
    await runtimeCard(app.page).getByRole("button", { name: "重新选择 Node.js 文件" }).click();
    const alert = runtimeCard(app.page).locator(":scope > .inline-alert--danger");
    await alert.locator("strong", { hasText: "检测或恢复操作失败" }).waitFor();
    await expect
      .poll(() => invocationsSince(app, mark))
      .toEqual([
        ["select_executable", { kind: "node" }],
        ["get_toolchain_status", { force: true }],
      ]);
    expect(await alert.locator("p > span").allTextContents()).toEqual([
      "所选路径不可用：所选文件不是 Node.js: /tmp/x",
      "请重新检测；若仍失败，可复制诊断信息用于排查。",
      "详情中保留上次检测结果，当前状态尚未重新确认。",
    ]);
    expect(await readToasts(app.page)).toEqual([
      { tone: "error", title: "所选路径不可用", message: "所选文件不是 Node.js: /tmp/x" },
    ]);
    await expect
      .poll(() => liveRegion(app.page).textContent())
      .toBe("运行环境操作失败：所选路径不可用：所选文件不是 Node.js: /tmp/x");
    expect(await runtimeCard(app.page).getByRole("button", { name: "复制诊断信息" }).count()).toBe(
      1,
    );

    // A selection that works replaces the status and clears the error.
    app.host.on("select_executable", reply.value(STATUSES.ready()));
    await runtimeCard(app.page).getByRole("button", { name: "查看详情" }).click();
    await runtimeCard(app.page).getByRole("button", { name: "选择 Node.js 文件" }).click();
    await runtimeCard(app.page)
      .locator(".toolchain-card__head .status-tag", { hasText: "可用" })
      .waitFor();
    expect(await alert.count()).toBe(0);
  });

  test("copying: refused by the clipboard, the details open; the diagnostics and a path when allowed", async () => {
    const refused = await start();
    await refused.page.addInitScript(() => {
      Object.defineProperty(Clipboard.prototype, "writeText", {
        value: () =>
          Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")),
      });
    });
    stage(refused, STATUSES.emergency());
    await refused.goto("/integrations");
    await loaded(refused, "检测失败");
    expect(await runtimeCard(refused.page).locator(".toolchain-detail-panel").count()).toBe(0);
    await runtimeCard(refused.page).getByRole("button", { name: "复制诊断信息" }).click();
    await runtimeCard(refused.page)
      .getByText("复制失败，请展开详情，手动选择并复制诊断信息。")
      .waitFor();
    expect(
      await runtimeCard(refused.page)
        .locator(".toolchain-details-toggle")
        .getAttribute("aria-expanded"),
    ).toBe("true");
    const raw = await runtimeCard(refused.page)
      .locator(".toolchain-detail-panel pre")
      .textContent();
    expect(JSON.parse(raw ?? "")).toEqual({ error: "任务被取消", status: STATUSES.emergency() });

    const allowed = await start();
    await allowed.context.grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: baseUrl(),
    });
    stage(allowed, STATUSES.ready());
    await allowed.goto("/integrations");
    await loaded(allowed, "可用");
    await runtimeCard(allowed.page).getByRole("button", { name: "查看详情" }).click();
    await runtimeCard(allowed.page).getByRole("button", { name: "复制诊断信息" }).click();
    await runtimeCard(allowed.page).getByText("诊断信息已复制").waitFor();
    const copied = await allowed.page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toBe(JSON.stringify({ error: null, status: STATUSES.ready() }, null, 2));

    const copyNode = runtimeCard(allowed.page).getByRole("button", { name: "复制 Node.js 路径" });
    expect(await copyNode.getAttribute("title")).toBe("复制路径");
    await copyNode.click();
    await copyNode.locator("svg.lucide-check").waitFor();
    expect(await allowed.page.evaluate(() => navigator.clipboard.readText())).toBe(
      STATUSES.ready().node!.path,
    );
    await allowed.page.clock.runFor(1499);
    expect(await copyNode.locator("svg.lucide-check").count()).toBe(1);
    await allowed.page.clock.runFor(1);
    await copyNode.locator("svg.lucide-copy").waitFor();
  });

  test("the package link and the download guide open once, and say so when they cannot", async () => {
    const app = await start();
    stage(app, STATUSES.nodeMissing());
    await app.goto("/integrations");
    await loaded(app, "需要安装 Node.js");

    const link = runtimeCard(app.page).getByRole("link", {
      name: "在浏览器查看 @halvex/adapter npm 程序包",
    });
    expect(await link.getAttribute("target")).toBe("_blank");
    await link.click();
    await flushHost(app);
    expect(app.host.openedUrls()).toEqual([ADAPTER_PACKAGE_URL]);
    expect(new URL(app.page.url()).pathname).toBe("/integrations");

    await runtimeCard(app.page).getByText("查看 Node.js 安装指引").click();
    await runtimeCard(app.page).getByRole("button", { name: "打开官方下载页面" }).click();
    await flushHost(app);
    expect(app.host.openedUrls()).toEqual([ADAPTER_PACKAGE_URL, NODE_DOWNLOAD_URL]);

    app.host.on(OPEN_URL, reply.text("refused"));
    await link.click();
    await runtimeCard(app.page).locator(".adapter-intro__error").waitFor();
    expect(await runtimeCard(app.page).locator(".adapter-intro__error").textContent()).toBe(
      `无法打开浏览器，请复制此地址访问：${ADAPTER_PACKAGE_URL}`,
    );
    await runtimeCard(app.page).getByRole("button", { name: "打开官方下载页面" }).click();
    await runtimeCard(app.page)
      .getByText(`无法打开浏览器，请复制 ${NODE_DOWNLOAD_URL} 到浏览器访问。`)
      .waitFor();
    expect(app.host.openedUrls()).toHaveLength(4);
  });
});

describe("failures of the integrations screen", () => {
  interface FailureCase {
    name: string;
    toolchain: () => ToolchainStatus;
    // Host answers laid over the staged host before the page loads.
    host: (app: AppSession) => void;
    // The first load's tag of the runtime card.
    loadedTag: string;
    // What the user does after the first load; nothing when the failure is the first load's.
    act: (app: AppSession) => Promise<void>;
    toasts: Array<{ tone: string; title: string; message: string | null }>;
    // Toolchain and install commands sent by the act, or since the page opened.
    calls: Array<[string, unknown]>;
    callsFromStart?: boolean;
    // The runtime card's tag and the first line of its error alert afterwards (null: no alert).
    tag: string;
    cardError: string | null;
  }
  const CONNECT_WATCHED = [
    "get_toolchain_status",
    "install_integration",
    "reset_toolchain_overrides",
  ];
  const connectClaude = async (app: AppSession) => {
    await card(app.page, "Claude Code").getByRole("button", { name: "连接" }).click();
  };
  const cases: FailureCase[] = [
    {
      name: "the install after 连接 fails",
      toolchain: STATUSES.ready,
      host: (app) =>
        app.host.on(
          "install_integration",
          reply.appError("ADAPTER_COMMAND_FAILED", "配置文件被占用"),
        ),
      loadedTag: "可用",
      act: connectClaude,
      toasts: [{ tone: "error", title: "连接失败", message: "配置文件被占用" }],
      calls: [
        ["get_toolchain_status", { force: true }],
        ["install_integration", { tool: "claude-code" }],
        ["get_toolchain_status", { force: true }],
      ],
      tag: "可用",
      cardError: null,
    },
    {
      name: "the install after confirming fails",
      toolchain: STATUSES.adapterMissing,
      host: (app) =>
        app.host.on("install_integration", reply.appError("NPM_INSTALL_FAILED", "npm 安装失败")),
      loadedTag: "需要安装接入组件",
      act: async (app) => {
        await connectClaude(app);
        await card(app.page, "Claude Code").getByRole("button", { name: "确认并安装" }).click();
      },
      toasts: [{ tone: "error", title: "安装失败", message: "npm 安装失败" }],
      calls: [
        ["get_toolchain_status", { force: true }],
        ["install_integration", { tool: "claude-code" }],
        ["get_toolchain_status", { force: true }],
      ],
      tag: "需要安装接入组件",
      cardError: null,
    },
    {
      name: "going back to automatic detection succeeds",
      toolchain: STATUSES.invalidOverrideNode,
      host: (app) => app.host.on("reset_toolchain_overrides", reply.value(STATUSES.ready())),
      loadedTag: "指定文件不可用",
      act: (app) => runtimeCard(app.page).getByRole("button", { name: "改用自动检测" }).click(),
      toasts: [],
      calls: [["reset_toolchain_overrides", {}]],
      tag: "可用",
      cardError: null,
    },
    {
      name: "going back to automatic detection fails",
      toolchain: STATUSES.invalidOverrideNode,
      host: (app) =>
        app.host.on(
          "reset_toolchain_overrides",
          reply.appError("TOOLCHAIN_STORE", "无法写入 toolchain.json"),
        ),
      loadedTag: "指定文件不可用",
      act: (app) => runtimeCard(app.page).getByRole("button", { name: "改用自动检测" }).click(),
      toasts: [{ tone: "error", title: "改用自动检测失败", message: "无法写入 toolchain.json" }],
      calls: [["reset_toolchain_overrides", {}]],
      tag: "检测失败",
      cardError: "改用自动检测失败：无法写入 toolchain.json",
    },
    {
      name: "the first status query fails",
      toolchain: STATUSES.ready,
      host: (app) =>
        app.host.on("get_toolchain_status", reply.appError("INTERNAL", "运行环境检查失败")),
      loadedTag: "检测失败",
      act: async () => {},
      toasts: [{ tone: "error", title: "无法获取运行环境状态", message: "运行环境检查失败" }],
      calls: [["get_toolchain_status", { force: false }]],
      callsFromStart: true,
      tag: "检测失败",
      cardError: "运行环境检查失败",
    },
  ];

  test.each(cases)("$name", async (c) => {
    const app = await start();
    stage(app, c.toolchain());
    c.host(app);
    await app.goto("/integrations");
    await loaded(app, c.loadedTag);
    const mark = c.callsFromStart === true ? 0 : app.host.calls.length;

    await c.act(app);
    await expect.poll(() => readToasts(app.page)).toEqual(c.toasts);
    await runtimeCard(app.page)
      .locator(".toolchain-card__head .status-tag", { hasText: c.tag })
      .waitFor();
    await expect
      .poll(() => invocationsSince(app, mark).filter(([name]) => CONNECT_WATCHED.includes(name)))
      .toEqual(c.calls);
    const alert = runtimeCard(app.page).locator(":scope > .inline-alert--danger p > span").first();
    expect((await alert.count()) === 0 ? null : await alert.textContent()).toBe(c.cardError);
    // The client cards are usable again, and no confirmation is left.
    expect(await card(app.page, "Claude Code").getByRole("status").count()).toBe(0);
    await expect
      .poll(() => card(app.page, "Claude Code").locator(".action-button--primary").isEnabled())
      .toBe(true);
  });
});
