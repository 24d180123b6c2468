import { ArrowRight, Check, Copy, ExternalLink, Package, RefreshCw } from "lucide-react";
import { useEffect, useState, type MouseEvent } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import type { ToolchainStatus, ToolKindName, ToolStatusEntry } from "../../lib/types";
import { runDetached } from "../class-names";
import { ActionButton, Card, InlineAlert, StatusTag } from "..";
import {
  canResetToAuto,
  firstFailingTool,
  pickRecoveryIssue,
  TOOL_KIND_LABELS,
  TOOL_KINDS,
  toolchainErrorText,
  toolchainStateLabel,
  toolSourceLabel,
  type StateLabel,
} from "./model";

// The card that shows whether Node.js, npm and the adapter are usable and offers the ways to
// repair them. It runs no toolchain command itself: its host owns the status and every action.

export { toolchainErrorText, toolchainStateLabel };

export const NODE_DOWNLOAD_URL = "https://nodejs.org/zh-cn/download";
export const ADAPTER_PACKAGE_URL = "https://www.npmjs.com/package/@halvex/adapter";

const COPIED_MARK_MS = 1500;

export interface ToolSelection {
  kind: ToolKindName;
}

export interface RuntimeEnvironmentCardProps {
  status: ToolchainStatus | null;
  checking: boolean;
  error: string | null;
  onRefresh: () => void;
  onReset: () => void;
  onSelect: (selection: ToolSelection) => void;
}

