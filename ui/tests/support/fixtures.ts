// Records as the host sends them (camelCase keys where the host writes them so), for the fake
// host's default answers and for tests that vary one field.

export function deviceFixture(overrides: Record<string, unknown> = {}) {
  return {
    connected: false,
    reconnecting: false,
    address: null,
    name: null,
    fwVersion: null,
    hardwareVariant: null,
    capabilityBits: null,
    batteryMv: null,
    batteryPercent: null,
    powerSource: null,
    chargeState: null,
    powerFlags: null,
    ...overrides,
  };
}

export function snapshotFixture(
  overrides: {
    service?: Record<string, unknown>;
    device?: Record<string, unknown>;
    business?: Record<string, unknown>;
    activeTheme?: string;
  } = {},
) {
  return {
    service: { version: "0.5.6", port: 25681, tokenEnabled: true, ...overrides.service },
    device: deviceFixture(overrides.device),
    business: {
      state: "IDLE",
      source: null,
      session: null,
      sinceTs: 1_765_000_000_000,
      theme: overrides.activeTheme ?? "default",
      ...overrides.business,
    },
    themes: ["default", "minimal", "neon", "nature", "aurora", "focus"],
    activeTheme: overrides.activeTheme ?? "default",
  };
}

export function configFixture(overrides: Record<string, unknown> = {}) {
  return {
    version: 1,
    activeTheme: "default",
    portPreference: 25679,
    rememberedDevice: null,
    token: "",
    autostart: false,
    badgeOrientation: "horizontal",
    themeMode: "dark",
    ...overrides,
  };
}
