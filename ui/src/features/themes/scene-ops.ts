import { roundHalfUp } from "../../components/scene-light-preview/model";
import { isPlainObject, type JsonObject } from "../../lib/plain-object";
import { ownObject, sceneNameOf, setOwn, type ThemeDocument } from "../../lib/theme-document";
import { deepCopy } from "./document-ops";

// The scene controls' operations on one scene of the draft and on a state's settings, free of
// React. Scenes come from theme files and stored drafts, so entries are read defensively: an
// entry of `leds` that is not an object counts as a light that is off. Every function returns a
// new scene and leaves its input unchanged.

export type LedEntry = JsonObject;
export type Scene = JsonObject;
export type LightIndex = 0 | 1 | 2;

export const LIGHT_INDICES: readonly LightIndex[] = [0, 1, 2];
export const POSITION_WORDS = ["顶", "中", "底"] as const;
export const LIGHT_NAMES = ["顶灯", "中灯", "底灯"] as const;
export const POSITION_COLOURS = ["#EF4444", "#F59E0B", "#22C55E"] as const;
// A per-light change on a light that is off starts from this colour, whatever the position.
export const OFF_LIGHT_COLOUR = "#22C55E";

export type Curve = "CONSTANT" | "SQUARE" | "TRIANGLE" | "SAW_UP" | "SAW_DOWN";

export function newLedEntry(colour: string): LedEntry {
  return { curve: "CONSTANT", high: colour, brightness: 70 };
}

const absent = (value: unknown) => value === undefined || value === null;

const CONSTANT_MEMBERS = new Set(["curve", "high", "brightness"]);

// The entry with the changed members applied, then brought into the shape its curve wants: a
// steady light keeps only its curve, colour and brightness; a moving one gets a low colour,
// period and phase when it has none, and a duty cycle only when it is a square wave.
export function shapeLed(entry: LedEntry, changes: LedEntry): LedEntry {
  const merged: LedEntry = { ...entry };
  for (const [key, value] of Object.entries(changes)) {
    setOwn(merged, key, value);
  }
  if (merged.curve === "CONSTANT") {
    return Object.fromEntries(Object.entries(merged).filter(([key]) => CONSTANT_MEMBERS.has(key)));
  }
  if (absent(merged.low)) {
    merged.low = "#000000";
  }
  if (absent(merged.period_ms)) {
    merged.period_ms = 1200;
  }
  if (absent(merged.phase_deg)) {
    merged.phase_deg = 0;
  }
  if (merged.curve === "SQUARE") {
    if (absent(merged.duty_percent)) {
      merged.duty_percent = 50;
    }
  } else {
    delete merged.duty_percent;
  }
  return merged;
}

type Lights = [LedEntry | null, LedEntry | null, LedEntry | null];

export function sceneLights(scene: Scene): Lights {
  const leds: unknown[] = Array.isArray(scene.leds) ? scene.leds : [];
  return LIGHT_INDICES.map((i) => {
    const entry = leds[i];
    return isPlainObject(entry) ? entry : null;
  }) as Lights;
}

// The scene with `leds` replaced by three entries, the lights `change` does not touch kept as
// they were written.
function withLights(
  scene: Scene,
  change: (entry: LedEntry | null, index: LightIndex) => LedEntry | null | undefined,
): Scene {
  const leds: unknown[] = Array.isArray(scene.leds) ? scene.leds : [];
  const lights = sceneLights(scene);
  const next = LIGHT_INDICES.map((i) => {
    const changed = change(lights[i], i);
    return changed === undefined ? (leds[i] ?? null) : changed;
  });
  return { ...scene, leds: next };
}

