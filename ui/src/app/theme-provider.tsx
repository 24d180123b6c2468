import { useLayoutEffect, useState, type ReactNode } from "react";
import { useAppRecords } from "../lib/store";
import type { AppConfig, ThemeMode } from "../lib/types";

// Applies the configuration's appearance mode to the page (data-theme on the root element) and
// caches it in local storage for the next start's first paint.

export const THEME_MODE_KEY = "halvex.themeMode";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function isThemeMode(value: unknown): value is ThemeMode {
  return value === "light" || value === "dark" || value === "system";
}

function readCachedMode(): ThemeMode | null {
  try {
    const stored = window.localStorage.getItem(THEME_MODE_KEY);
    return isThemeMode(stored) ? stored : null;
  } catch {
    return null;
  }
}

function writeCachedMode(mode: ThemeMode) {
  try {
    window.localStorage.setItem(THEME_MODE_KEY, mode);
  } catch {
    // Storage may be disabled; the configuration stays the source of truth.
  }
}

function prefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function resolvePalette(mode: ThemeMode): "dark" | "light" {
  if (mode === "system") {
    return prefersDark() ? "dark" : "light";
  }
  return mode;
}

function modeOf(config: AppConfig | null): ThemeMode | null {
  return config !== null && isThemeMode(config.themeMode) ? config.themeMode : null;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const { config } = useAppRecords();
  const [mode, setMode] = useState<ThemeMode>(() => modeOf(config) ?? readCachedMode() ?? "dark");
  const [followedConfig, setFollowedConfig] = useState(config);

  // Follows every new configuration object that carries a valid mode; other values are ignored.
  if (config !== followedConfig) {
    setFollowedConfig(config);
    const next = modeOf(config);
    if (next !== null && next !== mode) {
      setMode(next);
    }
  }

  useLayoutEffect(() => {
    const root = document.documentElement;
    const apply = () => root.setAttribute("data-theme", resolvePalette(mode));
    apply();
    writeCachedMode(mode);
    if (mode !== "system" || typeof window.matchMedia !== "function") {
      return undefined;
    }
    const query = window.matchMedia(DARK_QUERY);
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [mode]);

  return children;
}
