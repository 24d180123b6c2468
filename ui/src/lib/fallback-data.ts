import type { AppConfig, AppStateSnapshot, ToolchainStatus } from "./types";

// What the IPC client answers in a plain browser (no host), so every screen can be shown during
// development. Built once, when the module loads.

const loadedAt = Date.now();

export const BUILTIN_THEME_NAMES = ["default", "minimal", "neon", "nature", "aurora", "focus"];

export const FALLBACK_SNAPSHOT: AppStateSnapshot = {
  service: { version: "0.1.0", port: 25679, tokenEnabled: false },
  device: {
    connected: false,
    address: null,
    name: null,
    fwVersion: null,
    hardwareVariant: null,
    capabilityBits: null,
    batteryMv: null,
    batteryPercent: null,
    powerFlags: null,
    powerSource: null,
    chargeState: null,
    reconnecting: false,
  },
  business: { state: "IDLE", source: null, session: null, sinceTs: loadedAt, theme: "default" },
  themes: [...BUILTIN_THEME_NAMES],
  activeTheme: "default",
};

export const FALLBACK_CONFIG: AppConfig = {
  version: 1,
  activeTheme: "default",
  portPreference: 25679,
  rememberedDevice: null,
  token: "",
  autostart: false,
  badgeOrientation: "horizontal",
  themeMode: "dark",
};

export const FALLBACK_TOOLCHAIN: ToolchainStatus = {
  state: "ready",
  mode: "auto",
  summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.2",
  node: {
    state: "ready",
    path: "/usr/local/bin/node",
    version: "22.14.0",
    source: "processPath",
    overridden: false,
  },
  npm: {
    state: "ready",
    path: "/usr/local/lib/node_modules/npm/bin/npm-cli.js",
    version: "10.9.2",
    source: "siblingOfNode",
    overridden: false,
  },
  adapter: {
    state: "ready",
    path: "/usr/local/lib/node_modules/@halvex/adapter/dist/cli.js",
    launcherPath: "/usr/local/bin/halvex-adapter",
    version: "0.1.2",
    source: "npmGlobalPrefix",
    overridden: false,
  },
  issues: [],
  checkedAt: new Date(loadedAt).toISOString(),
};

function steady(colour: string) {
  return { curve: "CONSTANT", high: colour, brightness: 75 };
}

export const FALLBACK_THEME = {
  theme: { name: "default", version: 1 },
  scenes: {
    off: { leds: [null, null, null], buzzer: null },
    working: {
      leds: [
        null,
        null,
        {
          curve: "TRIANGLE",
          low: "#052E16",
          high: "#22C55E",
          brightness: 70,
          period_ms: 2000,
          phase_deg: 0,
        },
      ],
      buzzer: null,
    },
    waiting: { leds: [null, steady("#F59E0B"), null], buzzer: null },
    success: { leds: [null, null, steady("#22C55E")], buzzer: null },
    error: { leds: [steady("#EF4444"), null, null], buzzer: null },
  },
  states: {
    IDLE: { scene: "off" },
    WORKING: { scene: "working" },
    WAITING: { scene: "waiting" },
    SUCCESS: { scene: "success", hold_ms: 5000 },
    ERROR: { scene: "error" },
  },
};
