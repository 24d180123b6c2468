import { CircleCheck, CircleDashed, Info, Plug, ShieldCheck, Unplug } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { normalizeError } from "../../lib/errors";
import { useAppState } from "../../lib/store";
import type { IntegrationStatus, ToolchainStatus } from "../../lib/types";
import { mergeClassNames, runDetached } from "../../components/class-names";
import { ActionButton, Card, InlineAlert, PageHeader, StatusTag } from "../../components";
import {
  RuntimeEnvironmentCard,
  toolchainErrorText,
  toolchainStateLabel,
  type ToolSelection,
} from "../../components/runtime-environment/runtime-environment-card";

// The integrations screen: installs the adapter's hooks into the supported AI clients, after the
// runtime environment card that shows whether Node.js, npm and the adapter are usable.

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

type Statuses = Record<string, IntegrationStatus>;

// What a failed status query of one client shows: not configured.
const NOT_CONFIGURED: IntegrationStatus = { connected: false, managedCount: 0, path: "" };

// The adapter's detect result is outside data: only the fields the card shows, of the right type.
function configFiles(status: IntegrationStatus | undefined): string[] {
  if (status === undefined || status === null || typeof status !== "object") {
    return [];
  }
  if (Array.isArray(status.paths)) {
    return status.paths.filter((path): path is string => typeof path === "string");
  }
  return typeof status.path === "string" && status.path !== "" ? [status.path] : [];
}

function isConnected(status: IntegrationStatus | undefined): boolean {
  return (
    status !== undefined &&
    status !== null &&
    typeof status === "object" &&
    status.connected === true
  );
}

function summaryOf(status: IntegrationStatus | undefined): string | null {
  const summary = status !== undefined && status !== null ? status.toolchainSummary : null;
  return typeof summary === "string" && summary !== "" ? summary : null;
}

