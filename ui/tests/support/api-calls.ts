import type { DesktopApi } from "../../src/lib/desktop-api";

// Every DesktopApi method that reaches the host's commands, with the command it invokes and the
// exact argument object the host reads. `raw` marks the two release-check commands, whose result
// passes through without key conversion.

export type Method = (api: typeof DesktopApi) => Promise<unknown>;

export interface ContractCase {
  method: string;
  call: Method;
  command: string;
  args: Record<string, unknown>;
  raw?: boolean;
}

// Method → command → the exact argument object the host reads.
export const CONTRACT: ContractCase[] = [
  { method: "getAppState", call: (a) => a.getAppState(), command: "get_app_state", args: {} },
  { method: "getThemes", call: (a) => a.getThemes(), command: "get_themes", args: {} },
  {
    method: "getTheme",
    call: (a) => a.getTheme("neon"),
    command: "get_theme",
    args: { name: "neon" },
  },
  {
    method: "setActiveTheme",
    call: (a) => a.setActiveTheme("neon"),
    command: "set_active_theme",
    args: { name: "neon" },
  },
  {
    method: "importTheme",
    call: (a) => a.importTheme(' {"a_b":1} '),
    command: "import_theme",
    args: { content: ' {"a_b":1} ' },
  },
  {
    method: "exportTheme",
    call: (a) => a.exportTheme("mine"),
    command: "export_theme",
    args: { name: "mine" },
  },
  {
    method: "deleteTheme",
    call: (a) => a.deleteTheme("mine"),
    command: "delete_theme",
    args: { name: "mine" },
  },
  { method: "scanDevices", call: (a) => a.scanDevices(), command: "scan_devices", args: {} },
  {
    method: "connectDevice",
    call: (a) => a.connectDevice("AA:BB"),
    command: "connect_device",
    args: { address: "AA:BB" },
  },
  {
    method: "disconnectDevice",
    call: (a) => a.disconnectDevice(),
    command: "disconnect_device",
    args: {},
  },
  { method: "forgetDevice", call: (a) => a.forgetDevice(), command: "forget_device", args: {} },
  {
    method: "triggerState",
    call: (a) => a.triggerState("WORKING"),
    command: "trigger_state",
    args: { state: "WORKING", meta: null },
  },
  {
    method: "previewScene",
    call: (a) => a.previewScene("ERROR", "neon"),
    command: "preview_scene",
    args: { state: "ERROR", theme: "neon", content: null },
  },
  {
    method: "previewThemeDraft",
    call: (a) => a.previewThemeDraft("ERROR", "{}"),
    command: "preview_scene",
    args: { state: "ERROR", theme: null, content: "{}" },
  },
  { method: "resetOutputs", call: (a) => a.resetOutputs(), command: "reset_outputs", args: {} },
  { method: "getConfig", call: (a) => a.getConfig(), command: "get_config", args: {} },
  {
    method: "updateConfig",
    call: (a) => a.updateConfig({ themeMode: "light" }),
    command: "update_config",
    args: { patch: { themeMode: "light" } },
  },
  {
    method: "getIntegrationStatus",
    call: (a) => a.getIntegrationStatus("codex"),
    command: "get_integration_status",
    args: { tool: "codex" },
  },
  {
    method: "installIntegration",
    call: (a) => a.installIntegration("codex"),
    command: "install_integration",
    args: { tool: "codex" },
  },
  {
    method: "uninstallIntegration",
    call: (a) => a.uninstallIntegration("codex"),
    command: "uninstall_integration",
    args: { tool: "codex" },
  },
  {
    method: "getToolchainStatus()",
    call: (a) => a.getToolchainStatus(),
    command: "get_toolchain_status",
    args: { force: false },
  },
  {
    method: "getToolchainStatus(true)",
    call: (a) => a.getToolchainStatus(true),
    command: "get_toolchain_status",
    args: { force: true },
  },
  {
    method: "setToolchainOverrides",
    call: (a) => a.setToolchainOverrides({ node: "/n" }),
    command: "set_toolchain_overrides",
    args: { patch: { node: "/n" } },
  },
  {
    method: "resetToolchainOverrides",
    call: (a) => a.resetToolchainOverrides(),
    command: "reset_toolchain_overrides",
    args: {},
  },
  {
    method: "selectExecutable",
    call: (a) => a.selectExecutable("npm"),
    command: "select_executable",
    args: { kind: "npm" },
  },
  {
    method: "checkAdapterUpdate",
    call: (a) => a.checkAdapterUpdate(),
    command: "check_adapter_update",
    args: {},
  },
  {
    method: "upgradeAdapter",
    call: (a) => a.upgradeAdapter("0.1.9"),
    command: "upgrade_adapter",
    args: { targetVersion: "0.1.9" },
  },
  {
    method: "fetchLatestRelease",
    call: (a) => a.fetchLatestRelease(),
    command: "fetch_latest_release",
    args: {},
    raw: true,
  },
  {
    method: "resolveUpdateDownloadUrl",
    call: (a) => a.resolveUpdateDownloadUrl("https://example.com/a.deb"),
    command: "resolve_update_download_url",
    args: { downloadUrl: "https://example.com/a.deb" },
    raw: true,
  },
];
