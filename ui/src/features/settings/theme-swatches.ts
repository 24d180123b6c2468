import { isPlainObject, type JsonObject } from "../../lib/plain-object";
import { sceneOf, type ThemeDocument } from "../../lib/theme-document";

// The colour dots and the sound mark that summarise a theme document on the settings screen.

export interface ThemeSwatch {
  key: string;
  colour: string;
}

export interface ThemeSummary {
  swatches: ThemeSwatch[];
  hasSound: boolean;
}

const STANDARD_STATES = ["WORKING", "SUCCESS", "ERROR", "WAITING", "IDLE"];
export const PLACEHOLDER_COLOUR = "#334155";
const MIN_SWATCHES = 3;

// The theme format accepts any number of leading "#" before the six hex digits, which CSS does
// not: the dot is drawn with exactly one.
function displayColour(value: unknown): string | null {
  if (typeof value !== "string") {
    return null;
  }
  const digits = value.replace(/^#+/, "");
  return /^[0-9a-fA-F]{6}$/.test(digits) ? `#${digits}` : null;
}

// Standard states in the order working, success, error, waiting, idle when the theme maps at
// least three of them, else its first three states; each dot takes the high (else low) colour of
// the first light its scene uses. Fewer than three dots are padded.
export function themeSwatches(document: ThemeDocument): ThemeSummary {
  const states = Object.keys(document.states);
  const standard = STANDARD_STATES.filter((state) => Object.hasOwn(document.states, state));
  const chosen = standard.length >= MIN_SWATCHES ? standard : states.slice(0, MIN_SWATCHES);

  let hasSound = false;
  const swatches: ThemeSwatch[] = chosen.map((state) => {
    const scene: JsonObject = sceneOf(document, state) ?? {};
    const leds = Array.isArray(scene.leds) ? scene.leds : [];
    const light = leds.find((led) => led !== null && led !== undefined);
    const track = isPlainObject(light) ? light : {};
    if (scene.buzzer !== null && scene.buzzer !== undefined) {
      hasSound = true;
    }
    const colour = displayColour(track.high) ?? displayColour(track.low) ?? PLACEHOLDER_COLOUR;
    return { key: state, colour };
  });
  while (swatches.length < MIN_SWATCHES) {
    swatches.push({ key: `pad-${swatches.length}`, colour: PLACEHOLDER_COLOUR });
  }
  return { swatches, hasSound };
}
