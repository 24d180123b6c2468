import { Info } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Card, PageHeader, runDetached } from "../../components";
import {
  RuntimeEnvironmentCard,
  toolchainErrorText,
  toolchainStateLabel,
} from "../../components/runtime-environment/runtime-environment-card";
import { DesktopApi } from "../../lib/desktop-api";
import type { ToastInput } from "../../lib/store-reducer";
import type { IntegrationStatus } from "../../lib/types";
import { useNotify } from "../../lib/store";
import { useAction } from "../../lib/use-action";
import { IntegrationCard } from "./integration-card";
import { INTEGRATIONS, NOT_CONFIGURED, type IntegrationInfo } from "./model";
import { useToolchain } from "./use-toolchain";

type Statuses = Record<string, IntegrationStatus>;

function configuredToast(integration: IntegrationInfo): ToastInput {
  const { manual, title } = integration.nextStep;
  return {
    tone: manual ? "info" : "success",
    title: `${integration.name} 配置已写入`,
    message: manual ? title : "现在可以运行一个低风险任务进行验证",
  };
}

// The integrations screen: installs the adapter's hooks into the supported AI clients, after the
// runtime environment card that shows whether Node.js, npm and the adapter are usable.
export function IntegrationsPage() {
  const notify = useNotify();
  const toolchain = useToolchain();
  const [statuses, setStatuses] = useState<Statuses>({});
  const [confirming, setConfirming] = useState<string | null>(null);
  // One card's action at a time is shown busy; a card's end leaves a later card's mark alone.
  const cardAction = useAction();
  const { status, checking, refresh: refreshToolchain } = toolchain;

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
    // Both start at once; each writes its state when its commands answer.
    runDetached(refreshToolchain(false));
    // eslint-disable-next-line react-hooks/set-state-in-effect
    runDetached(refreshIntegrations());
  }, [refreshToolchain, refreshIntegrations]);

  // A forced check first: a missing or incompatible adapter asks for confirmation, any other
  // state but ready is reported; a ready toolchain installs at once.
  const connect = (integration: IntegrationInfo) => {
    setConfirming(null);
    return cardAction.run(
      integration.id,
      async (): Promise<ToastInput | null> => {
        const checked = await DesktopApi.getToolchainStatus(true);
        toolchain.store(checked);
        if (checked.state === "adapter_missing" || checked.state === "adapter_incompatible") {
          setConfirming(integration.id);
          return null;
        }
        if (checked.state !== "ready") {
          const { label } = toolchainStateLabel(checked.state);
          return { tone: "error", title: "运行环境未就绪", message: label };
        }
        await DesktopApi.installIntegration(integration.id);
        await Promise.all([refreshIntegrations(), refreshToolchain(false)]);
        return configuredToast(integration);
      },
      {
        success: (toast) => toast,
        failure: ({ message }) => {
          notify({ tone: "error", title: "连接失败", message });
          runDetached(refreshToolchain(true));
        },
      },
    );
  };

  // The host installs or upgrades the adapter first, then writes the client's hooks.
  const confirmInstall = async (integration: IntegrationInfo) => {
    await cardAction.run(
      integration.id,
      async () => {
        await DesktopApi.installIntegration(integration.id);
        await Promise.all([refreshIntegrations(), refreshToolchain(true)]);
      },
      {
        success: configuredToast(integration),
        failure: ({ message }) => {
          notify({ tone: "error", title: "安装失败", message });
          runDetached(refreshToolchain(true));
        },
      },
    );
    setConfirming((current) => (current === integration.id ? null : current));
  };

  const disconnect = (integration: IntegrationInfo) =>
    cardAction.run(
      integration.id,
      async () => {
        await DesktopApi.uninstallIntegration(integration.id);
        await refreshIntegrations();
      },
      { success: { tone: "success", title: `${integration.name} 已断开` }, failure: "断开失败" },
    );

  let announcement = "正在检查运行环境";
  if (status !== null) {
    announcement = `运行环境${toolchainStateLabel(status.state).label}：${status.summary}`;
  }
  const errorText = toolchainErrorText(status, checking, toolchain.error);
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
        error={toolchain.error}
        onRefresh={() => runDetached(refreshToolchain(true))}
        onReset={() => runDetached(toolchain.resetToAuto())}
        onSelect={(selection) => runDetached(toolchain.select(selection))}
      />
      <div className="integration-list">
        {INTEGRATIONS.map((integration) => {
          const confirmPending = confirming === integration.id;
          return (
            <IntegrationCard
              key={integration.id}
              integration={integration}
              status={statuses[integration.id]}
              busy={cardAction.busyKey === integration.id || checking}
              disabled={checking && !ready}
              confirmPending={confirmPending}
              upgradePending={confirmPending && status?.state === "adapter_incompatible"}
              onConnect={(info) =>
                runDetached(confirmPending ? confirmInstall(info) : connect(info))
              }
              onDisconnect={(info) => runDetached(disconnect(info))}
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

export { IntegrationsPage as Component };
