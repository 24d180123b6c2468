import { Check, Copy } from "lucide-react";
import { useEffect, useState } from "react";
import type { ToolchainStatus, ToolKindName, ToolStatusEntry } from "../../lib/types";
import { ActionButton } from "..";
import {
  canResetToAuto,
  resetLabel,
  TOOL_KIND_LABELS,
  TOOL_KINDS,
  toolSourceLabel,
  type StatusActionsProps,
} from "./model";

const COPIED_MARK_MS = 1500;

export function writeClipboard(text: string): Promise<void> {
  // Without a secure context there is no clipboard object: that is a failed copy too.
  return Promise.resolve().then(() => navigator.clipboard.writeText(text));
}

// The detail panel: summary, tools, mode and time, issues, and the advanced actions.
export function ToolchainDetailPanel({ status, checking, onReset, onSelect }: StatusActionsProps) {
  const issues = Array.isArray(status.issues) ? status.issues : [];
  return (
    <>
      <p className="toolchain-summary">{status.summary}</p>
      <ToolchainDetails status={status} />
      <p className="toolchain-mode">
        检测模式：{status.mode === "manual" ? "手动（存在覆盖项）" : "自动"} · 检测时间{" "}
        {status.checkedAt}
      </p>
      {issues.length > 0 && (
        <ul className="toolchain-issues">
          {issues.map((issue, index) => (
            <li key={index}>
              <code>{issue.code}</code>：{issue.message}
            </li>
          ))}
        </ul>
      )}
      {status.state !== "store_invalid" && (
        <>
          <p>高级操作：手动指定文件后立即验证。</p>
          <div className="toolchain-recovery">
            {TOOL_KINDS.map((kind) => (
              <ActionButton
                key={kind}
                tone="ghost"
                busy={checking}
                onClick={() => onSelect({ kind })}
              >
                选择 {TOOL_KIND_LABELS[kind]} 文件
              </ActionButton>
            ))}
          </div>
        </>
      )}
      {canResetToAuto(status) && (
        <>
          <p>此操作清除全部手动路径并重新检测。</p>
          <div className="toolchain-recovery">
            <ActionButton tone="ghost" busy={checking} onClick={onReset}>
              {resetLabel(status)}
            </ActionButton>
          </div>
        </>
      )}
    </>
  );
}

// The three tools with version, where they were found and their path.
export function ToolchainDetails({ status }: { status: ToolchainStatus }) {
  return (
    <ul className="toolchain-details" aria-label="运行环境详情">
      {TOOL_KINDS.map((kind) => (
        <ToolRow key={kind} kind={kind} entry={status[kind]} />
      ))}
    </ul>
  );
}

function ToolRow({
  kind,
  entry,
}: {
  kind: ToolKindName;
  entry: ToolStatusEntry | null | undefined;
}) {
  if (entry === null || entry === undefined) {
    return null;
  }
  const label = TOOL_KIND_LABELS[kind];
  const origin = entry.overridden ? " · 手动指定" : ` · ${toolSourceLabel(entry.source)}`;
  return (
    <li className="toolchain-tool">
      <span className="toolchain-tool__name">{label}</span>
      <span className="toolchain-tool__meta">
        {entry.version ? entry.version : "未检测到"}
        {origin}
      </span>
      {typeof entry.path === "string" && entry.path !== "" && (
        <span className="toolchain-tool__path">
          <code>{entry.path}</code>
          <CopyPathButton value={entry.path} label={label} />
        </span>
      )}
    </li>
  );
}

function CopyPathButton({ value, label }: { value: string; label: string }) {
  // Each successful copy gets a new number, so a second copy restarts the check mark's time.
  const [copied, setCopied] = useState(0);
  useEffect(() => {
    if (copied === 0) {
      return undefined;
    }
    const timer = setTimeout(() => setCopied(0), COPIED_MARK_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    writeClipboard(value).then(
      () => setCopied((count) => count + 1),
      () => {},
    );
  };
  const Icon = copied !== 0 ? Check : Copy;
  return (
    <button
      type="button"
      className="toolchain-copy"
      title="复制路径"
      aria-label={`复制 ${label} 路径`}
      onClick={copy}
    >
      <Icon size={13} aria-hidden="true" />
    </button>
  );
}
