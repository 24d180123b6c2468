import type { IntegrationStatus } from "../../lib/types";

// The supported AI clients, in their order, with what each card says and what the user still has
// to do in the client after its hooks are written.

export type IntegrationAccent = "amber" | "green" | "blue" | "slate" | "violet";

export interface IntegrationInfo {
  id: string;
  name: string;
  source: string;
  accent: IntegrationAccent;
  description: string;
  nextStep: {
    title: string;
    detail: string;
    manual: boolean;
    steps: readonly string[];
  };
}

const TRY_A_TASK = "新建一个低风险任务，确认状态灯随任务变化";

export const INTEGRATIONS: readonly IntegrationInfo[] = [
  {
    id: "claude-code",
    name: "Claude Code",
    source: "C",
    accent: "amber",
    description: "同步工作、等待权限、本轮完成、失败和会话结束状态。",
    nextStep: {
      manual: false,
      title: "可以开始验证",
      detail:
        "通常无需额外设置。企业策略可能会限制用户级 Hook，可在 Claude Code 中输入 /hooks 检查是否已加载。",
      steps: [TRY_A_TASK],
    },
  },
  {
    id: "codex",
    name: "Codex",
    source: "X",
    accent: "green",
    description: "同步工作、等待权限、本轮完成和会话结束状态。",
    nextStep: {
      manual: true,
      title: "还差一步：信任 Hook",
      detail: "Codex 默认禁用尚未信任的新 Hook，需要你在客户端中审核后放行。",
      steps: [
        "打开 Codex 桌面客户端的「设置」",
        "进入「Hooks」，找到标记为“新钩子”的 Halvex Hook",
        "确认命令来自 Halvex 后，点击「信任」",
        TRY_A_TASK,
      ],
    },
  },
  {
    id: "qoder",
    name: "Qoder",
    source: "Q",
    accent: "blue",
    description: "同步工作、等待输入、本轮完成、失败和会话结束状态。",
    nextStep: {
      manual: false,
      title: "可以开始验证",
      detail: "无需在 Qoder 中开启其他设置或执行额外操作。",
      steps: ["直接新建一个低风险任务，确认状态灯随任务变化"],
    },
  },
  {
    id: "trae",
    name: "TraeCode",
    source: "T",
    accent: "slate",
    description: "同步工作、等待交互、本轮完成和会话开始状态。",
    nextStep: {
      manual: true,
      title: "还差一步：开启全局 Hook",
      detail: "TraeCode 只有在全局 Hook 开关开启后，才会执行 Halvex 写入的配置。",
      steps: [
        "打开 TraeCode 的「设置」",
        "进入「Hooks」，开启全局 Hook 开关",
        "无需开启“导入 CLAUDE 中的 Hooks 配置”",
        TRY_A_TASK,
      ],
    },
  },
  {
    id: "workbuddy",
    name: "WorkBuddy",
    source: "W",
    accent: "violet",
    description: "同步工作、等待提问、本轮完成和会话结束状态。",
    nextStep: {
      manual: false,
      title: "可以开始验证",
      detail: "Halvex 已完成 Hook 配置，无需修改网络地址或端口。",
      steps: [TRY_A_TASK],
    },
  },
];

export function connectButtonLabel(
  busy: boolean,
  confirmPending: boolean,
  upgradePending: boolean,
): string {
  if (busy) {
    return "正在检查运行环境";
  }
  if (confirmPending) {
    return upgradePending ? "确认并升级" : "确认并安装";
  }
  return "连接";
}

// What a failed status query of one client shows: not configured.
export const NOT_CONFIGURED: IntegrationStatus = { connected: false, managedCount: 0, path: "" };

// The adapter's detect result is outside data: only the fields the card shows, of the right type.
export function configFiles(status: IntegrationStatus | undefined): string[] {
  if (status === undefined || status === null || typeof status !== "object") {
    return [];
  }
  if (Array.isArray(status.paths)) {
    return status.paths.filter((path): path is string => typeof path === "string");
  }
  return typeof status.path === "string" && status.path !== "" ? [status.path] : [];
}

export function isConnected(status: IntegrationStatus | undefined): boolean {
  return (
    status !== undefined &&
    status !== null &&
    typeof status === "object" &&
    status.connected === true
  );
}

export function summaryOf(status: IntegrationStatus | undefined): string | null {
  const summary = status !== undefined && status !== null ? status.toolchainSummary : null;
  return typeof summary === "string" && summary !== "" ? summary : null;
}
