import { RefreshCw } from "lucide-react";
import { useState } from "react";
import type { ToolchainStatus } from "../../lib/types";
import { ActionButton, Card, InlineAlert, StatusTag } from "..";
import { AdapterIntro } from "./adapter-intro";
import {
  toolchainErrorText,
  toolchainStateLabel,
  type StateLabel,
  type ToolSelection,
} from "./model";
import { ToolchainRecovery } from "./toolchain-recovery";
import { ToolchainDetailPanel, writeClipboard } from "./toolchain-details";

// The card that shows whether Node.js, npm and the adapter are usable and offers the ways to
// repair them. It runs no toolchain command itself: its host owns the status and every action.

export { toolchainErrorText, toolchainStateLabel, type ToolSelection };

export interface RuntimeEnvironmentCardProps {
  status: ToolchainStatus | null;
  checking: boolean;
  error: string | null;
  onRefresh: () => void;
  onReset: () => void;
  onSelect: (selection: ToolSelection) => void;
}

function cardTag(
  status: ToolchainStatus | null,
  checking: boolean,
  cardError: string | null,
): StateLabel {
  if (checking) {
    return { label: "检查中", tone: "neutral" };
  }
  if (cardError !== null) {
    return { label: "检测失败", tone: "danger" };
  }
  return toolchainStateLabel(status?.state ?? "checking");
}

export function RuntimeEnvironmentCard({
  status,
  checking,
  error,
  onRefresh,
  onReset,
  onSelect,
}: RuntimeEnvironmentCardProps) {
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [copyMessage, setCopyMessage] = useState("");
  const cardError = toolchainErrorText(status, checking, error);
  const tag = cardTag(status, checking, cardError);
  const diagnostics = JSON.stringify({ error: cardError, status }, null, 2);

  let summary = "正在检查接入工具所需的运行环境…";
  if (cardError !== null) {
    summary = "无法完成运行环境检查，暂时无法确认是否可以接入。";
  } else if (status !== null) {
    summary = status.summary;
  }

  const copyDiagnostics = () => {
    writeClipboard(diagnostics).then(
      () => setCopyMessage("诊断信息已复制"),
      () => {
        setCopyMessage("复制失败，请展开详情，手动选择并复制诊断信息。");
        setDetailsOpen(true);
      },
    );
  };

  return (
    <Card className="toolchain-card" data-testid="runtime-environment">
      <div className="toolchain-card__head">
        <div>
          <h2>运行环境</h2>
          <p className="toolchain-summary">{summary}</p>
        </div>
        <div className="toolchain-card__actions">
          <StatusTag tone={tag.tone}>{tag.label}</StatusTag>
          <ActionButton
            tone={cardError !== null ? "primary" : "ghost"}
            busy={checking}
            onClick={onRefresh}
          >
            <RefreshCw size={16} aria-hidden="true" /> 重新检测
          </ActionButton>
          <button
            type="button"
            className="toolchain-details-toggle"
            aria-expanded={detailsOpen}
            onClick={() => setDetailsOpen((open) => !open)}
          >
            {detailsOpen ? "收起详情" : "查看详情"}
          </button>
        </div>
      </div>
      <AdapterIntro />
      {cardError !== null && (
        <InlineAlert tone="danger" title="检测或恢复操作失败">
          <span>{cardError}</span>
          <span>请重新检测；若仍失败，可复制诊断信息用于排查。</span>
          {status !== null && <span>详情中保留上次检测结果，当前状态尚未重新确认。</span>}
        </InlineAlert>
      )}
      {cardError === null && status !== null && (
        <ToolchainRecovery
          status={status}
          checking={checking}
          onReset={onReset}
          onSelect={onSelect}
        />
      )}
      {(cardError !== null || detailsOpen) && (
        <div className="toolchain-card__actions">
          <ActionButton tone="ghost" onClick={copyDiagnostics}>
            复制诊断信息
          </ActionButton>
          <span aria-live="polite">{copyMessage}</span>
        </div>
      )}
      {detailsOpen && (
        <div className="toolchain-detail-panel">
          {status !== null && (
            <ToolchainDetailPanel
              status={status}
              checking={checking}
              onReset={onReset}
              onSelect={onSelect}
            />
          )}
          <details>
            <summary>原始诊断信息</summary>
            <pre className="toolchain-diagnostics">{diagnostics}</pre>
          </details>
        </div>
      )}
    </Card>
  );
}
