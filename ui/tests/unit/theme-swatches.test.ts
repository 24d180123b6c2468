import { describe, expect, test } from "vitest";
import { themeSwatches } from "../../src/features/settings/theme-swatches";
import { parseThemeDocument, type ThemeDocument } from "../../src/lib/theme-document";
import { builtinThemeText } from "../support/builtin-themes";

const led = (high: string, low?: string) => ({ curve: "CONSTANT", high, low, brightness: 80 });
const buzzer = { segments: [{ frequency_hz: 880, duration_ms: 100, volume: 50 }] };

function theme(scenes: Record<string, unknown>, states: Record<string, unknown>) {
  return { theme: { name: "t", version: 1 }, scenes, states };
}

describe("theme swatches", () => {
  test("default: working, success, error, waiting, and a sound from its error scene", () => {
    expect(themeSwatches(parseThemeDocument(builtinThemeText("default")))).toEqual({
      swatches: [
        { key: "WORKING", colour: "#4A9EFF" },
        { key: "SUCCESS", colour: "#00E676" },
        { key: "ERROR", colour: "#FF3B30" },
        { key: "WAITING", colour: "#FFB400" },
      ],
      hasSound: true,
    });
  });

  test("minimal: four white dots and no sound", () => {
    const summary = themeSwatches(parseThemeDocument(builtinThemeText("minimal")));
    expect(summary.swatches.map((s) => s.colour)).toEqual([
      "#FFFFFF",
      "#FFFFFF",
      "#FFFFFF",
      "#FFFFFF",
    ]);
    expect(summary.hasSound).toBe(false);
  });

  interface Case {
    name: string;
    document: ThemeDocument;
    swatches: Array<[string, string]>;
    hasSound: boolean;
  }
  const cases: Case[] = [
    {
      name: "IDLE and a custom state in document order, then a pad",
      document: theme(
        {
          calm: { leds: [led("#112233"), null, null], buzzer: null },
          ship: { leds: [null, led("#445566"), null], buzzer },
        },
        { IDLE: { scene: "calm" }, DEPLOYING: { scene: "ship" } },
      ),
      swatches: [
        ["IDLE", "#112233"],
        ["DEPLOYING", "#445566"],
        ["pad-2", "#334155"],
      ],
      hasSound: true,
    },
    {
      name: "all five standard states in their order, whatever the document's",
      document: theme(
        { s: { leds: [led("#000001"), null, null], buzzer: null } },
        {
          IDLE: { scene: "s" },
          WAITING: { scene: "s" },
          ERROR: { scene: "s" },
          SUCCESS: { scene: "s" },
          WORKING: { scene: "s" },
        },
      ),
      swatches: ["WORKING", "SUCCESS", "ERROR", "WAITING", "IDLE"].map((s) => [s, "#000001"]),
      hasSound: false,
    },
    {
      name: "two standard states and custom ones: the first three keys",
      document: theme(
        { a: { leds: [led("#0000aa"), null, null], buzzer: null } },
        {
          BUILD: { scene: "a" },
          ERROR: { scene: "a" },
          TEST: { scene: "a" },
          WORKING: { scene: "a" },
        },
      ),
      swatches: [
        ["BUILD", "#0000aa"],
        ["ERROR", "#0000aa"],
        ["TEST", "#0000aa"],
      ],
      hasSound: false,
    },
    {
      name: "the first light in use; its low colour without a high one",
      document: theme(
        {
          second: { leds: [null, led("#220000"), led("#330000")], buzzer: null },
          lowOnly: {
            leds: [
              null,
              null,
              { curve: "TRIANGLE", low: "#000044", brightness: 10, period_ms: 100 },
            ],
            buzzer: null,
          },
          dark: { leds: [null, null, null], buzzer: null },
        },
        {
          WORKING: { scene: "second" },
          SUCCESS: { scene: "lowOnly" },
          ERROR: { scene: "dark" },
          WAITING: { scene: "gone" },
        },
      ),
      swatches: [
        ["WORKING", "#220000"],
        ["SUCCESS", "#000044"],
        ["ERROR", "#334155"],
        ["WAITING", "#334155"],
      ],
      hasSound: false,
    },
    {
      name: "colours with several or no leading # are drawn with one",
      document: theme(
        {
          a: { leds: [led("##22C55E"), null, null], buzzer: null },
          b: { leds: [led("ef4444"), null, null], buzzer: null },
        },
        { WORKING: { scene: "a" }, ERROR: { scene: "b" } },
      ),
      swatches: [
        ["WORKING", "#22C55E"],
        ["ERROR", "#ef4444"],
        ["pad-2", "#334155"],
      ],
      hasSound: false,
    },
    {
      name: "inherited names are no scenes",
      document: theme(
        {},
        {
          WORKING: { scene: "constructor" },
          ERROR: { scene: "__proto__" },
          SUCCESS: { scene: "toString" },
        },
      ),
      swatches: [
        ["WORKING", "#334155"],
        ["SUCCESS", "#334155"],
        ["ERROR", "#334155"],
      ],
      hasSound: false,
    },
  ];
  test.each(cases)("$name", ({ document, swatches, hasSound }) => {
    const summary = themeSwatches(document);
    expect(summary.swatches.map((s) => [s.key, s.colour])).toEqual(swatches);
    expect(summary.hasSound).toBe(hasSound);
  });
});