function writeClipboard(text: string): Promise<void> {
  // Without a secure context there is no clipboard object: that is a failed copy too.
  return Promise.resolve().then(() => navigator.clipboard.writeText(text));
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

function resetLabel(status: ToolchainStatus): string {
  return status.state === "store_invalid" ? "重建配置并检测" : "改用自动检测";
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

interface StatusActionsProps {
  status: ToolchainStatus;
  checking: boolean;
  onReset: () => void;
  onSelect: (selection: ToolSelection) => void;
}

function ToolchainRecovery({ status, checking, onReset, onSelect }: StatusActionsProps) {
  const { state } = status;
  if (state === "ready" || state === "checking") {
    return null;
  }
  const { label } = toolchainStateLabel(state);
  if (state === "adapter_missing" || state === "adapter_incompatible") {
    return (
      <InlineAlert tone="info" title={label}>
        请点击下方任一工具卡的“连接”，再确认{state === "adapter_missing" ? "安装" : "升级"}
        接入组件。Halvex 将使用兼容版本，完成后连接该工具。
      </InlineAlert>
    );
  }

  const failing = firstFailingTool(status);
  const storeInvalid = state === "store_invalid";
  const offersSelection = failing !== null && failing !== "adapter" && !storeInvalid;
  const offersReset = canResetToAuto(status);
  let problem = "运行环境尚未通过检查，请查看详情并重新检测。";
  if (storeInvalid) {
    problem = "保存的环境配置无法读取，需要重建配置后重新检测。";
  } else {
    const issue = pickRecoveryIssue(status, failing);
    if (issue !== null) {
      problem = issue.message;
    }
  }

  return (
    <InlineAlert tone="danger" title={label}>
      <span>{problem}</span>
      <span>完成修复后才能连接外部工具。</span>
      <NodeSetupGuide state={state} />
      {state === "permission_denied" && (
        <span>
          请检查文件是否允许当前用户执行；若由版本管理器安装，优先通过原管理器修复，或选择其他可运行文件。
        </span>
      )}
      {state === "ambiguous" && (
        <span>请在下方选择要使用的运行环境文件，候选信息可在详情中查看。</span>
      )}
      {(offersSelection || offersReset) && (
        <span className="toolchain-recovery">
          {offersSelection && failing !== null && (
            <ActionButton busy={checking} onClick={() => onSelect({ kind: failing })}>
              {state === "invalid_override" ? "重新选择" : "已安装，选择"}{" "}
              {TOOL_KIND_LABELS[failing]} 文件
            </ActionButton>
          )}
          {offersReset && (
            <ActionButton busy={checking} onClick={onReset}>
              {resetLabel(status)}
            </ActionButton>
          )}
        </span>
      )}
      {offersSelection && (
        <span>
          请选择文件而非文件夹：Node.js 选择 node（Windows 为 node.exe）；npm 选择 npm、npm.cmd 或
          npm-cli.js。文件通常位于 Node.js 安装目录或版本管理器目录。
        </span>
      )}
      {offersReset && (
        <span>
          {storeInvalid
            ? "重建前保留原配置；点击后将清除手动路径并重新发现运行环境。"
            : "改用自动检测会清除全部手动指定路径；重新检测则保留这些路径。"}
        </span>
      )}
    </InlineAlert>
  );
}

function ToolchainDetailPanel({ status, checking, onReset, onSelect }: StatusActionsProps) {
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
            <ActionButton tone="ghost" onClick={onReset}>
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

const GUIDE_SUMMARIES: Readonly<Record<string, string>> = {
  node_missing: "查看 Node.js 安装指引",
  node_incompatible: "查看 Node.js 升级指引",
  npm_missing: "查看 npm 修复步骤",
};

function NodeSetupGuide({ state }: { state: string }) {
  const [error, setError] = useState<string | null>(null);
  if (!Object.hasOwn(GUIDE_SUMMARIES, state)) {
    return null;
  }
  const openDownloadPage = () => {
    setError(null);
    DesktopApi.openExternal(NODE_DOWNLOAD_URL).catch(() =>
      setError(`无法打开浏览器，请复制 ${NODE_DOWNLOAD_URL} 到浏览器访问。`),
    );
  };
  return (
    <details className="toolchain-guide">
      <summary>{GUIDE_SUMMARIES[state]}</summary>
      <ol>
        <li>
          从 Node.js 官方下载页面获取当前系统的安装包，选择 20 或更高版本，并安装配套 npm。
          <ActionButton tone="ghost" onClick={openDownloadPage}>
            打开官方下载页面
          </ActionButton>
        </li>
        <li>如果使用版本管理器，请通过原管理器安装或切换 Node.js，确保配套 npm 可用。</li>
        <li>安装或修复完成后，回到这里点击“重新检测”。</li>
      </ol>
      {error !== null && <span role="alert">{error}</span>}
    </details>
  );
}

function AdapterIntro() {
  const [failed, setFailed] = useState(false);
  // The link keeps its address for the keyboard and the context menu; a click opens it once,
  // here, and cancels the default so the window-wide link handling does not open it again.
  const openPackagePage = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    runDetached(
      DesktopApi.openExternal(ADAPTER_PACKAGE_URL).then(
        () => setFailed(false),
        () => setFailed(true),
      ),
    );
  };
  return (
    <section className="adapter-intro" aria-label="接入原理">
      <div className="adapter-intro__heading">
        <h3>
          <Package size={16} aria-hidden="true" />
          接入是如何工作的？
        </h3>
        <a
          className="adapter-intro__package"
          href={ADAPTER_PACKAGE_URL}
          target="_blank"
          rel="noreferrer"
          aria-label="在浏览器查看 @halvex/adapter npm 程序包"
          onClick={openPackagePage}
        >
          <code>@halvex/adapter</code>
          <ExternalLink size={13} aria-hidden="true" />
        </a>
      </div>
      <p>
        Halvex 通过这个 npm 程序包配置客户端的 Hook（事件回调），将任务状态上报给本机 Halvex，再由
        Halvex 驱动状态灯。
      </p>
      <div className="adapter-intro__flow" role="list" aria-label="任务状态传递流程">
        {["AI 客户端", "接入组件", "本机 Halvex", "状态灯"].map((step, index) => (
          <span key={step} className="adapter-intro__step" role="listitem">
            {index > 0 && <ArrowRight size={13} aria-hidden="true" />}
            <span>{step}</span>
          </span>
        ))}
      </div>
      <p className="adapter-intro__requirement">
        运行需要 <strong>Node.js 20+ 和 npm</strong>
        ；首次连接且组件未就绪时，会提示你确认安装或升级兼容版本。
      </p>
      {failed && (
        <p className="adapter-intro__error" role="alert">
          无法打开浏览器，请复制此地址访问：{ADAPTER_PACKAGE_URL}
        </p>
      )}
    </section>
  );
}
