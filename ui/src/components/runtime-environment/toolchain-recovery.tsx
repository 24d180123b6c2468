import { useState } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { ActionButton, InlineAlert } from "..";
import {
  canResetToAuto,
  firstFailingTool,
  NODE_DOWNLOAD_URL,
  pickRecoveryIssue,
  resetLabel,
  TOOL_KIND_LABELS,
  toolchainStateLabel,
  type StatusActionsProps,
} from "./model";

// What to do next for a status that is not ready: an info for a missing or incompatible adapter
// (the client cards install it), else the problem, the guide and the recovery buttons.
export function ToolchainRecovery({ status, checking, onReset, onSelect }: StatusActionsProps) {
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
    <InlineAlert tone="danger" title={label} blocks>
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
