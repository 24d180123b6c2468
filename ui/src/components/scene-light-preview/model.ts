import { isPlainObject } from "../../lib/plain-object";

// The arithmetic of the three-light preview, free of the DOM: how a scene's LED entries are read,
// the colour of an entry at a moment, the cross-fade at a scene change and the inline styles of
// one light. Scenes come from theme files that the UI does not validate, so every value is read
// defensively: what is not usable counts as absent.

export type Rgb = readonly [number, number, number];
export const BLACK: Rgb = [0, 0, 0];

// A channel exactly halfway rounds up. Products such as 45 × 0.7 come out of binary floating point
// a hair below the half (31.499999999999996), so values within this distance of it count as it.
const HALF_TOLERANCE = 1e-9;

export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5 + HALF_TOLERANCE);
}

function clampChannel(value: number): number {
  return Math.min(255, Math.max(0, value));
}

// Any number of leading "#", then three pairs, each two hex digits or "+" and one hex digit: the
// light's own reading, so that "##FF0000" previews red as the light shows it.
const COLOUR_PAIRS =
  /^([0-9a-fA-F]{2}|\+[0-9a-fA-F])([0-9a-fA-F]{2}|\+[0-9a-fA-F])([0-9a-fA-F]{2}|\+[0-9a-fA-F])$/;

// The colour of a colour text, or null when the text is none.
export function colourFromHex(text: unknown): Rgb | null {
  if (typeof text !== "string") {
    return null;
  }
  let start = 0;
  while (start < text.length && text[start] === "#") {
    start += 1;
  }
  const pairs = COLOUR_PAIRS.exec(text.slice(start));
  if (pairs === null) {
    return null;
  }
  return [parseInt(pairs[1], 16), parseInt(pairs[2], 16), parseInt(pairs[3], 16)];
}

// A colour scaled by a brightness in percent.
export function scaleColour(colour: Rgb, percent: number): Rgb {
  return [0, 1, 2].map((i) =>
    clampChannel(roundHalfUp((colour[i] * percent) / 100)),
  ) as unknown as Rgb;
}

export interface LedTrackModel {
  // As written; a name other than the five curves holds level 1.
  curve: string | null;
  low: Rgb;
  high: Rgb;
  brightness: number;
  // Null for a steady light (no period, or 0).
  periodMs: number | null;
  phaseDeg: number;
  dutyPercent: number;
  repeat: number;
  endLevel: string;
  // The glow's blur radius in pixels.
  glowPx: number;
}

