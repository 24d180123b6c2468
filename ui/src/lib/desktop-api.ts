import { getBridge, requireBridge } from "./bridge";
import {
  BUILTIN_THEME_NAMES,
  FALLBACK_CONFIG,
  FALLBACK_SNAPSHOT,
  FALLBACK_THEME,
  FALLBACK_TOOLCHAIN,
} from "./fallback-data";
import { toCamelKeys } from "./keys";
import {
  adapterUpdate,
  anything,
  appConfig,
  appStateSnapshot,
  deviceList,
  exportResult,
  themeList,
  themeText,
  toolchainStatus,
  upgradeResult,
  type Guard,
} from "./payloads";
import { ownObject, parseJsonObject } from "./theme-document";
import type {
  ConfigPatch,
  ExportThemeResult,
  IntegrationStatus,
  ToolchainOverridesPatch,
  ToolKindName,
} from "./types";

export { FALLBACK_CONFIG, FALLBACK_SNAPSHOT, FALLBACK_THEME, FALLBACK_TOOLCHAIN };

// Invokes a command on the host, converts the keys of its result and checks it: a result of
// another shape rejects with a PayloadError (code "INTERNAL" once normalised). A rejection passes
// through unchanged; callers turn it into a NormalizedError.
export async function invokeCommand<T>(
  name: string,
  args: Record<string, unknown>,
  guard: Guard<T>,
): Promise<T> {
  const result = await requireBridge().invoke(name, args);
  return guard(toCamelKeys(result), name);
}

// Without the host: `fallback` answers; with it: the command runs.
function invokeOr<T>(
  name: string,
  args: Record<string, unknown>,
  guard: Guard<T>,
  fallback: () => T,
): Promise<T> {
  if (getBridge() === undefined) {
    return Promise.resolve().then(fallback);
  }
  return invokeCommand(name, args, guard);
}

// The adapter's report for one client passes through; its readers check what they show.
const integrationStatus = anything as Guard<IntegrationStatus>;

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
    invokeOr("get_app_state", {}, appStateSnapshot, () => structuredClone(FALLBACK_SNAPSHOT)),
  getThemes: () =>
    invokeOr("get_themes", {}, themeList, () =>
      BUILTIN_THEME_NAMES.map((name) => ({ name, builtin: true })),
    ),
  // Theme documents travel as JSON text; their snake_case keys are the format's own.
  getTheme: (name: string) =>
    invokeOr("get_theme", { name }, themeText, () => renamedFallbackTheme(name)),
  setActiveTheme: (name: string) =>
    invokeOr("set_active_theme", { name }, anything, () => undefined),
  importTheme: (content: string) =>
    invokeOr("import_theme", { content }, themeText, () => nameOfThemeText(content)),
  exportTheme: (name: string) =>
    invokeOr<ExportThemeResult>("export_theme", { name }, exportResult, () => ({
      fileName: `${name}.halvex-theme.json`,
      status: "exported",
    })),
  deleteTheme: (name: string) => invokeOr("delete_theme", { name }, anything, () => ({ ok: true })),
  scanDevices: () => invokeOr("scan_devices", {}, deviceList, () => []),
  connectDevice: (address: string) => invokeCommand("connect_device", { address }, anything),
  disconnectDevice: () => invokeOr("disconnect_device", {}, anything, () => ({ ok: true })),
  forgetDevice: () => invokeOr("forget_device", {}, anything, () => ({ ok: true })),
  triggerState: (state: string) =>
    invokeOr("trigger_state", { state, meta: null }, anything, () => true),
  previewScene: (state: string, theme: string) =>
    invokeCommand("preview_scene", { state, theme, content: null }, anything),
  previewThemeDraft: (state: string, content: string) =>
    invokeOr("preview_scene", { state, theme: null, content }, anything, () => undefined),
  resetOutputs: () => invokeOr("reset_outputs", {}, anything, () => undefined),
  getConfig: () => invokeOr("get_config", {}, appConfig, () => ({ ...FALLBACK_CONFIG })),
  updateConfig: (patch: ConfigPatch) =>
    invokeOr("update_config", { patch }, appConfig, () => ({ ...FALLBACK_CONFIG, ...patch })),
  getIntegrationStatus: (tool: string) =>
    invokeOr("get_integration_status", { tool }, integrationStatus, () => ({
      connected: false,
      managedCount: 0,
      path: "",
    })),
  installIntegration: (tool: string) => invokeCommand("install_integration", { tool }, anything),
  uninstallIntegration: (tool: string) =>
    invokeCommand("uninstall_integration", { tool }, anything),
  getToolchainStatus: (force = false) =>
    invokeOr("get_toolchain_status", { force }, toolchainStatus, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  setToolchainOverrides: (patch: ToolchainOverridesPatch) =>
    invokeOr("set_toolchain_overrides", { patch }, toolchainStatus, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  resetToolchainOverrides: () =>
    invokeOr("reset_toolchain_overrides", {}, toolchainStatus, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  selectExecutable: (kind: ToolKindName) =>
    invokeOr("select_executable", { kind }, toolchainStatus, () =>
      structuredClone(FALLBACK_TOOLCHAIN),
    ),
  checkAdapterUpdate: () =>
    invokeOr("check_adapter_update", {}, adapterUpdate, () => ({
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
    invokeOr("upgrade_adapter", { targetVersion }, upgradeResult, () => ({
      doctor: {},
      toolchain: structuredClone(FALLBACK_TOOLCHAIN),
    })),
};

export type DesktopApiType = typeof DesktopApi;

// The restart of the error page; the host restarts the whole process.
export function relaunchApp(): Promise<unknown> {
  return Promise.resolve().then(() => requireBridge().relaunch());
}
