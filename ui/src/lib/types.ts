// The records the native side sends, as the UI holds them after key conversion.

export type ThemeMode = "light" | "dark" | "system";
export type BadgeOrientation = "horizontal" | "vertical";

export interface ServiceSnapshot {
  version: string;
  port: number;
  tokenEnabled: boolean;
}

export interface DeviceSnapshot {
  connected: boolean;
  reconnecting: boolean;
  address: string | null;
  name: string | null;
  fwVersion: string | null;
  hardwareVariant: number | null;
  capabilityBits: number | null;
  batteryMv: number | null;
  batteryPercent: number | null;
  powerSource: number | null;
  chargeState: number | null;
  powerFlags: number | null;
}

export interface BusinessSnapshot {
  state: string;
  source: string | null;
  session: string | null;
  sinceTs: number;
  theme: string;
  // Present once a business-state-changed event has been merged in.
  sinceMs?: number;
  holdUntilMs?: number | null;
}

export interface AppStateSnapshot {
  service: ServiceSnapshot;
  device: DeviceSnapshot;
  business: BusinessSnapshot;
  themes: string[];
  activeTheme: string;
}

export interface RememberedDevice {
  address: string;
  name: string | null;
}

export interface AppConfig {
  version: number;
  activeTheme: string;
  portPreference: number;
  rememberedDevice: RememberedDevice | null;
  token: string;
  autostart: boolean;
  badgeOrientation: BadgeOrientation;
  themeMode: ThemeMode;
}

export interface ThemeMeta {
  name: string;
  builtin: boolean;
}

export interface ExportThemeResult {
  status: "exported" | "cancelled";
  // null when cancelled.
  fileName?: string | null;
}

export interface BleDeviceInfo {
  name: string | null;
  address: string;
  rssi: number | null;
  recognized: boolean;
}

export interface DeviceFault {
  source: number;
  code: number;
  context: number;
}

export interface ToolStatusEntry {
  state: string;
  path: string | null;
  version: string | null;
  source: string | null;
  overridden: boolean;
}

export interface AdapterStatusEntry extends ToolStatusEntry {
  launcherPath: string | null;
}

export interface ToolchainIssue {
  code: string;
  message: string;
  tool: string | null;
  recovery: string | null;
}

export interface ToolchainStatus {
  state: string;
  mode: "auto" | "manual";
  summary: string;
  node: ToolStatusEntry | null;
  npm: ToolStatusEntry | null;
  adapter: AdapterStatusEntry | null;
  issues: ToolchainIssue[];
  checkedAt: string;
}

export type ToolKindName = "node" | "npm" | "adapter";

export interface ToolchainOverridesPatch {
  node?: string | null;
  npm?: string | null;
  adapter?: string | null;
}

// What the adapter reports for one AI client; its keys pass through from the adapter.
export interface IntegrationStatus {
  connected: boolean;
  managedCount: number;
  path: string;
  [key: string]: unknown;
}

export interface AdapterUpdateInfo {
  currentVersion: string;
  targetVersion: string;
  updateAvailable: boolean;
  compatible: boolean;
}

export interface UpgradeAdapterResult {
  doctor: unknown;
  toolchain: ToolchainStatus;
}

export type ConfigPatch = Partial<
  Pick<AppConfig, "token" | "autostart" | "badgeOrientation" | "themeMode" | "portPreference">
>;