function finiteNumber(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// The blur radius max(8, g × 0.45), exact for whole brightness values (21 gives 9.45).
export function glowRadius(brightness: number): number {
  return Math.max(8, Number(((brightness * 45) / 100).toPrecision(12)));
}

// One entry of a scene's `leds`; null for null, for anything that is not an entry, and for an
// entry without a numeric brightness (drawn as an absent light).
export function readLedEntry(entry: unknown): LedTrackModel | null {
  if (!isPlainObject(entry)) {
    return null;
  }
  const brightness = finiteNumber(entry.brightness);
  if (brightness === null) {
    return null;
  }
  const period = finiteNumber(entry.period_ms);
  return {
    curve: typeof entry.curve === "string" ? entry.curve : null,
    low: colourFromHex(entry.low) ?? BLACK,
    high: colourFromHex(entry.high) ?? BLACK,
    brightness,
    periodMs: period !== null && period > 0 ? period : null,
    phaseDeg: finiteNumber(entry.phase_deg) ?? 0,
    dutyPercent: finiteNumber(entry.duty_percent) ?? 50,
    repeat: finiteNumber(entry.repeat) ?? 0,
    endLevel: typeof entry.end_level === "string" ? entry.end_level : "OFF",
    glowPx: glowRadius(brightness),
  };
}

export type SceneLeds = readonly [LedTrackModel | null, LedTrackModel | null, LedTrackModel | null];

export const NO_LEDS: SceneLeds = [null, null, null];

// Entries 0, 1 and 2 of a scene's `leds`; the buzzer is not drawn.
export function readSceneLeds(scene: unknown): SceneLeds {
  if (!isPlainObject(scene) || !Array.isArray(scene.leds)) {
    return NO_LEDS;
  }
  const leds = scene.leds as unknown[];
  return [readLedEntry(leds[0]), readLedEntry(leds[1]), readLedEntry(leds[2])];
}

// The curve's level at offset r into a period of p milliseconds (0 ≤ r < p).
export function curveLevel(
  curve: string | null,
  r: number,
  p: number,
  dutyPercent: number,
): number {
  switch (curve) {
    case "CONSTANT":
      return 1;
    case "SQUARE":
      return r * 100 < dutyPercent * p ? 1 : 0;
    case "TRIANGLE":
      return 2 * r < p ? (2 * r) / p : 2 - (2 * r) / p;
    case "SAW_UP":
      return r / p;
    case "SAW_DOWN":
      return 1 - r / p;
    default:
      return 1;
  }
}

function endColour(track: LedTrackModel): Rgb {
  switch (track.endLevel) {
    case "LOW":
      return scaleColour(track.low, track.brightness);
    case "HIGH":
      return scaleColour(track.high, track.brightness);
    default:
      return BLACK;
  }
}

// Where a cycling entry stands t milliseconds after its scene started: the phase offset counts
// from the start, so it also counts toward the repeat limit.
function cyclePosition(periodMs: number, phaseDeg: number, t: number): number {
  return Math.max(0, t) + (periodMs * phaseDeg) / 360;
}

function hasEnded(track: LedTrackModel, periodMs: number, u: number): boolean {
  return track.repeat > 0 && u >= periodMs * track.repeat;
}

// Whether an entry shows at t, and at every later moment, one and the same colour: absent,
// steady, or past its last cycle.
export function ledIsSettled(track: LedTrackModel | null, t: number): boolean {
  if (track === null) {
    return true;
  }
  const { periodMs } = track;
  if (track.curve === "CONSTANT" || periodMs === null) {
    return true;
  }
  return hasEnded(track, periodMs, cyclePosition(periodMs, track.phaseDeg, t));
}

// The colour of an entry t milliseconds after its scene started. The brightness scales only the
// swing from `low` toward `high`; a steady light and the end colours are scaled whole. The phase
// offset counts toward the repeat limit.
export function ledColourAt(track: LedTrackModel, t: number): Rgb {
  const { brightness, high, low, periodMs } = track;
  if (track.curve === "CONSTANT" || periodMs === null) {
    return scaleColour(high, brightness);
  }
  const u = cyclePosition(periodMs, track.phaseDeg, t);
  if (hasEnded(track, periodMs, u)) {
    return endColour(track);
  }
  // A negative phase in a hand-written file still lands inside the period.
  const offset = ((u % periodMs) + periodMs) % periodMs;
  const level = curveLevel(track.curve, offset, periodMs, track.dutyPercent);
  const swing = level * brightness;
  return [0, 1, 2].map((i) =>
    clampChannel(roundHalfUp((100 * low[i] + (high[i] - low[i]) * swing) / 100)),
  ) as unknown as Rgb;
}

// From `from` toward `to` by the progress r, clamped to 0..1.
export function crossFade(from: Rgb, to: Rgb, r: number): Rgb {
  const progress = Math.min(1, Math.max(0, r));
  if (progress === 1) {
    return to;
  }
  return [0, 1, 2].map((i) =>
    roundHalfUp(from[i] + (to[i] - from[i]) * progress),
  ) as unknown as Rgb;
}

export interface LightStyle {
  backgroundColor: string;
  boxShadow: string;
  opacity: string;
}

// The inline styles of one light: its colour, a glow of the same colour sized by the brightness,
// and one-tenth opacity without an entry.
export function lightStyle(colour: Rgb, glowPx: number | null): LightStyle {
  const rgb = `rgb(${colour[0]},${colour[1]},${colour[2]})`;
  if (glowPx === null) {
    return { backgroundColor: rgb, boxShadow: "none", opacity: "0.1" };
  }
  return { backgroundColor: rgb, boxShadow: `0 0 ${glowPx}px ${rgb}`, opacity: "1" };
}

export interface LightPaint {
  colour: Rgb;
  glowPx: number | null;
}

// The preview's state between frames: the scene shown, when it started, the fade into it and the
// colours painted last. Times are milliseconds of one monotonic clock.
export class PreviewAnimator {
  private leds: SceneLeds = NO_LEDS;
  private startMs = 0;
  private fadeMs = 0;
  private fadeFrom: Rgb[] = [BLACK, BLACK, BLACK];
  private painted: Rgb[] = [BLACK, BLACK, BLACK];
  private lastWasScene = false;
  // The frame that every later frame repeats until the next scene: set once the fade is over and
  // no entry changes any more (no scene, steady colours, end levels reached).
  private settled: LightPaint[] | null = null;

  // A new scene (or the same one with another transition): its curves start again at `now`. It
  // fades in from the colours painted last only when the scene before it was not null, so the
  // first scene and a scene after null show at once, while a change to null fades to black.
  setScene(scene: unknown, transitionMs: unknown, now: number): void {
    const duration = finiteNumber(transitionMs) ?? 0;
    this.fadeMs = this.lastWasScene && duration > 0 ? duration : 0;
    this.fadeFrom = [...this.painted];
    this.leds = scene === null || scene === undefined ? NO_LEDS : readSceneLeds(scene);
    this.startMs = now;
    this.lastWasScene = scene !== null && scene !== undefined;
    this.settled = null;
  }

  // The three lights at frame time `now`. Once the lights can no longer change, every frame
  // returns the same array, so that a caller can tell a repeated frame by identity alone.
  frame(now: number): LightPaint[] {
    if (this.settled !== null) {
      return this.settled;
    }
    const elapsed = Math.max(0, now - this.startMs);
    const progress = this.fadeMs > 0 ? elapsed / this.fadeMs : 1;
    const paints = this.leds.map((track, i) => {
      const target = track === null ? BLACK : ledColourAt(track, elapsed);
      const colour = crossFade(this.fadeFrom[i], target, progress);
      this.painted[i] = colour;
      return { colour, glowPx: track === null ? null : track.glowPx };
    });
    if (progress >= 1 && this.leds.every((track) => ledIsSettled(track, elapsed))) {
      this.settled = paints;
    }
    return paints;
  }

  // The lights as they stand `elapsedMs` into the scene, without a fade (the still frame shown
  // when the system asks for reduced motion).
  stillFrame(elapsedMs: number): LightPaint[] {
    return this.leds.map((track, i) => {
      const colour = track === null ? BLACK : ledColourAt(track, elapsedMs);
      this.painted[i] = colour;
      return { colour, glowPx: track === null ? null : track.glowPx };
    });
  }
}

export const SOUND_NOTE_ON = "已配置提示音";
export const SOUND_NOTE_OFF = "无提示音";

// Whether a scene's buzzer has at least one segment.
export function sceneHasSound(scene: unknown): boolean {
  return (
    isPlainObject(scene) &&
    isPlainObject(scene.buzzer) &&
    Array.isArray(scene.buzzer.segments) &&
    scene.buzzer.segments.length > 0
  );
}

export function soundNote(scene: unknown): string {
  return sceneHasSound(scene) ? SOUND_NOTE_ON : SOUND_NOTE_OFF;
}
