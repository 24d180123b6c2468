import { CircleCheck, CircleDashed, Plug, ShieldCheck, Unplug } from "lucide-react";
import { ActionButton, Card, InlineAlert, StatusTag } from "../../components";
import { mergeClassNames } from "../../components/class-names";
import type { IntegrationStatus } from "../../lib/types";
import {
  configFiles,
  connectButtonLabel,
  isConnected,
  summaryOf,
  type IntegrationInfo,
} from "./model";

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