// Darkens a colour to 40 %: "#" (optional) and six hex digits, anything else counting as black.
export function darken(colour: unknown): string {
  const digits = typeof colour === "string" ? /^#?([0-9a-fA-F]{6})$/.exec(colour)?.[1] : undefined;
  const value = digits === undefined ? 0 : parseInt(digits, 16);
  const channels = [value >> 16, (value >> 8) & 0xff, value & 0xff];
  return `#${channels
    .map((c) =>
      Math.min(255, Math.max(0, roundHalfUp(c * 0.4)))
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

export type MotionValue = "steady" | "breathe" | "blink" | "flow" | "fade-in" | "fade-out";

export interface MotionPreset {
  value: MotionValue;
  label: string;
  hint: string;
  curve: Curve;
}

export const MOTION_PRESETS: readonly MotionPreset[] = [
  { value: "steady", label: "常亮", hint: "安静稳定", curve: "CONSTANT" },
  { value: "breathe", label: "呼吸", hint: "柔和起伏", curve: "TRIANGLE" },
  { value: "blink", label: "闪烁", hint: "清晰提醒", curve: "SQUARE" },
  { value: "flow", label: "流动", hint: "三灯依次移动", curve: "SAW_UP" },
  { value: "fade-in", label: "渐亮", hint: "从暗到亮", curve: "SAW_UP" },
  { value: "fade-out", label: "渐弱", hint: "从亮到暗", curve: "SAW_DOWN" },
];

// The line drawings of the motion cards, in a 48 by 16 view box.
export const CURVE_PATHS: Readonly<Record<Curve, string>> = {
  CONSTANT: "M1 8 H47",
  SQUARE: "M1 14 H11 L11 2 H39 L39 14 H47",
  TRIANGLE: "M1 14 L24 2 L47 14",
  SAW_UP: "M1 14 L47 2",
  SAW_DOWN: "M1 2 L47 14",
};

// Lights every light with the preset's curve; a moving curve gives a light without a low colour
// its colour darkened, and the phases 0, 120, 240 for "flow" or 0 for the others.
export function applyMotion(scene: Scene, value: MotionValue): Scene {
  const preset = MOTION_PRESETS.find((p) => p.value === value);
  if (preset === undefined) {
    return scene;
  }
  const curve = preset.curve;
  return withLights(scene, (light, n) => {
    const entry = light ?? newLedEntry(POSITION_COLOURS[n]);
    const changes: LedEntry = { curve };
    if (curve !== "CONSTANT" && absent(entry.low)) {
      changes.low = darken(entry.high);
    }
    const shaped = shapeLed(entry, changes);
    if (curve !== "CONSTANT") {
      shaped.phase_deg = value === "flow" ? n * 120 : 0;
    }
    return shaped;
  });
}

export type SpeedValue = "slow" | "medium" | "fast";

export interface SpeedOption {
  value: SpeedValue;
  label: string;
  hint: string;
  periodMs: number;
}

export const SPEEDS: readonly SpeedOption[] = [
  { value: "slow", label: "舒缓", hint: "约 2.8 秒", periodMs: 2800 },
  { value: "medium", label: "适中", hint: "约 1.4 秒", periodMs: 1400 },
  { value: "fast", label: "活跃", hint: "约 0.6 秒", periodMs: 600 },
];

export function speedOf(periodMs: number): SpeedValue {
  if (periodMs >= 2200) {
    return "slow";
  }
  return periodMs >= 800 ? "medium" : "fast";
}

const moving = (entry: LedEntry | null): entry is LedEntry =>
  entry !== null && entry.curve !== "CONSTANT";

// Every lit light with a moving curve gets the speed's period.
export function applySpeed(scene: Scene, value: SpeedValue): Scene {
  const speed = SPEEDS.find((s) => s.value === value);
  if (speed === undefined) {
    return scene;
  }
  return withLights(scene, (light) =>
    moving(light) ? shapeLed(light, { period_ms: speed.periodMs }) : undefined,
  );
}

export type OrderValue = "sync" | "top-down" | "bottom-up" | "staggered";

export interface OrderOption {
  value: OrderValue;
  label: string;
  phases: readonly [number, number, number];
}

export const ORDERS: readonly OrderOption[] = [
  { value: "sync", label: "一起", phases: [0, 0, 0] },
  { value: "top-down", label: "上→下", phases: [0, 120, 240] },
  { value: "bottom-up", label: "下→上", phases: [240, 120, 0] },
  { value: "staggered", label: "交错", phases: [0, 180, 90] },
];

// Every lit light with a moving curve gets the order's phase for its position.
export function applyOrder(scene: Scene, value: OrderValue): Scene {
  const order = ORDERS.find((o) => o.value === value);
  if (order === undefined) {
    return scene;
  }
  return withLights(scene, (light, n) =>
    moving(light) ? shapeLed(light, { phase_deg: order.phases[n] }) : undefined,
  );
}

export type SoundValue = "silent" | "gentle" | "confirm" | "alert";

export interface SoundOption {
  value: SoundValue;
  label: string;
  hint: string;
  // Written into the scene exactly so, members in this order.
  buzzer: JsonObject | null;
}

const segment = (frequency_hz: number, duration_ms: number, volume: number) => ({
  frequency_hz,
  duration_ms,
  volume,
});

export const SOUNDS: readonly SoundOption[] = [
  { value: "silent", label: "无声", hint: "关闭蜂鸣", buzzer: null },
  {
    value: "gentle",
    label: "轻提示",
    hint: "短促一声",
    buzzer: { repeat: 1, segments: [segment(1200, 100, 30)] },
  },
  {
    value: "confirm",
    label: "确认音",
    hint: "两音上行",
    buzzer: { repeat: 1, segments: [segment(880, 100, 45), segment(1320, 140, 45)] },
  },
  {
    value: "alert",
    label: "警报音",
    hint: "急促三响",
    buzzer: { repeat: 3, segments: [segment(2000, 140, 70), segment(0, 100, 0)] },
  },
];

// Replaces the whole buzzer: nothing of the previous one stays.
export function applySound(scene: Scene, value: SoundValue): Scene {
  const sound = SOUNDS.find((s) => s.value === value);
  if (sound === undefined) {
    return scene;
  }
  return { ...scene, buzzer: deepCopy(sound.buzzer) };
}

export function hasBuzzer(scene: Scene): boolean {
  return isPlainObject(scene.buzzer);
}

const DEFAULT_SEGMENT = { duration_ms: 150, frequency_hz: 1800, volume: 60 };

// The segment the buzzer details show: the first one, or a default when there is none.
export function shownSegment(scene: Scene): JsonObject {
  const buzzer = scene.buzzer;
  if (
    isPlainObject(buzzer) &&
    Array.isArray(buzzer.segments) &&
    isPlainObject(buzzer.segments[0])
  ) {
    return buzzer.segments[0];
  }
  return { ...DEFAULT_SEGMENT };
}

export type BuzzerMember = "frequency_hz" | "duration_ms" | "volume" | "repeat";

// A change of the repeat count sets the buzzer's `repeat`; a change of the shown segment leaves
// that one segment alone, every later one dropped. Other members of the buzzer stay.
export function changeBuzzer(scene: Scene, member: BuzzerMember, value: number): Scene {
  const buzzer = scene.buzzer;
  if (!isPlainObject(buzzer)) {
    return scene;
  }
  if (member === "repeat") {
    return { ...scene, buzzer: { ...buzzer, repeat: value } };
  }
  const changed: JsonObject = { ...shownSegment(scene) };
  changed[member] = value;
  return { ...scene, buzzer: { ...buzzer, segments: [changed] } };
}

// One light's members changed (a light that is off starts from the green default entry, so the
// change turns it on), then reshaped.
export function changeLed(scene: Scene, index: LightIndex, changes: LedEntry): Scene {
  return withLights(scene, (light, n) =>
    n === index ? shapeLed(light ?? newLedEntry(OFF_LIGHT_COLOUR), changes) : undefined,
  );
}

// A lit light goes off; an off light comes on in its position colour.
export function toggleLed(scene: Scene, index: LightIndex): Scene {
  return withLights(scene, (light, n) =>
    n === index ? (light === null ? newLedEntry(POSITION_COLOURS[n]) : null) : undefined,
  );
}

// The curve of the first lit light, top to bottom; "CONSTANT" when every light is off.
export function leadCurve(scene: Scene): string {
  const lead = sceneLights(scene).find((light) => light !== null);
  if (lead === undefined) {
    return "CONSTANT";
  }
  return typeof lead.curve === "string" ? lead.curve : "";
}

// The first preset with the lead curve: "fade-in" shares its curve with "flow" and so never
// shows as active.
export function activeMotion(scene: Scene): MotionValue | null {
  const curve = leadCurve(scene);
  return MOTION_PRESETS.find((p) => p.curve === curve)?.value ?? null;
}

const finite = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

// The speed of the selected light's period, 1200 ms when it is off or has none.
export function activeSpeed(scene: Scene, selected: LightIndex): SpeedValue {
  const period = sceneLights(scene)[selected]?.period_ms;
  return speedOf(finite(period) ? period : 1200);
}

// The order whose phases equal the scene's; a light counts 0 unless it is lit and moving.
export function activeOrder(scene: Scene): OrderValue | null {
  const phases = sceneLights(scene).map((light) =>
    moving(light) && finite(light.phase_deg) ? light.phase_deg : 0,
  );
  return ORDERS.find((o) => o.phases.every((phase, i) => phase === phases[i]))?.value ?? null;
}

// The sound whose buzzer, as compact JSON with its key order, equals the scene's.
export function activeSound(scene: Scene): SoundValue | null {
  const written = JSON.stringify(scene.buzzer ?? null);
  return SOUNDS.find((s) => JSON.stringify(s.buzzer) === written)?.value ?? null;
}

// A lit light's motion as the light rows name it.
export function motionName(curve: unknown): string {
  if (curve === "CONSTANT") {
    return "常亮";
  }
  const preset = MOTION_PRESETS.find((p) => p.curve === curve);
  return preset?.label ?? String(curve);
}

export const CURVE_OPTIONS: ReadonlyArray<{ value: Curve; label: string }> = [
  { value: "CONSTANT", label: "常亮" },
  { value: "SQUARE", label: "闪烁" },
  { value: "TRIANGLE", label: "呼吸" },
  { value: "SAW_UP", label: "渐亮" },
  { value: "SAW_DOWN", label: "渐弱" },
];

export const END_LEVELS: ReadonlyArray<{ value: string; label: string }> = [
  { value: "OFF", label: "熄灭" },
  { value: "LOW", label: "停在暗色" },
  { value: "HIGH", label: "停在亮色" },
];

// Only a finished state holds before falling back to idle.
export function holdEditable(state: string): boolean {
  return state === "SUCCESS" || state === "ERROR";
}

// The content of a number or range input as a number; an emptied input gives 0.
export function numberFromInput(text: string): number {
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

// A colour text of the format as a colour input's value ("#" and six lower-case hex digits);
// the format allows any number of leading "#", which the input does not.
export function colourInputValue(colour: unknown, fallback: string): string {
  const digits = typeof colour === "string" ? /^#*([0-9a-fA-F]{6})$/.exec(colour)?.[1] : undefined;
  return `#${(digits ?? fallback.replace(/^#/, "")).toLowerCase()}`;
}

export function numberOr(value: unknown, fallback: number): number {
  return finite(value) ? value : fallback;
}

// The draft with the scene the state plays replaced by `change` of it (a copy).
export function editStateScene(
  draft: ThemeDocument,
  state: string,
  change: (scene: Scene) => Scene,
): ThemeDocument {
  const sceneName = sceneNameOf(draft, state);
  if (sceneName === null) {
    return draft;
  }
  const copy = deepCopy(draft);
  const scene = ownObject(copy.scenes, sceneName);
  if (scene === null) {
    return draft;
  }
  setOwn(copy.scenes, sceneName, change(scene));
  return copy;
}

export type StateSetting = "transition_ms" | "hold_ms";

// The state's configuration with one setting changed; its other members (the scene included)
// stay.
export function setStateSetting(
  draft: ThemeDocument,
  state: string,
  setting: StateSetting,
  value: number,
): ThemeDocument {
  const copy = deepCopy(draft);
  const config = ownObject(copy.states, state);
  if (config === null) {
    return draft;
  }
  config[setting] = value;
  return copy;
}
