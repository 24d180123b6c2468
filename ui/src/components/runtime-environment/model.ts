import type { ToolchainIssue, ToolchainStatus, ToolKindName } from "../../lib/types";
import type { StatusTagTone } from "..";

// Labels and decisions of the runtime environment card, as plain functions of a toolchain status.
// States, sources and codes come from the host: lookups use own keys only, so a name such as
// "constructor" finds nothing inherited.

export const TOOL_KINDS: readonly ToolKindName[] = ["node", "npm", "adapter"];

export const TOOL_KIND_LABELS: Readonly<Record<ToolKindName, string>> = {
  node: "Node.js",
  npm: "npm",
  adapter: "Adapter",
};

export const TOOL_SOURCE_LABELS: Readonly<Record<string, string>> = {
  override: "手动指定",
  previousSelected: "上次检测结果",
  processPath: "环境 PATH",
  osQuery: "系统查询",
  siblingOfNode: "Node 同安装族",
  npmGlobalPrefix: "npm 全局目录",
  windowsRegistry: "Windows 注册表",
  commonDirectory: "常见目录",
  versionManager: "版本管理器",
};

export interface StateLabel {
  label: string;
  tone: StatusTagTone;
}

const STATE_LABELS: Readonly<Record<string, StateLabel>> = {
  ready: { label: "可用", tone: "success" },
  checking: { label: "检查中", tone: "neutral" },
  adapter_missing: { label: "需要安装接入组件", tone: "warning" },
  adapter_incompatible: { label: "接入组件需要升级", tone: "warning" },
  node_missing: { label: "需要安装 Node.js", tone: "danger" },
  node_incompatible: { label: "需要升级 Node.js", tone: "danger" },
  npm_missing: { label: "npm 不可用", tone: "danger" },
  invalid_override: { label: "指定文件不可用", tone: "danger" },
  ambiguous: { label: "需要选择运行环境", tone: "warning" },
  permission_denied: { label: "无法运行所选文件", tone: "danger" },
  store_invalid: { label: "环境配置需要重建", tone: "danger" },
};

export function toolchainStateLabel(state: string): StateLabel {
  return Object.hasOwn(STATE_LABELS, state)
    ? STATE_LABELS[state]
    : { label: state, tone: "warning" };
}

export function toolSourceLabel(source: string | null | undefined): string {
  if (source === null || source === undefined || source === "") {
    return "—";
  }
  return Object.hasOwn(TOOL_SOURCE_LABELS, source) ? TOOL_SOURCE_LABELS[source] : source;
}

function issuesOf(status: ToolchainStatus | null): ToolchainIssue[] {
  return Array.isArray(status?.issues) ? status.issues : [];
}

// The card's error: the host's error text, else the failure that an emergency status reports,
// else, once nothing runs any more, the note that no check completed.
export function toolchainErrorText(
  status: ToolchainStatus | null,
  checking: boolean,
  error: string | null,
): string | null {
  if (error !== null && error !== "") {
    return error;
  }
  const internal = issuesOf(status).find((issue) => issue.code === "INTERNAL");
  if (internal !== undefined) {
    return internal.message;
  }
  if (!checking && (status === null || status.state === "checking")) {
    return "检测未能完成，请重新检测。";
  }
  return null;
}

export function firstFailingTool(status: ToolchainStatus | null): ToolKindName | null {
  if (status === null) {
    return null;
  }
  const failing = TOOL_KINDS.find((kind) => {
    const entry = status[kind];
    return (
      entry !== null && entry !== undefined && entry.state !== "ready" && entry.state !== "checking"
    );
  });
  return failing ?? null;
}

// Going back to automatic detection helps when manual paths are set or the store must be rebuilt.
export function canResetToAuto(status: ToolchainStatus | null): boolean {
  return status !== null && (status.mode === "manual" || status.state === "store_invalid");
}

export function pickRecoveryIssue(
  status: ToolchainStatus | null,
  failingTool: ToolKindName | null,
): ToolchainIssue | null {
  const issues = issuesOf(status);
  const override = issues.find((issue) => issue.code === "TOOLCHAIN_OVERRIDE_INVALID");
  if (override !== undefined) {
    return override;
  }
  if (failingTool === null) {
    return null;
  }
  return issues.find((issue) => issue.tool === failingTool) ?? null;
}

export const NODE_DOWNLOAD_URL = "https://nodejs.org/zh-cn/download";
export const ADAPTER_PACKAGE_URL = "https://www.npmjs.com/package/@halvex/adapter";

export interface ToolSelection {
  kind: ToolKindName;
}

export function resetLabel(status: ToolchainStatus): string {
  return status.state === "store_invalid" ? "重建配置并检测" : "改用自动检测";
}

// What the card's recovery and detail panels get from it: the status and the host's actions.
export interface StatusActionsProps {
  status: ToolchainStatus;
  checking: boolean;
  onReset: () => void;
  onSelect: (selection: ToolSelection) => void;
}