export function IntegrationsPage() {
  const { notify } = useAppState();
  const [statuses, setStatuses] = useState<Statuses>({});
  const [busyCard, setBusyCard] = useState<string | null>(null);
  const [status, setStatus] = useState<ToolchainStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(true);
  const [confirming, setConfirming] = useState<string | null>(null);
  // The status as last stored, for handlers that compare against it after an await.
  const shownStatus = useRef<ToolchainStatus | null>(null);

  const storeStatus = useCallback((next: ToolchainStatus) => {
    shownStatus.current = next;
    setStatus(next);
  }, []);

  const refreshToolchain = useCallback(
    async (force: boolean) => {
      setChecking(true);
      try {
        storeStatus(await DesktopApi.getToolchainStatus(force));
        setError(null);
      } catch (failure) {
        const { message } = normalizeError(failure);
        setError(message);
        notify({ tone: "error", title: "无法获取运行环境状态", message });
      } finally {
        setChecking(false);
      }
    },
    [notify, storeStatus],
  );

  const refreshIntegrations = useCallback(async () => {
    const results = await Promise.allSettled(
      INTEGRATIONS.map((integration) => DesktopApi.getIntegrationStatus(integration.id)),
    );
    const next: Statuses = {};
    INTEGRATIONS.forEach((integration, index) => {
      const result = results[index];
      next[integration.id] = result.status === "fulfilled" ? result.value : NOT_CONFIGURED;
    });
    setStatuses(next);
  }, []);

  useEffect(() => {
    // Both start at once; each writes its state when its commands answer (`checking` is already
    // set at first).
    // eslint-disable-next-line react-hooks/set-state-in-effect
    runDetached(refreshToolchain(false));
    runDetached(refreshIntegrations());
  }, [refreshToolchain, refreshIntegrations]);

  const notifyConfigured = (integration: IntegrationInfo) => {
    const { manual, title } = integration.nextStep;
    notify({
      tone: manual ? "info" : "success",
      title: `${integration.name} 配置已写入`,
      message: manual ? title : "现在可以运行一个低风险任务进行验证",
    });
  };

  // A handler clears the busy card and the confirmation only while they are still its own: a
  // second card's action started meanwhile keeps its state.
  const release = (id: string) => {
    setBusyCard((current) => (current === id ? null : current));
  };

  const connectIntegration = async (integration: IntegrationInfo) => {
    setBusyCard(integration.id);
    setConfirming(null);
    try {
      const checked = await DesktopApi.getToolchainStatus(true);
      storeStatus(checked);
      setError(null);
      if (checked.state === "adapter_missing" || checked.state === "adapter_incompatible") {
        setConfirming(integration.id);
        return;
      }
      if (checked.state !== "ready") {
        notify({
          tone: "error",
          title: "运行环境未就绪",
          message: toolchainStateLabel(checked.state).label,
        });
        return;
      }
      await DesktopApi.installIntegration(integration.id);
      await Promise.all([refreshIntegrations(), refreshToolchain(false)]);
      notifyConfigured(integration);
    } catch (failure) {
      notify({ tone: "error", title: "连接失败", message: normalizeError(failure).message });
      runDetached(refreshToolchain(true));
    } finally {
      release(integration.id);
    }
  };

  const confirmInstall = async (integration: IntegrationInfo) => {
    setBusyCard(integration.id);
    try {
      // The host installs or upgrades the adapter first, then writes the client's hooks.
      await DesktopApi.installIntegration(integration.id);
      await Promise.all([refreshIntegrations(), refreshToolchain(true)]);
      notifyConfigured(integration);
    } catch (failure) {
      notify({ tone: "error", title: "安装失败", message: normalizeError(failure).message });
      runDetached(refreshToolchain(true));
    } finally {
      release(integration.id);
      setConfirming((current) => (current === integration.id ? null : current));
    }
  };

  const disconnectIntegration = async (integration: IntegrationInfo) => {
    setBusyCard(integration.id);
    try {
      await DesktopApi.uninstallIntegration(integration.id);
      await refreshIntegrations();
      notify({ tone: "success", title: `${integration.name} 已断开` });
    } catch (failure) {
      notify({ tone: "error", title: "断开失败", message: normalizeError(failure).message });
    } finally {
      release(integration.id);
    }
  };

  const selectToolFile = async ({ kind }: ToolSelection) => {
    setChecking(true);
    try {
      const selected = await DesktopApi.selectExecutable(kind);
      if (JSON.stringify(selected) !== JSON.stringify(shownStatus.current)) {
        storeStatus(selected);
        setError(null);
      }
    } catch (failure) {
      const { message } = normalizeError(failure);
      setError(`所选路径不可用：${message}`);
      notify({ tone: "error", title: "所选路径不可用", message });
      try {
        storeStatus(await DesktopApi.getToolchainStatus(true));
      } catch {
        // The selection's error stays the card's error.
      }
    } finally {
      setChecking(false);
    }
  };

  const resetToAuto = async () => {
    setChecking(true);
    try {
      storeStatus(await DesktopApi.resetToolchainOverrides());
      setError(null);
    } catch (failure) {
      const { message } = normalizeError(failure);
      setError(`改用自动检测失败：${message}`);
      notify({ tone: "error", title: "改用自动检测失败", message });
    } finally {
      setChecking(false);
    }
  };

  let announcement = "正在检查运行环境";
  if (status !== null) {
    announcement = `运行环境${toolchainStateLabel(status.state).label}：${status.summary}`;
  }
  const errorText = toolchainErrorText(status, checking, error);
  if (errorText !== null) {
    announcement = `运行环境操作失败：${errorText}`;
  }
  if (checking) {
    announcement = "正在检查运行环境";
  }

  const ready = status?.state === "ready";
  return (
    <div className="page-stack page-stack--narrow">
      <PageHeader title="接入外部工具" description="连接一次，AI 工具的工作状态会自动同步到灯牌" />
      <p className="visually-hidden" aria-live="polite">
        {announcement}
      </p>
      <RuntimeEnvironmentCard
        status={status}
        checking={checking}
        error={error}
        onRefresh={() => runDetached(refreshToolchain(true))}
        onReset={() => runDetached(resetToAuto())}
        onSelect={(selection) => runDetached(selectToolFile(selection))}
      />
      <div className="integration-list">
        {INTEGRATIONS.map((integration) => {
          const confirmPending = confirming === integration.id;
          return (
            <IntegrationCard
              key={integration.id}
              integration={integration}
              status={statuses[integration.id]}
              busy={busyCard === integration.id || checking}
              disabled={checking && !ready}
              confirmPending={confirmPending}
              upgradePending={confirmPending && status?.state === "adapter_incompatible"}
              onConnect={(info) =>
                runDetached(confirmPending ? confirmInstall(info) : connectIntegration(info))
              }
              onDisconnect={(info) => runDetached(disconnectIntegration(info))}
            />
          );
        })}
      </div>
      <Card className="explain-card">
        <Info size={18} aria-hidden="true" />
        <div>
          <strong>连接过程不会覆盖你的其他 Hook</strong>
          <p>Halvex 会安装独立 Adapter、备份现有配置，并且只管理自己添加的条目。</p>
        </div>
      </Card>
    </div>
  );
}

