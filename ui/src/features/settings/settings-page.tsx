import { useEffect, useState } from "react";
import { PageHeader, runDetached } from "../../components";
import { DesktopApi } from "../../lib/desktop-api";
import { useAppRecords } from "../../lib/store";
import { parseThemeDocument } from "../../lib/theme-document";
import type { ToolchainStatus } from "../../lib/types";
import { useAction } from "../../lib/use-action";
import { DisplaySection, type SettingKey, type SettingPatch } from "./display-section";
import { SystemSection } from "./system-section";
import { themeSwatches, type ThemeSummary } from "./theme-swatches";

// The settings screen: appearance, lamp orientation and the active theme under "显示"; start at
// login, the application update, the runtime environment and the API documentation under "系统".
// Every change is saved at once. The token and the port are neither shown nor sent: a save
// carries exactly one of themeMode, badgeOrientation and autostart.
export function SettingsPage() {
  const { snapshot, config, patchConfig } = useAppRecords();
  const [themeSummary, setThemeSummary] = useState<ThemeSummary | null>(null);
  const [toolchain, setToolchain] = useState<ToolchainStatus | null>(null);
  // A second change started meanwhile takes the mark over; the first to end clears it.
  const saving = useAction("any");
  const toolchainAction = useAction("any");

  // Once per visit, before the configuration is known too; a failure leaves no status.
  useEffect(() => {
    let left = false;
    DesktopApi.getToolchainStatus(false).then(
      (status) => {
        if (!left) {
          setToolchain(status);
        }
      },
      () => {},
    );
    return () => {
      left = true;
    };
  }, []);

  const activeThemeName = config?.activeTheme ?? "";
  useEffect(() => {
    if (activeThemeName === "") {
      return undefined;
    }
    // An answer for a name that is no longer the active one, or after leaving, is dropped.
    let stale = false;
    DesktopApi.getTheme(activeThemeName)
      .then((text) => themeSwatches(parseThemeDocument(text)))
      .then(
        (summary) => {
          if (!stale) {
            setThemeSummary(summary);
          }
        },
        () => {
          if (!stale) {
            setThemeSummary(null);
          }
        },
      );
    return () => {
      stale = true;
    };
  }, [activeThemeName]);

  if (config === null) {
    return null;
  }

  const save = (key: SettingKey, patch: SettingPatch) =>
    runDetached(
      saving.run(key, () => patchConfig(patch), {
        success: { tone: "success", title: "设置已保存" },
        failure: "保存失败，已恢复原值",
      }),
    );

  const redetect = async () => {
    const result = await toolchainAction.run("check", () => DesktopApi.getToolchainStatus(true), {
      failure: "无法获取运行环境状态",
    });
    if (result.ok) {
      setToolchain(result.value);
    }
  };

  const restoreAuto = async () => {
    const result = await toolchainAction.run("reset", () => DesktopApi.resetToolchainOverrides(), {
      success: { tone: "success", title: "已恢复自动检测" },
      failure: "恢复自动检测失败",
    });
    if (result.ok) {
      setToolchain(result.value);
    }
  };

  return (
    <div className="page-stack page-stack--narrow">
      <PageHeader title="设置" description="管理智能体状态上报、灯效规则与外观偏好" />
      <DisplaySection
        config={config}
        busyKey={saving.busyKey}
        onSave={save}
        activeTheme={snapshot?.activeTheme ?? config.activeTheme}
        themeSummary={themeSummary}
      />
      <SystemSection
        config={config}
        busyKey={saving.busyKey}
        onSave={save}
        runningVersion={snapshot?.service.version}
        port={snapshot?.service.port}
        runtime={{
          toolchain,
          busy: toolchainAction.busy,
          onRedetect: () => runDetached(redetect()),
          onRestoreAuto: () => runDetached(restoreAuto()),
          onUpgraded: setToolchain,
        }}
      />
      <p className="settings-note">所有设置即时生效并自动保存</p>
    </div>
  );
}

export { SettingsPage as Component };
