import type { Page } from "playwright-core";
import type { AppSession } from "./app";
import { builtinThemeText } from "./builtin-themes";
import { reply } from "./fake-host";
import { configFixture, snapshotFixture } from "./fixtures";

// The theme commands of the host as the theme screens see them: the six built-ins, the user's
// stored texts, the active theme and the light's connection, answered the way the native
// commands answer (names of built-ins refused on import, "default" activated before the active
// theme is deleted).

export const BUILTIN_NAMES = ["default", "minimal", "neon", "nature", "aurora", "focus"];

export interface ThemeWorld {
  active: string;
  // Stored user themes by name, in directory order.
  user: Map<string, string>;
  connected: boolean;
}

export interface ThemeWorldOptions {
  user?: Record<string, string>;
  active?: string;
  connected?: boolean;
}

const arg = (args: unknown, key: string) => String((args as Record<string, unknown>)[key]);

export function themeHost(app: AppSession, options: ThemeWorldOptions = {}): ThemeWorld {
  const world: ThemeWorld = {
    active: options.active ?? "default",
    user: new Map(Object.entries(options.user ?? {})),
    connected: options.connected ?? false,
  };
  const { host } = app;
  const text = (name: string) =>
    BUILTIN_NAMES.includes(name) ? builtinThemeText(name) : world.user.get(name);
  host.on("get_app_state", () =>
    reply.value(
      snapshotFixture({ activeTheme: world.active, device: { connected: world.connected } }),
    ),
  );
  host.on("get_config", () => reply.value(configFixture({ activeTheme: world.active })));
  host.on("get_themes", () =>
    reply.value([
      ...BUILTIN_NAMES.map((name) => ({ name, builtin: true })),
      ...[...world.user.keys()].map((name) => ({ name, builtin: false })),
    ]),
  );
  host.on("get_theme", ({ args }) => {
    const name = arg(args, "name");
    const found = text(name);
    return found === undefined
      ? reply.appError("NOT_FOUND", `主题不存在: ${name}`)
      : reply.value(found);
  });
  host.on("set_active_theme", ({ args }) => {
    const name = arg(args, "name");
    if (text(name) === undefined) {
      return reply.appError("THEME_INVALID", `主题不存在: ${name}`);
    }
    world.active = name;
    return reply.value(null);
  });
  host.on("import_theme", ({ args }) => {
    const content = arg(args, "content");
    let name: string;
    try {
      name = String(JSON.parse(content).theme.name);
    } catch (error) {
      return reply.appError("THEME_INVALID", `主题 JSON 解析失败: ${(error as Error).message}`);
    }
    if (BUILTIN_NAMES.includes(name)) {
      return reply.appError("CONFLICT", `与内置主题同名: ${name}`);
    }
    world.user.set(name, content);
    return reply.value(name);
  });
  host.on("export_theme", ({ args }) => {
    const name = arg(args, "name");
    return reply.value({ status: "exported", fileName: `${name}.halvex-theme.json` });
  });
  host.on("delete_theme", ({ args }) => {
    const name = arg(args, "name");
    if (!world.user.has(name)) {
      return reply.appError("NOT_FOUND", `主题不存在: ${name}`);
    }
    if (world.active === name) {
      world.active = "default";
    }
    world.user.delete(name);
    return reply.value({ ok: true });
  });
  host.on("preview_scene", () =>
    world.connected
      ? reply.value(null)
      : reply.appError("DEVICE_NOT_CONNECTED", "请先连接设备后再试听灯效"),
  );
  return world;
}

// A theme document's text with one scene per state.
export function userThemeText(name: string, states: string[] = ["WORKING"]): string {
  const scenes = Object.fromEntries(
    states.map((state) => [
      `scene-${state.toLowerCase()}`,
      { leds: [{ curve: "CONSTANT", high: "#3366FF", brightness: 60 }, null, null], buzzer: null },
    ]),
  );
  const mapped = Object.fromEntries(
    states.map((state) => [state, { scene: `scene-${state.toLowerCase()}` }]),
  );
  return JSON.stringify({ theme: { name, version: 1 }, scenes, states: mapped }, null, 2);
}

// Switches the page's palette the way the host does: a configuration with another appearance.
export async function showPalette(
  app: AppSession,
  world: ThemeWorld,
  palette: "dark" | "light",
): Promise<void> {
  await app.host.emit(
    "config-changed",
    configFixture({ activeTheme: world.active, themeMode: palette }),
  );
  await app.page.waitForFunction((p) => document.documentElement.dataset.theme === p, palette);
}

// Removes every toast on screen (each is a button that dismisses itself).
export async function dismissToasts(page: Page): Promise<void> {
  const toasts = page.locator(".toast-region .toast");
  while ((await toasts.count()) > 0) {
    await toasts.first().click();
  }
}
