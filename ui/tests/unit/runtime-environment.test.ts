import { describe, expect, test } from "vitest";
import type { ToolchainStatus } from "../../src/lib/types";
import { connectButtonLabel, INTEGRATIONS } from "../../src/features/integrations/model";
import {
  canResetToAuto,
  firstFailingTool,
  pickRecoveryIssue,
  TOOL_KIND_LABELS,
  toolchainErrorText,
  toolchainStateLabel,
  toolSourceLabel,
} from "../../src/components/runtime-environment/model";
import {
  failedAdapter,
  failedEntry,
  issue,
  STATUSES,
  toolchainStatus,
} from "../support/toolchain-fixtures";

describe("labels", () => {
  test.each([
    ["ready", "可用", "success"],
    ["checking", "检查中", "neutral"],
    ["adapter_missing", "需要安装接入组件", "warning"],
    ["adapter_incompatible", "接入组件需要升级", "warning"],
    ["node_missing", "需要安装 Node.js", "danger"],
    ["node_incompatible", "需要升级 Node.js", "danger"],
    ["npm_missing", "npm 不可用", "danger"],
    ["invalid_override", "指定文件不可用", "danger"],
    ["ambiguous", "需要选择运行环境", "warning"],
    ["permission_denied", "无法运行所选文件", "danger"],
    ["store_invalid", "环境配置需要重建", "danger"],
    // Outside the table: the state's own text; inherited names find nothing.
    ["quantum_flux", "quantum_flux", "warning"],
    ["constructor", "constructor", "warning"],
    ["toString", "toString", "warning"],
  ])("state %s reads %s (%s)", (state, label, tone) => {
    expect(toolchainStateLabel(state)).toEqual({ label, tone });
  });

  test.each([
    ["override", "手动指定"],
    ["previousSelected", "上次检测结果"],
    ["processPath", "环境 PATH"],
    ["osQuery", "系统查询"],
    ["siblingOfNode", "Node 同安装族"],
    ["npmGlobalPrefix", "npm 全局目录"],
    ["windowsRegistry", "Windows 注册表"],
    ["commonDirectory", "常见目录"],
    ["versionManager", "版本管理器"],
    ["brewCellar", "brewCellar"],
    ["__proto__", "__proto__"],
    [null, "—"],
    [undefined, "—"],
    ["", "—"],
  ])("source %s reads %s", (source, label) => {
    expect(toolSourceLabel(source)).toBe(label);
  });

  test("tool kinds", () => {
    expect(TOOL_KIND_LABELS).toEqual({ node: "Node.js", npm: "npm", adapter: "Adapter" });
  });
});

describe("the card's error", () => {
  const UNFINISHED = "检测未能完成，请重新检测。";
  interface Case {
    name: string;
    status: ToolchainStatus | null;
    checking: boolean;
    error: string | null;
    expected: string | null;
  }
  const cases: Case[] = [
    {
      name: "the host's error wins over the status",
      status: STATUSES.emergency(),
      checking: false,
      error: "所选路径不可用：x",
      expected: "所选路径不可用：x",
    },
    {
      name: "the emergency status names its failure",
      status: STATUSES.emergency(),
      checking: false,
      error: null,
      expected: "任务被取消",
    },
    {
      name: "…also while a new check runs",
      status: STATUSES.emergency(),
      checking: true,
      error: null,
      expected: "任务被取消",
    },
    {
      name: "the first INTERNAL issue of any status",
      status: toolchainStatus({
        issues: [
          issue("NODE_INCOMPATIBLE", "旧", "node"),
          issue("INTERNAL", "甲", null),
          issue("INTERNAL", "乙", null),
        ],
      }),
      checking: false,
      error: null,
      expected: "甲",
    },
    {
      name: "no status once nothing runs",
      status: null,
      checking: false,
      error: null,
      expected: UNFINISHED,
    },
    {
      name: "no status while the first check runs",
      status: null,
      checking: true,
      error: null,
      expected: null,
    },
    {
      name: "a checking status without an issue",
      status: toolchainStatus({ state: "checking", issues: [] }),
      checking: false,
      error: null,
      expected: UNFINISHED,
    },
    {
      name: "an empty error text counts as none",
      status: STATUSES.ready(),
      checking: false,
      error: "",
      expected: null,
    },
    {
      name: "a failing but completed check is no error",
      status: STATUSES.nodeMissing(),
      checking: false,
      error: null,
      expected: null,
    },
  ];
  test.each(cases)("$name", ({ status, checking, error, expected }) => {
    expect(toolchainErrorText(status, checking, error)).toBe(expected);
  });
});

