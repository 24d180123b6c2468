import {
  BookOpen,
  ChevronRight,
  Download,
  ExternalLink,
  Monitor,
  Moon,
  Palette,
  RefreshCw,
  Sun,
  SunMoon,
  Volume2,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { DesktopApi } from "../../lib/desktop-api";
import { normalizeError } from "../../lib/errors";
import { useAppState } from "../../lib/store";
import type {
  AdapterUpdateInfo,
  BadgeOrientation,
  ThemeMode,
  ToolchainStatus,
} from "../../lib/types";
import { mergeClassNames, runDetached } from "../../components/class-names";
import { ActionButton, Card, PageHeader, StatusTag } from "../../components";
import { themeLabel } from "../../components/labels";
import { checkForUpdate, resolveUpdateUrl, type UpdateInfo } from "../../lib/update-check";
import { canResetToAuto } from "../../components/runtime-environment/model";
import {
  ToolchainDetails,
  toolchainStateLabel,
} from "../../components/runtime-environment/runtime-environment-card";
import { parseThemeDocument } from "../../lib/theme-document";
import { themeSwatches, type ThemeSummary } from "./theme-swatches";

// The settings screen: appearance, lamp orientation and the active theme under "显示"; start at
// login, the application update, the runtime environment and the API documentation under "系统".
// Every change is saved at once. The token and the port are neither shown nor sent: a save
// carries exactly one of themeMode, badgeOrientation and autostart.

interface AppearanceOption {
  value: ThemeMode;
  icon: LucideIcon;
  label: string;
  description: string;
}

export const APPEARANCE_OPTIONS: readonly AppearanceOption[] = [
  { value: "light", icon: Sun, label: "亮色", description: "明亮底色，适合白天环境" },
  { value: "dark", icon: Moon, label: "暗色", description: "OLED 深色，弱光下更护眼" },
  { value: "system", icon: SunMoon, label: "跟随系统", description: "自动匹配操作系统外观" },
];

const ORIENTATIONS: ReadonlyArray<{ value: BadgeOrientation; label: string }> = [
  { value: "horizontal", label: "横排" },
  { value: "vertical", label: "纵向" },
];

type BusyKey = "themeMode" | "orientation" | "autostart";
type SettingPatch =
  { themeMode: ThemeMode } | { badgeOrientation: BadgeOrientation } | { autostart: boolean };

function docsAddress(port: unknown): string | null {
  return typeof port === "number" && Number.isInteger(port) && port > 0 && port < 65536
    ? `http://127.0.0.1:${port}/docs/`
    : null;
}

export function SettingsPage() {
  const { snapshot, config, patchConfig, notify } = useAppState();
  const [busyKey, setBusyKey] = useState<BusyKey | null>(null);
  const [openingDocs, setOpeningDocs] = useState(false);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [checkingUpdate, setCheckingUpdate] = useState(false);
  const [openingDownload, setOpeningDownload] = useState(false);
  const [themeSummary, setThemeSummary] = useState<ThemeSummary | null>(null);
  const [toolchain, setToolchain] = useState<ToolchainStatus | null>(null);
  const [toolchainBusy, setToolchainBusy] = useState(false);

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

  const save = async (key: BusyKey, patch: SettingPatch) => {
    setBusyKey(key);
    try {
      await patchConfig(patch);
      notify({ tone: "success", title: "设置已保存" });
    } catch (failure) {
      notify({
        tone: "error",
        title: "保存失败，已恢复原值",
        message: normalizeError(failure).message,
      });
    } finally {
      setBusyKey(null);
    }
  };

  const runningVersion = snapshot?.service.version;
  const checkUpdate = async () => {
    if (runningVersion === undefined) {
      return;
    }
    setCheckingUpdate(true);
    try {
      const info = await checkForUpdate(runningVersion, true);
      setUpdateInfo(info);
      if (!info.updateAvailable) {
        notify({ tone: "success", title: "Halvex 已是最新版本" });
      }
    } catch (failure) {
      // The host's own refusal says nothing useful here; an error of the check itself does.
      const message = failure instanceof Error ? failure.message : "请稍后重试";
      notify({ tone: "info", title: "暂时无法检查更新", message });
    } finally {
      setCheckingUpdate(false);
    }
  };

  const openDownload = async (info: UpdateInfo) => {
    setOpeningDownload(true);
    try {
      await DesktopApi.openExternal(await resolveUpdateUrl(info));
    } catch (failure) {
      notify({
        tone: "error",
        title: "无法打开下载地址",
        message: normalizeError(failure).message,
      });
    } finally {
      setOpeningDownload(false);
    }
  };

  const docs = snapshot === null ? null : docsAddress(snapshot.service.port);
  const openDocs = async (address: string) => {
    setOpeningDocs(true);
    try {
      await DesktopApi.openExternal(address);
    } catch (failure) {
      notify({
        tone: "error",
        title: "无法打开 API 文档",
        message: normalizeError(failure).message,
      });
    } finally {
      setOpeningDocs(false);
    }
  };

  const redetect = async () => {
    setToolchainBusy(true);
    try {
      setToolchain(await DesktopApi.getToolchainStatus(true));
    } catch (failure) {
      notify({
        tone: "error",
        title: "无法获取运行环境状态",
        message: normalizeError(failure).message,
      });
    } finally {
      setToolchainBusy(false);
    }
  };

  const restoreAuto = async () => {
    setToolchainBusy(true);
    try {
      setToolchain(await DesktopApi.resetToolchainOverrides());
      notify({ tone: "success", title: "已恢复自动检测" });
    } catch (failure) {
      notify({
        tone: "error",
        title: "恢复自动检测失败",
        message: normalizeError(failure).message,
      });
    } finally {
      setToolchainBusy(false);
    }
  };

  const updateDescription =
    updateInfo?.updateAvailable === true
      ? `当前 ${updateInfo.currentVersion}，可更新至 ${updateInfo.latestVersion}`
      : `当前版本 ${runningVersion ?? "—"}；网络异常不影响使用`;
  const toolchainTag =
    toolchain !== null
      ? toolchainStateLabel(toolchain.state)
      : { label: "检查中", tone: "neutral" as const };
  const adapter = toolchain?.adapter ?? null;

  return (
    <div className="page-stack page-stack--narrow">
      <PageHeader title="设置" description="管理智能体状态上报、灯效规则与外观偏好" />

      <section aria-labelledby="appearance-settings">
        <h2 className="section-title" id="appearance-settings">
          显示
        </h2>
        <Card className="settings-card">
          <SettingRow
            icon={SunMoon}
            title="外观模式"
            description="界面亮暗主题：亮色 / 暗色 / 跟随系统"
            stacked
          >
            <fieldset className="mode-options mode-options--tri" aria-label="外观模式">
              {APPEARANCE_OPTIONS.map(({ value, icon: Icon, label, description }) => {
                const active = config.themeMode === value;
                return (
                  <button
                    key={value}
                    type="button"
                    className={mergeClassNames(
                      "mode-option mode-option--appearance",
                      active && "mode-option--active",
                    )}
                    aria-pressed={active}
                    disabled={busyKey === "themeMode"}
                    onClick={() => runDetached(save("themeMode", { themeMode: value }))}
                  >
                    <Icon size={17} className="mode-option__icon" aria-hidden="true" />
                    <span className="mode-option__indicator" aria-hidden="true" />
                    <span className="mode-option__body">
                      <span className="mode-option__name">{label}</span>
                      <span className="mode-option__desc">{description}</span>
                    </span>
                  </button>
                );
              })}
            </fieldset>
          </SettingRow>
          <SettingRow icon={Monitor} title="灯组朝向" description="状态总览中红绿灯的排列方向">
            <fieldset className="segmented-control" aria-label="灯组朝向">
              {ORIENTATIONS.map(({ value, label }) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={config.badgeOrientation === value}
                  onClick={() => runDetached(save("orientation", { badgeOrientation: value }))}
                >
                  {label}
                </button>
              ))}
            </fieldset>
          </SettingRow>
          <SettingRow icon={Palette} title="当前主题" description="当前灯效与提示音方案，点击更换">
            <Link to="/themes" className="setting-link setting-theme">
              {themeSummary !== null && (
                <span className="setting-theme__dots" aria-hidden="true">
                  {themeSummary.swatches.map((swatch) => (
                    <span key={swatch.key} style={{ backgroundColor: swatch.colour }} />
                  ))}
                </span>
              )}
              <span className="setting-theme__name">
                {themeLabel(snapshot?.activeTheme ?? config.activeTheme)}
              </span>
              {themeSummary?.hasSound === true && (
                <span className="setting-theme__sound">
                  <Volume2 size={12} aria-hidden="true" />
                  提示音
                </span>
              )}
              <ChevronRight size={14} aria-hidden="true" />
            </Link>
          </SettingRow>
        </Card>
      </section>

      <section aria-labelledby="system-settings">
        <h2 className="section-title" id="system-settings">
          系统
        </h2>
        <Card className="settings-card">
          <SettingRow icon={Monitor} title="开机自启" description="登录系统后自动启动 Halvex">
            <button
              type="button"
              role="switch"
              className="switch"
              aria-checked={config.autostart}
              aria-label="开机自启"
              disabled={busyKey === "autostart"}
              onClick={() => runDetached(save("autostart", { autostart: !config.autostart }))}
            >
              <span />
            </button>
          </SettingRow>
          <SettingRow icon={Download} title="应用更新" description={updateDescription}>
            <ActionButton
              busy={checkingUpdate}
              disabled={runningVersion === undefined || openingDownload}
              onClick={() => runDetached(checkUpdate())}
            >
              检查更新
            </ActionButton>
            {updateInfo?.updateAvailable === true && (
              <ActionButton
                tone="primary"
                busy={openingDownload}
                disabled={checkingUpdate}
                onClick={() => runDetached(openDownload(updateInfo))}
              >
                下载 {updateInfo.latestVersion}
              </ActionButton>
            )}
          </SettingRow>
          <SettingRow
            icon={Monitor}
            title="外部运行环境"
            description="接入工具依赖的 Node.js / npm / Adapter 运行环境"
          >
            <StatusTag tone={toolchainTag.tone}>{toolchainTag.label}</StatusTag>
          </SettingRow>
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
                    检测模式：{toolchain.mode === "manual" ? "手动（存在覆盖项）" : "自动"}·
                    检测时间 {toolchain.checkedAt}
                  </p>
                  <div className="toolchain-recovery">
                    <ActionButton busy={toolchainBusy} onClick={() => runDetached(redetect())}>
                      <RefreshCw size={14} aria-hidden="true" />
                      重新检测
                    </ActionButton>
                    {canResetToAuto(toolchain) && (
                      <ActionButton
                        tone="ghost"
                        busy={toolchainBusy}
                        onClick={() => runDetached(restoreAuto())}
                      >
                        恢复自动检测
                      </ActionButton>
                    )}
                  </div>
                  {adapter !== null && adapter.state === "ready" && (
                    <AdapterUpdatePanel
                      key={adapter.version ?? ""}
                      toolchainBusy={toolchainBusy}
                      onUpgraded={setToolchain}
                    />
                  )}
                </>
              )}
            </div>
          </details>
          <SettingRow
            icon={BookOpen}
            title="API 接口文档"
            description="在浏览器中查看本机 Hook API，用于自定义接入与调试"
          >
            <ActionButton
              disabled={docs === null || openingDocs}
              onClick={() => {
                if (docs !== null) {
                  runDetached(openDocs(docs));
                }
              }}
            >
              {openingDocs ? (
                "正在打开…"
              ) : (
                <>
                  打开文档
                  <ExternalLink size={15} aria-hidden="true" />
                </>
              )}
            </ActionButton>
          </SettingRow>
        </Card>
      </section>

      <p className="settings-note">所有设置即时生效并自动保存</p>
    </div>
  );
}

