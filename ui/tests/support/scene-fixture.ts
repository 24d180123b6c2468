import { readFileSync } from "node:fs";
import type { ThemeDocument } from "../../src/lib/theme-document";
import { join } from "node:path";
import { repoRoot } from "./paths";

// The scene fixture that the core writes (scripts/gen-scene-fixture): each mapped state of the
// built-in themes and of the edge-case theme, as the document states it and as the core compiles
// it, plus colour texts and the core's reading of them.

export type FixtureRgb = [number, number, number];

export interface CompiledLed {
  curve: number;
  low: FixtureRgb;
  high: FixtureRgb;
  brightness: number;
  period_ms: number;
  phase: number;
  duty_percent: number;
  repeat_count: number;
  end_level: number;
}

export interface CompiledScene {
  apply_mode: number;
  transition_ms: number;
  leds: [CompiledLed, CompiledLed, CompiledLed];
  buzzer: {
    start_delay_ms: number;
    repeat_count: number;
    segments: Array<{ frequency_hz: number; duration_ms: number; volume: number }>;
  };
}

export interface FixtureState {
  state: string;
  entry: Record<string, unknown> & { scene: string };
  scene: { leds: unknown[]; buzzer?: unknown };
  compiled: CompiledScene;
}

export interface SceneFixture {
  themes: Array<{ name: string; builtin: boolean; states: FixtureState[] }>;
  colours: Array<{ text: string; rgb: FixtureRgb | null }>;
}

export const sceneFixture: SceneFixture = JSON.parse(
  readFileSync(join(repoRoot, "tests/fixtures/compiled-scenes.json"), "utf8"),
);

// One theme's document rebuilt from its fixture entries (states and the scenes they name).
export function fixtureDocument(themeName: string): ThemeDocument {
  const theme = sceneFixture.themes.find((t) => t.name === themeName);
  if (theme === undefined) {
    throw new Error(`no theme ${themeName} in the scene fixture`);
  }
  const states: Record<string, unknown> = {};
  const scenes: Record<string, unknown> = {};
  for (const { state, entry, scene } of theme.states) {
    states[state] = entry;
    scenes[entry.scene] = scene;
  }
  return { theme: { name: themeName, version: 1 }, scenes, states };
}
