import { RefreshCw } from "lucide-react";
import { ActionButton } from "../../components";
import { canResetToAuto } from "../../components/runtime-environment/model";
import { ToolchainDetails } from "../../components/runtime-environment/toolchain-details";
import type { ToolchainStatus } from "../../lib/types";
import { AdapterUpdatePanel } from "./adapter-update-panel";

export interface RuntimeDetailsProps {
  toolchain: ToolchainStatus | null;
  // A check or a reset of this page runs.
  busy: boolean;
  onRedetect: () => void;
  onRestoreAuto: () => void;
  onUpgraded: (status: ToolchainStatus) => void;
}

// "运行环境详情与操作": the last status with its tools, a forced check, the way back to automatic
// detection, and the adapter's update while the adapter is usable.
export function RuntimeDetails({ toolchain, busy, ...actions }: RuntimeDetailsProps) {
  const adapter = toolchain?.adapter ?? null;
  return (
    <details className="settings-advanced">
      <summary>运行环境详情与操作</summary>
      <div className="settings-toolchain">
        {toolchain === null ? (
          <p>暂无检测结果；打开「接入外部工具」页会自动检测。</p>
        ) : (
          <>
            <p className="toolchain-summary">{toolchain.summary}</p>
            <ToolchainDetails status={toolchain} />
            <p className="toolchain-mode">
              检测模式：{toolchain.mode === "manual" ? "手动（存在覆盖项）" : "自动"}· 检测时间{" "}
              {toolchain.checkedAt}
            </p>
            <div className="toolchain-recovery">
              <ActionButton busy={busy} onClick={actions.onRedetect}>
                <RefreshCw size={14} aria-hidden="true" />
                重新检测
              </ActionButton>
              {canResetToAuto(toolchain) && (
                <ActionButton tone="ghost" busy={busy} onClick={actions.onRestoreAuto}>
                  恢复自动检测
                </ActionButton>
              )}
            </div>
            {adapter !== null && adapter.state === "ready" && (
              <AdapterUpdatePanel
                key={adapter.version ?? ""}
                toolchainBusy={busy}
                onUpgraded={actions.onUpgraded}
              />
            )}
          </>
        )}
      </div>
    </details>
  );
}
