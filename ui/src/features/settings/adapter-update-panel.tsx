import { useState } from "react";
import { ActionButton, runDetached } from "../../components";
import { DesktopApi } from "../../lib/desktop-api";
import type { AdapterUpdateInfo, ToolchainStatus } from "../../lib/types";
import { useAction } from "../../lib/use-action";

export interface AdapterUpdatePanelProps {
  toolchainBusy: boolean;
  onUpgraded: (status: ToolchainStatus) => void;
}

// Checks the registry for a newer compatible adapter only when asked. Keyed by the installed
// adapter's version by its host, so an upgrade that changes the version starts it afresh.
export function AdapterUpdatePanel({ toolchainBusy, onUpgraded }: AdapterUpdatePanelProps) {
  const [result, setResult] = useState<AdapterUpdateInfo | null>(null);
  const action = useAction();

  const check = async () => {
    const checked = await action.run("check", () => DesktopApi.checkAdapterUpdate(), {
      success: (info) =>
        info.updateAvailable ? null : { tone: "success", title: "Adapter 已是最新兼容版本" },
      failure: "检查 Adapter 更新失败",
    });
    if (checked.ok) {
      setResult(checked.value);
    }
  };

  const upgrade = async (target: string) => {
    const upgraded = await action.run("upgrade", () => DesktopApi.upgradeAdapter(target), {
      success: {
        tone: "success",
        title: `Adapter 已升级至 ${target}`,
        message: "运行环境与 Adapter 诊断已通过",
      },
      failure: "Adapter 升级失败",
    });
    if (upgraded.ok) {
      onUpgraded(upgraded.value.toolchain);
      setResult({
        compatible: true,
        currentVersion: target,
        targetVersion: target,
        updateAvailable: false,
      });
    }
  };

  let line = "仅在你主动检查时访问 npm registry，不会自动升级。";
  if (result !== null) {
    line = result.updateAvailable
      ? `当前 ${result.currentVersion}，可升级至兼容版本 ${result.targetVersion}`
      : `当前 ${result.currentVersion}，已是最新兼容版本`;
  }
  return (
    <div className="adapter-update-panel">
      <div>
        <strong>Adapter 更新</strong>
        <p aria-live="polite">{line}</p>
      </div>
      <div className="toolchain-recovery">
        <ActionButton
          busy={action.busy}
          disabled={toolchainBusy}
          onClick={() => runDetached(check())}
        >
          检查更新
        </ActionButton>
        {result?.updateAvailable === true && (
          <ActionButton
            tone="primary"
            busy={action.busy}
            disabled={toolchainBusy}
            onClick={() => runDetached(upgrade(result.targetVersion))}
          >
            升级至 {result.targetVersion}
          </ActionButton>
        )}
      </div>
    </div>
  );
}
