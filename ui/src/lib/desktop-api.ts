import { getBridge, requireBridge } from "./bridge";
import {
  BUILTIN_THEME_NAMES,
  FALLBACK_CONFIG,
  FALLBACK_SNAPSHOT,
  FALLBACK_THEME,
  FALLBACK_TOOLCHAIN,
} from "./fallback-data";
import { toCamelKeys } from "./keys";
import { ownObject, parseJsonObject } from "./theme-document";
import type {
  AdapterUpdateInfo,
  AppConfig,
  AppStateSnapshot,
  BleDeviceInfo,
  ConfigPatch,
  ExportThemeResult,
  IntegrationStatus,
  ThemeMeta,
  ToolchainOverridesPatch,
  ToolchainStatus,
  ToolKindName,
  UpgradeAdapterResult,
} from "./types";

export { FALLBACK_CONFIG, FALLBACK_SNAPSHOT, FALLBACK_THEME, FALLBACK_TOOLCHAIN };

// Invokes a command on the host and converts the keys of its result. A rejection passes through
// unchanged; callers turn it into a NormalizedError.
export async function invokeCommand<T>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const result = await requireBridge().invoke(name, args);
  return toCamelKeys(result) as T;
}

// Without the host: `fallback` answers; with it: the command runs.
function invokeOr<T>(name: string, args: Record<string, unknown>, fallback: () => T): Promise<T> {
  if (getBridge() === undefined) {
    return Promise.resolve().then(fallback);
  }
  return invokeCommand<T>(name, args);
}

const POPUP_BLOCKED = "浏览器阻止了新窗口，请允许弹出窗口后重试";

function openInBrowserWindow(url: string): Promise<void> {
  // Not "noopener" in the features: the browser then returns null even when the window opened,
  // and a blocked pop-up could not be told apart. The link to the opener is cut by hand instead.
  const opened = window.open(url, "_blank");
  if (opened === null) {
    return Promise.reject(new Error(POPUP_BLOCKED));
  }
  opened.opener = null;
  return Promise.resolve();
}

function renamedFallbackTheme(name: string): string {
  return JSON.stringify({ ...FALLBACK_THEME, theme: { ...FALLBACK_THEME.theme, name } });
}

function nameOfThemeText(content: string): string {
  const theme = ownObject(parseJsonObject(content), "theme");
  if (theme === null) {
    throw new Error("主题内容缺少 theme");
  }
  return String(theme.name);
}

export const DesktopApi = {
  openExternal(url: string): Promise<void> {
    const bridge = getBridge();
    if (bridge === undefined) {
      return openInBrowserWindow(url);
    }
    return bridge.openUrl(url).then(() => undefined);
  },
  getAppState: () =>
    invokeOr<AppStateSnapshot>("get_app_state", {}, () => structuredClone(FALLBACK_SNAPSHOT)),
  getThemes: () =>
    invokeOr<ThemeMeta[]>("get_themes", {}, () =>
      BUILTIN_THEME_NAMES.map((name) => ({ name, builtin: true })),
    ),
  // Theme documents travel as JSON text; their snake_case keys are the format's own.
  getTheme: (name: string) =>
    invokeOr<string>("get_theme", { name }, () => renamedFallbackTheme(name)),
  setActiveTheme: (name: string) =>
    invokeOr<unknown>("set_active_theme", { name }, () => undefined),
  importTheme: (content: string) =>
    invokeOr<string>("import_theme", { content }, () => nameOfThemeText(content)),
  exportTheme: (name: string) =>
    invokeOr<ExportThemeResult>("export_theme", { name }, () => ({
      fileName: `${name}.halvex-theme.json`,
      status: "exported",
    })),
  deleteTheme: (name: string) => invokeOr<unknown>("delete_theme", { name }, () => ({ ok: true })),
  scanDevices: () => invokeOr<BleDeviceInfo[]>("scan_devices", {}, () => []),
  connectDevice: (address: string) => invokeCommand<unknown>("connect_device", { address }),
  disconnectDevice: () => invokeOr<unknown>("disconnect_device", {}, () => ({ ok: true })),
  forgetDevice: () => invokeOr<unknown>("forget_device", {}, () => ({ ok: true })),
  triggerState: (state: string) =>
    invokeOr<unknown>("trigger_state", { state, meta: null }, () => true),
  previewScene: (state: string, theme: string) =>
    invokeCommand<unknown>("preview_scene", { state, theme, content: null }),
  previewThemeDraft: (state: string, content: string) =>
    invokeOr<unknown>("preview_scene", { state, theme: null, content }, () => undefined),
  resetOutputs: () => invokeOr<unknown>("reset_outputs", {}, () => undefined),
  getConfig: () => invokeOr<AppConfig>("get_config", {}, () => ({ ...FALLBACK_CONFIG })),
  updateConfig: (patch: ConfigPatch) =>
    invokeOr<AppConfig>("update_config", { patch }, () => ({ ...FALLBACK_CONFIG, ...patch })),
  getIntegrationStatus: (tool: string) =>
    invokeOr<IntegrationStatus>("get_integration_status", { tool }, () => ({
      connected: false,
      managedCount: 0,
      path: "",
    })),
  installIntegration: (tool: string) => invokeCommand<unknown>("install_integration", { tool }),
  uninstallIntegration: (tool: string) => invokeCommand<unknown>("uninstall_integration", { tool }),
  getToolchainStatus: (force = false) =>
    invokeOr<ToolchainStatus>("get_toolchain_status", { force }, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  setToolchainOverrides: (patch: ToolchainOverridesPatch) =>
    invokeOr<ToolchainStatus>("set_toolchain_overrides", { patch }, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  resetToolchainOverrides: () =>
    invokeOr<ToolchainStatus>("reset_toolchain_overrides", {}, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  selectExecutable: (kind: ToolKindName) =>
    invokeOr<ToolchainStatus>("select_executable", { kind }, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  checkAdapterUpdate: () =>
    invokeOr<AdapterUpdateInfo>("check_adapter_update", {}, () => ({
      compatible: true,
      currentVersion: "0.1.1",
      targetVersion: "0.1.1",
      updateAvailable: false,
    })),
  // The release check's two commands answer as the release service wrote them: the record keeps
  // its snake_case keys (`tag_name`, `_asset_suffix`), so no key conversion. They always invoke.
  fetchLatestRelease: (): Promise<unknown> => requireBridge().invoke("fetch_latest_release", {}),
  resolveUpdateDownloadUrl: (downloadUrl: string): Promise<unknown> =>
    Promise.resolve().then(() =>
      requireBridge().invoke("resolve_update_download_url", { downloadUrl }),
    ),
  upgradeAdapter: (targetVersion: string) =>
    invokeOr<UpgradeAdapterResult>("upgrade_adapter", { targetVersion }, () => ({
      doctor: {},
      toolchain: structuredClone(FALLBACK_TOOLCHAIN),
    })),
};

export type DesktopApiType = typeof DesktopApi;

// The restart of the error page; the host restarts the whole process.
export function relaunchApp(): Promise<unknown> {
  return Promise.resolve().then(() => requireBridge().relaunch());
}
