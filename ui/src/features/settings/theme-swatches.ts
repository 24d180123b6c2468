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

type Entries = Record<string, unknown>;

function entriesOf(value: unknown): Entries {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Entries)
    : {};
}

function own(entries: Entries, key: unknown): unknown {
  return typeof key === "string" && Object.hasOwn(entries, key) ? entries[key] : undefined;
}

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
export function themeSwatches(document: unknown): ThemeSummary {
  const root = entriesOf(document);
  const states = entriesOf(root.states);
  const scenes = entriesOf(root.scenes);
  const standard = STANDARD_STATES.filter((state) => Object.hasOwn(states, state));
  const chosen =
    standard.length >= MIN_SWATCHES ? standard : Object.keys(states).slice(0, MIN_SWATCHES);

  let hasSound = false;
  const swatches: ThemeSwatch[] = chosen.map((state) => {
    const scene = entriesOf(own(scenes, entriesOf(own(states, state)).scene));
    const leds = Array.isArray(scene.leds) ? scene.leds : [];
    const light = leds.find((led) => led !== null && led !== undefined);
    const track = entriesOf(light);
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