export interface IntegrationCardProps {
  integration: IntegrationInfo;
  status: IntegrationStatus | undefined;
  busy: boolean;
  disabled: boolean;
  confirmPending: boolean;
  upgradePending: boolean;
  onConnect: (integration: IntegrationInfo) => void;
  onDisconnect: (integration: IntegrationInfo) => void;
}

export function IntegrationCard({
  integration,
  status,
  busy,
  disabled,
  confirmPending,
  upgradePending,
  onConnect,
  onDisconnect,
}: IntegrationCardProps) {
  const connected = isConnected(status);
  const verb = upgradePending ? "升级" : "安装";
  const { nextStep } = integration;
  return (
    <Card className="integration-card">
      <div
        className={`integration-logo integration-logo--${integration.accent}`}
        aria-hidden="true"
      >
        {integration.source}
      </div>
      <div className="integration-card__main">
        <div className="integration-card__heading">
          <div>
            <h2>{integration.name}</h2>
            {configFiles(status).map((file, index) => (
              <code key={index}>{file}</code>
            ))}
          </div>
          <div className="integration-actions">
            {connected ? (
              <StatusTag tone="success">配置已写入</StatusTag>
            ) : (
              <StatusTag tone="warning">未配置</StatusTag>
            )}
            {connected ? (
              <ActionButton busy={busy} onClick={() => onDisconnect(integration)}>
                <Unplug size={16} aria-hidden="true" /> 断开
              </ActionButton>
            ) : (
              <ActionButton
                tone="primary"
                busy={busy}
                disabled={disabled}
                onClick={() => onConnect(integration)}
              >
                <Plug size={16} aria-hidden="true" />
                {connectButtonLabel(busy, confirmPending, upgradePending)}
              </ActionButton>
            )}
          </div>
        </div>
        <p>{integration.description}</p>
        {confirmPending && (
          <InlineAlert tone="info" title={`将通过 npm ${verb} @halvex/adapter`}>
            即将使用 {summaryOf(status) ?? "已检测的 Node.js 与 npm"} 全局{verb} Halvex
            Adapter，随后注入 Hook。安装过程不提升权限、不修改系统 PATH。
          </InlineAlert>
        )}
        {connected && (
          <div
            className={mergeClassNames(
              "integration-next-step",
              nextStep.manual ? "integration-next-step--manual" : "integration-next-step--ready",
            )}
          >
            <div className="integration-next-step__icon">
              {nextStep.manual ? (
                <ShieldCheck size={17} aria-hidden="true" />
              ) : (
                <CircleCheck size={17} aria-hidden="true" />
              )}
            </div>
            <div className="integration-next-step__content">
              <strong>{nextStep.title}</strong>
              <p>{nextStep.detail}</p>
              <ol>
                {nextStep.steps.map((step) => (
                  <li key={step}>{step}</li>
                ))}
              </ol>
              <p className="integration-next-step__footnote">
                <CircleDashed size={13} aria-hidden="true" />
                <span>
                  “配置已写入”仅表示 Halvex 已完成配置；真实任务产生状态变化才表示接入生效。
                </span>
              </p>
            </div>
          </div>
        )}
      </div>
    </Card>
  );
}

export { IntegrationsPage as Component };