describe("recovery decisions", () => {
  test.each([
    { name: "all ready", status: STATUSES.ready(), failing: null },
    {
      name: "no Node.js: node before npm and adapter",
      status: STATUSES.nodeMissing(),
      failing: "node",
    },
    { name: "a failing adapter", status: STATUSES.invalidOverrideAdapter(), failing: "adapter" },
    {
      name: "an entry still checking is skipped",
      status: toolchainStatus({
        npm: failedEntry("checking"),
        adapter: failedAdapter("adapter_missing"),
      }),
      failing: "adapter",
    },
    { name: "the emergency status has no entries", status: STATUSES.emergency(), failing: null },
    { name: "no status", status: null, failing: null },
  ])("first failing tool: $name", ({ status, failing }) => {
    expect(firstFailingTool(status)).toBe(failing);
  });

  test.each([
    { name: "manual and ready", status: toolchainStatus({ mode: "manual" }), expected: true },
    { name: "auto and store invalid", status: STATUSES.storeInvalid(), expected: true },
    { name: "auto and node missing", status: STATUSES.nodeMissing(), expected: false },
    { name: "no status", status: null, expected: false },
  ])("reset to automatic detection: $name", ({ status, expected }) => {
    expect(canResetToAuto(status)).toBe(expected);
  });

  test("the recovery issue: an invalid override first, else the failing tool's first issue", () => {
    const override = STATUSES.invalidOverrideNode();
    expect(pickRecoveryIssue(override, "node")?.message).toBe("手动指定的 Node 路径不可用");

    const mixed = toolchainStatus({
      issues: [
        issue("TOOLCHAIN_STORE", "store", null),
        issue("NPM_NOT_FOUND", "npm 甲", "npm"),
        issue("NPM_NOT_FOUND", "npm 乙", "npm"),
      ],
    });
    expect(pickRecoveryIssue(mixed, "npm")?.message).toBe("npm 甲");
    expect(pickRecoveryIssue(mixed, "node")).toBeNull();
    expect(pickRecoveryIssue(mixed, null)).toBeNull();
    expect(pickRecoveryIssue(null, "node")).toBeNull();
  });
});

describe("integration cards", () => {
  test.each([
    { busy: true, confirmPending: true, upgradePending: true, label: "正在检查运行环境" },
    { busy: true, confirmPending: false, upgradePending: false, label: "正在检查运行环境" },
    { busy: false, confirmPending: true, upgradePending: true, label: "确认并升级" },
    { busy: false, confirmPending: true, upgradePending: false, label: "确认并安装" },
    { busy: false, confirmPending: false, upgradePending: false, label: "连接" },
  ])(
    "busy $busy, confirming $confirmPending, upgrading $upgradePending: $label",
    ({ busy, confirmPending, upgradePending, label }) => {
      expect(connectButtonLabel(busy, confirmPending, upgradePending)).toBe(label);
    },
  );

  test("the clients are the host's five tools with their accents and next steps", () => {
    expect(INTEGRATIONS.map((i) => [i.id, i.name, i.source, i.accent, i.nextStep.manual])).toEqual([
      ["claude-code", "Claude Code", "C", "amber", false],
      ["codex", "Codex", "X", "green", true],
      ["qoder", "Qoder", "Q", "blue", false],
      ["trae", "TraeCode", "T", "slate", true],
      ["workbuddy", "WorkBuddy", "W", "violet", false],
    ]);
  });
});