interface SettingRowProps {
  icon: LucideIcon;
  title: string;
  description?: string;
  stacked?: boolean;
  children: ReactNode;
}

function SettingRow({
  icon: Icon,
  title,
  description,
  stacked = false,
  children,
}: SettingRowProps) {
  const heading = (
    <>
      <div className="setting-row__icon">
        <Icon size={18} aria-hidden="true" />
      </div>
      <div className="setting-row__copy">
        <strong>{title}</strong>
        {description !== undefined && <span>{description}</span>}
      </div>
    </>
  );
  return (
    <div className={mergeClassNames("setting-row", stacked && "setting-row--stacked")}>
      {stacked ? <div className="setting-row__head">{heading}</div> : heading}
      <div className="setting-row__control">{children}</div>
    </div>
  );
}

interface AdapterUpdatePanelProps {
  toolchainBusy: boolean;
  onUpgraded: (status: ToolchainStatus) => void;
}

// Checks the registry for a newer compatible adapter only when asked. Keyed by the installed
// adapter's version by its host, so an upgrade that changes the version starts it afresh.
function AdapterUpdatePanel({ toolchainBusy, onUpgraded }: AdapterUpdatePanelProps) {
  const { notify } = useAppState();
  const [result, setResult] = useState<AdapterUpdateInfo | null>(null);
  const [busy, setBusy] = useState(false);

  const check = async () => {
    setBusy(true);
    try {
      const checked = await DesktopApi.checkAdapterUpdate();
      setResult(checked);
      if (!checked.updateAvailable) {
        notify({ tone: "success", title: "Adapter 已是最新兼容版本" });
      }
    } catch (failure) {
      notify({
        tone: "error",
        title: "检查 Adapter 更新失败",
        message: normalizeError(failure).message,
      });
    } finally {
      setBusy(false);
    }
  };

  const upgrade = async (target: string) => {
    setBusy(true);
    try {
      const upgraded = await DesktopApi.upgradeAdapter(target);
      onUpgraded(upgraded.toolchain);
      setResult({
        compatible: true,
        currentVersion: target,
        targetVersion: target,
        updateAvailable: false,
      });
      notify({
        tone: "success",
        title: `Adapter 已升级至 ${target}`,
        message: "运行环境与 Adapter 诊断已通过",
      });
    } catch (failure) {
      notify({
        tone: "error",
        title: "Adapter 升级失败",
        message: normalizeError(failure).message,
      });
    } finally {
      setBusy(false);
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
        <ActionButton busy={busy} disabled={toolchainBusy} onClick={() => runDetached(check())}>
          检查更新
        </ActionButton>
        {result?.updateAvailable === true && (
          <ActionButton
            tone="primary"
            busy={busy}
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

export { SettingsPage as Component };
