import { describe, expect, test } from "vitest";
import { sceneForState } from "../../src/features/dashboard/model";
import {
  colourFromHex,
  crossFade,
  curveLevel,
  glowRadius,
  ledColourAt,
  lightStyle,
  PreviewAnimator,
  readLedEntry,
  scaleColour,
  soundNote,
  type LedTrackModel,
  type Rgb,
} from "../../src/components/scene-light-preview/model";
import { sceneFixture, type CompiledLed, type FixtureState } from "../support/scene-fixture";

const WHITE = "#FFFFFF";

function led(entry: Record<string, unknown>): LedTrackModel {
  const track = readLedEntry(entry);
  if (track === null) {
    throw new Error("entry not read");
  }
  return track;
}

describe("colour of an entry over time", () => {
  const cases: Array<{ name: string; entry: Record<string, unknown>; at: Array<[number, Rgb]> }> = [
    {
      name: "CONSTANT #FF0000 at 50 is half red, steady",
      entry: { curve: "CONSTANT", high: "#FF0000", brightness: 50 },
      at: [
        [0, [128, 0, 0]],
        [1234, [128, 0, 0]],
        [99_999, [128, 0, 0]],
      ],
    },
    {
      name: "SQUARE duty 30: white for the first 300 ms of each second",
      entry: { curve: "SQUARE", high: WHITE, brightness: 100, period_ms: 1000, duty_percent: 30 },
      at: [
        [0, [255, 255, 255]],
        [299, [255, 255, 255]],
        [300, [0, 0, 0]],
        [999, [0, 0, 0]],
        [1000, [255, 255, 255]],
        [1299.5, [255, 255, 255]],
        [1300, [0, 0, 0]],
      ],
    },
    {
      name: "SQUARE without duty switches at half the period",
      entry: { curve: "SQUARE", high: WHITE, brightness: 100, period_ms: 1000 },
      at: [
        [499, [255, 255, 255]],
        [500, [0, 0, 0]],
      ],
    },
    {
      name: "TRIANGLE rises to the middle of its period and falls back",
      entry: { curve: "TRIANGLE", high: WHITE, brightness: 100, period_ms: 2000 },
      at: [
        [0, [0, 0, 0]],
        [500, [128, 128, 128]],
        [1000, [255, 255, 255]],
        [1500, [128, 128, 128]],
        [2000, [0, 0, 0]],
      ],
    },
    {
      name: "brightness scales only the swing above low",
      entry: { curve: "TRIANGLE", low: "#202020", high: WHITE, brightness: 50, period_ms: 2000 },
      at: [
        [0, [32, 32, 32]],
        [1000, [144, 144, 144]],
      ],
    },
    {
      name: "SAW_UP and SAW_DOWN",
      entry: { curve: "SAW_UP", high: "#C80064", brightness: 100, period_ms: 400 },
      at: [
        [0, [0, 0, 0]],
        [100, [50, 0, 25]],
        [399, [200, 0, 100]],
        [400, [0, 0, 0]],
      ],
    },
    {
      name: "SAW_DOWN starts high",
      entry: { curve: "SAW_DOWN", high: "#C80064", brightness: 100, period_ms: 400 },
      at: [
        [0, [200, 0, 100]],
        [100, [150, 0, 75]],
      ],
    },
    {
      name: "phase 90 starts a quarter into the period",
      entry: { curve: "SAW_UP", high: "#C80000", brightness: 100, period_ms: 1000, phase_deg: 90 },
      at: [
        [0, [50, 0, 0]],
        [750, [0, 0, 0]],
      ],
    },
    {
      name: "low shows at full value at level 0; after two periods the LOW end level, scaled whole",
      entry: {
        curve: "TRIANGLE",
        low: "#00FF00",
        high: WHITE,
        brightness: 40,
        period_ms: 1000,
        repeat: 2,
        end_level: "LOW",
      },
      at: [
        [1999, [0, 255, 0]],
        [2000, [0, 102, 0]],
        [60_000, [0, 102, 0]],
      ],
    },
    {
      name: "the phase counts toward the repeat limit",
      entry: {
        curve: "TRIANGLE",
        low: "#00FF00",
        high: WHITE,
        brightness: 40,
        period_ms: 1000,
        repeat: 2,
        end_level: "LOW",
        phase_deg: 180,
      },
      at: [
        [1499, [0, 255, 0]],
        [1500, [0, 102, 0]],
      ],
    },
    {
      name: "without an end level the light goes off at the end",
      entry: {
        curve: "TRIANGLE",
        low: "#00FF00",
        high: WHITE,
        brightness: 40,
        period_ms: 1000,
        repeat: 2,
      },
      at: [
        [1000, [0, 255, 0]],
        [2000, [0, 0, 0]],
      ],
    },
    {
      name: "the HIGH end level",
      entry: {
        curve: "SAW_DOWN",
        high: "#FF8000",
        brightness: 80,
        period_ms: 500,
        repeat: 3,
        end_level: "HIGH",
      },
      at: [[1500, [204, 102, 0]]],
    },
    {
      name: "a curve without a period is steady at high",
      entry: { curve: "TRIANGLE", high: "#FF8000", brightness: 40 },
      at: [
        [0, [102, 51, 0]],
        [777, [102, 51, 0]],
      ],
    },
    {
      name: "an unknown or missing curve holds level 1",
      entry: { curve: "PULSE", low: "#202020", high: WHITE, brightness: 50, period_ms: 1000 },
      at: [
        [0, [144, 144, 144]],
        [400, [144, 144, 144]],
      ],
    },
    {
      name: "three-digit colours give black, six digits without # read",
      entry: { curve: "TRIANGLE", low: "#abc", high: "00ff00", brightness: 100, period_ms: 1000 },
      at: [
        [0, [0, 0, 0]],
        [500, [0, 255, 0]],
      ],
    },
    {
      name: "a run of leading # reads as the light reads it",
      entry: { curve: "CONSTANT", high: "##FF0000", brightness: 100 },
      at: [[0, [255, 0, 0]]],
    },
    {
      name: "negative time counts as the start",
      entry: { curve: "SAW_UP", high: WHITE, brightness: 100, period_ms: 1000 },
      at: [[-500, [0, 0, 0]]],
    },
  ];
  test.each(cases)("$name", ({ entry, at }) => {
    const track = led(entry);
    expect(at.map(([t]) => [t, ledColourAt(track, t)])).toEqual(at);
  });

  test("curve levels by position", () => {
    const p = 1000;
    const levels = ["CONSTANT", "SQUARE", "TRIANGLE", "SAW_UP", "SAW_DOWN", "OTHER", null].map(
      (curve) => [0, 250, 500, 750].map((r) => curveLevel(curve, r, p, 50)),
    );
    expect(levels).toEqual([
      [1, 1, 1, 1],
      [1, 1, 0, 0],
      [0, 0.5, 1, 0.5],
      [0, 0.25, 0.5, 0.75],
      [1, 0.75, 0.5, 0.25],
      [1, 1, 1, 1],
      [1, 1, 1, 1],
    ]);
  });
});

describe("rounding and painting", () => {
  test("halves round up, exactly even where floating point falls short", () => {
    // 45 × 0.7 is 31.499999999999996 in binary floating point.
    expect(scaleColour([45, 255, 1], 70)).toEqual([32, 179, 1]);
    expect(scaleColour([255, 255, 255], 50)).toEqual([128, 128, 128]);
    expect(scaleColour([255, 3, 0], 0)).toEqual([0, 0, 0]);
    expect(crossFade([0, 10, 255], [255, 11, 0], 0.5)).toEqual([128, 11, 128]);
    expect(crossFade([0, 0, 0], [200, 100, 50], -1)).toEqual([0, 0, 0]);
    expect(crossFade([0, 0, 0], [200, 100, 50], 7)).toEqual([200, 100, 50]);
  });

  test("glow radius in its shortest decimal form", () => {
    const radii = [0, 10, 17, 18, 21, 50, 75, 80, 100].map(glowRadius);
    expect(radii).toEqual([8, 8, 8, 8.1, 9.45, 22.5, 33.75, 36, 45]);
    expect(lightStyle([128, 0, 0], glowRadius(50))).toEqual({
      backgroundColor: "rgb(128,0,0)",
      boxShadow: "0 0 22.5px rgb(128,0,0)",
      opacity: "1",
    });
    expect(lightStyle([0, 0, 0], glowRadius(0))).toEqual({
      backgroundColor: "rgb(0,0,0)",
      boxShadow: "0 0 8px rgb(0,0,0)",
      opacity: "1",
    });
    expect(lightStyle([0, 0, 0], null)).toEqual({
      backgroundColor: "rgb(0,0,0)",
      boxShadow: "none",
      opacity: "0.1",
    });
  });

  test("hand-written values that are not usable count as absent", () => {
    const cases: Array<[string, unknown, LedTrackModel | null | Partial<LedTrackModel>]> = [
      ["null", null, null],
      ["a number", 7, null],
      ["an array", [1, 2], null],
      ["no brightness", { curve: "CONSTANT", high: WHITE }, null],
      ["a text brightness", { curve: "CONSTANT", high: WHITE, brightness: "80" }, null],
      [
        "texts for numbers",
        {
          curve: "SQUARE",
          high: 12,
          brightness: 20,
          period_ms: "9",
          phase_deg: "x",
          duty_percent: {},
          repeat: [],
        },
        {
          curve: "SQUARE",
          high: [0, 0, 0],
          periodMs: null,
          phaseDeg: 0,
          dutyPercent: 50,
          repeat: 0,
          endLevel: "OFF",
        },
      ],
      [
        "a negative period",
        { curve: "SAW_UP", high: WHITE, brightness: 20, period_ms: -100 },
        { periodMs: null },
      ],
    ];
    for (const [name, entry, expected] of cases) {
      const track = readLedEntry(entry);
      if (expected === null) {
        expect(track, name).toBeNull();
      } else {
        expect(track, name).toMatchObject(expected);
      }
    }
    // Over-bright values still give valid channels.
    expect(ledColourAt(led({ curve: "CONSTANT", high: WHITE, brightness: 300 }), 0)).toEqual([
      255, 255, 255,
    ]);
    // A negative phase still lands inside the period.
    expect(
      ledColourAt(
        led({ curve: "SAW_UP", high: "#C80000", brightness: 100, period_ms: 1000, phase_deg: -90 }),
        0,
      ),
    ).toEqual([150, 0, 0]);
  });
});

describe("frames", () => {
  const red = {
    leds: [
      { curve: "CONSTANT", high: "#FF0000", brightness: 100 },
      null,
      { curve: "SAW_UP", high: WHITE, brightness: 100, period_ms: 1000 },
    ],
  };
  const blue = {
    leds: [
      { curve: "CONSTANT", high: "#0000FF", brightness: 80 },
      { curve: "CONSTANT", high: "#0000FF", brightness: 80 },
      null,
    ],
  };

  test("no scene: three black lights at a tenth, no glow", () => {
    const animator = new PreviewAnimator();
    animator.setScene(null, 300, 0);
    expect(animator.frame(50)).toEqual([0, 1, 2].map(() => ({ colour: [0, 0, 0], glowPx: null })));
  });

  test("a missing entry is dark while the others animate; a fade goes from the last painted colours", () => {
    const animator = new PreviewAnimator();
    animator.setScene(red, 500, 1000);
    expect(animator.frame(1500)).toEqual([
      { colour: [255, 0, 0], glowPx: 45 },
      { colour: [0, 0, 0], glowPx: null },
      { colour: [128, 128, 128], glowPx: 45 },
    ]);
    animator.setScene(blue, 500, 2000);
    // Halfway: from the colours above toward blue at 250 ms.
    expect(animator.frame(2250).map((p) => p.colour)).toEqual([
      [128, 0, 102],
      [0, 0, 102],
      [64, 64, 64],
    ]);
    expect(animator.frame(2500).map((p) => p.colour)).toEqual([
      [0, 0, 204],
      [0, 0, 204],
      [0, 0, 0],
    ]);
  });

  test("the first scene and a scene after null show without a fade; a change to null fades", () => {
    const animator = new PreviewAnimator();
    animator.setScene(blue, 1000, 0);
    expect(animator.frame(0)[0].colour).toEqual([0, 0, 204]);
    animator.setScene(null, 1000, 100);
    const toNull = animator.frame(600);
    expect(toNull[0]).toEqual({ colour: [0, 0, 102], glowPx: null });
    animator.setScene(red, 1000, 700);
    expect(animator.frame(700)[0].colour).toEqual([255, 0, 0]);
  });

  // Frames from `from` to `to` ms (every 10 ms): the first at which the animator repeats its last
  // frame by identity, and whether each frame's colours equal a fresh evaluation at that time.
  describe("a frame that can no longer change is repeated as it stands", () => {
    const saw = { curve: "SAW_UP", high: WHITE, brightness: 100, period_ms: 1000 };
    const cases: Array<{
      name: string;
      scene: unknown;
      transitionMs: number;
      // The first frame time repeated, or null when the lights never settle.
      settlesAt: number | null;
    }> = [
      { name: "no scene", scene: null, transitionMs: 0, settlesAt: 0 },
      { name: "steady colours", scene: blue, transitionMs: 0, settlesAt: 0 },
      { name: "an endless curve", scene: red, transitionMs: 0, settlesAt: null },
      {
        name: "two cycles, then the end level",
        scene: { leds: [{ ...saw, repeat: 2, end_level: "LOW" }, null, null] },
        transitionMs: 0,
        settlesAt: 2000,
      },
      {
        name: "the phase offset reaches the end level earlier",
        scene: { leds: [{ ...saw, repeat: 2, phase_deg: 180 }, null, null] },
        transitionMs: 0,
        settlesAt: 1500,
      },
      {
        name: "steady colours after a fade from a moving curve",
        scene: blue,
        transitionMs: 500,
        settlesAt: 500,
      },
    ];
    for (const c of cases) {
      test(c.name, () => {
        const animator = new PreviewAnimator();
        // A scene before, so that a transition fades from it.
        animator.setScene(red, 0, 0);
        animator.frame(4250);
        animator.setScene(c.scene, c.transitionMs, 10_000);
        const reference = new PreviewAnimator();
        reference.setScene(red, 0, 0);
        reference.frame(4250);
        let previous: unknown = null;
        let settledAt: number | null = null;
        for (let t = 0; t <= 3000; t += 10) {
          const frame = animator.frame(10_000 + t);
          if (frame === previous && settledAt === null) {
            settledAt = t - 10;
          }
          previous = frame;
          // A fresh animator started the same way paints the same colours at every time.
          reference.setScene(c.scene, c.transitionMs, 10_000);
          expect(frame).toEqual(reference.frame(10_000 + t));
          reference.setScene(red, 0, 0);
          reference.frame(4250);
        }
        expect(settledAt).toBe(c.settlesAt);
      });
    }

    test("a new scene moves again, fading from the repeated frame", () => {
      const animator = new PreviewAnimator();
      animator.setScene(blue, 0, 0);
      const still = animator.frame(100);
      expect(animator.frame(200)).toBe(still);
      animator.setScene(red, 1000, 300);
      const moving = animator.frame(800);
      expect(moving).not.toBe(still);
      expect(moving[0].colour).toEqual([128, 0, 102]);
    });
  });

  test("the still frame stands at the given time without a fade", () => {
    const animator = new PreviewAnimator();
    animator.setScene(blue, 0, 0);
    animator.frame(0);
    animator.setScene(red, 250, 10);
    expect(animator.stillFrame(250).map((p) => p.colour)).toEqual([
      [255, 0, 0],
      [0, 0, 0],
      [64, 64, 64],
    ]);
  });
});

describe("against the core's compiled scenes", () => {
  const CURVES = ["CONSTANT", "SQUARE", "TRIANGLE", "SAW_UP", "SAW_DOWN"];
  const END_LEVELS = ["OFF", "LOW", "HIGH"];

  // What the light plays, read from the compiled track with the preview's arithmetic.
  function fromCompiled(track: CompiledLed): LedTrackModel {
    return {
      curve: CURVES[track.curve],
      low: track.low,
      high: track.high,
      brightness: track.brightness,
      periodMs: track.period_ms > 0 ? track.period_ms : null,
      phaseDeg: (track.phase * 360) / 65536,
      dutyPercent: track.duty_percent,
      repeat: track.repeat_count,
      endLevel: END_LEVELS[track.end_level],
      glowPx: glowRadius(track.brightness),
    };
  }

  const states: Array<{ id: string } & FixtureState> = sceneFixture.themes.flatMap((theme) =>
    theme.states.map((s) => ({ id: `${theme.name} ${s.state}`, ...s })),
  );

  test("covers the six built-in themes and the edge-case theme", () => {
    expect(sceneFixture.themes.map((t) => t.name)).toEqual([
      "default",
      "minimal",
      "neon",
      "nature",
      "aurora",
      "focus",
      "preview-edge",
    ]);
    expect(states.length).toBeGreaterThan(30);
  });

  test("colour texts read as the core reads them", () => {
    const read = sceneFixture.colours.map(({ text }) => ({ text, rgb: colourFromHex(text) }));
    expect(read).toEqual(sceneFixture.colours);
  });

  test.each(states)("$id: each entry reads as the core compiled it", ({ scene, compiled }) => {
    compiled.leds.forEach((want, i) => {
      const entry = scene.leds[i];
      const track = readLedEntry(entry);
      if (entry === null) {
        expect(track).toBeNull();
        expect(want).toEqual({
          curve: 0,
          low: [0, 0, 0],
          high: [0, 0, 0],
          brightness: 0,
          period_ms: 0,
          phase: 0,
          duty_percent: 0,
          repeat_count: 0,
          end_level: 0,
        });
        return;
      }
      expect(track).not.toBeNull();
      const got = track!;
      expect({
        curve: CURVES.indexOf(got.curve ?? ""),
        low: got.low,
        high: got.high,
        brightness: got.brightness,
        period_ms: got.periodMs ?? 0,
        repeat_count: got.repeat,
        end_level: END_LEVELS.indexOf(got.endLevel),
      }).toEqual({
        curve: want.curve,
        low: want.low,
        high: want.high,
        brightness: want.brightness,
        period_ms: want.period_ms,
        repeat_count: want.repeat_count,
        end_level: want.end_level,
      });
      // The core keeps the phase in 1/65536 of a period, 360° wrapping to 0.
      const phase = (got.phaseDeg / 360) % 1;
      expect(Math.abs(phase - want.phase / 65536)).toBeLessThan(1 / 65536);
      if (want.curve === 1) {
        expect(got.dutyPercent).toBe(want.duty_percent);
      }
    });
  });

  test.each(states)(
    "$id: transition and sound note follow the compiled scene",
    ({ state, entry, scene, compiled }) => {
      const document = {
        theme: { name: "fixture" },
        states: { [state]: entry },
        scenes: { [entry.scene]: scene },
      };
      const derived = sceneForState(document, state);
      expect(derived.scene).toBe(scene);
      expect(derived.transitionMs ?? 0).toBe(compiled.transition_ms);
      expect(soundNote(scene)).toBe(
        compiled.buzzer.segments.length > 0 ? "已配置提示音" : "无提示音",
      );
    },
  );

  // Where the preview knowingly differs from the light, by behaviour.
  const EXCEPTIONS = [
    {
      name: "a phase of 360° with a repeat count ends one period early in the preview",
      applies: (entry: Record<string, unknown>) =>
        entry.phase_deg === 360 && Number(entry.repeat) > 0,
      // Preview and light differ exactly in the last period the light still plays.
      differsAt: (entry: Record<string, unknown>, t: number) => {
        const period = Number(entry.period_ms);
        const repeat = Number(entry.repeat);
        return t >= period * (repeat - 1) && t < period * repeat;
      },
    },
  ];

  function sampleTimes(track: CompiledLed): number[] {
    const period = track.period_ms || 1000;
    const periods = track.repeat_count > 0 ? track.repeat_count + 1 : 2;
    const times = [];
    for (let k = 0; k <= periods * 16; k += 1) {
      times.push(Math.round((period * k) / 16), Math.round((period * k) / 16) + 7);
    }
    return times;
  }

  test.each(states)(
    "$id: sampled colours agree with the compiled tracks",
    ({ scene, compiled }) => {
      compiled.leds.forEach((want, i) => {
        const entry = scene.leds[i] as Record<string, unknown> | null;
        const track = readLedEntry(entry);
        const light = fromCompiled(want);
        const exception = entry === null ? undefined : EXCEPTIONS.find((e) => e.applies(entry));
        for (const t of sampleTimes(want)) {
          const preview = track === null ? [0, 0, 0] : ledColourAt(track, t);
          const shown = ledColourAt(light, t);
          const close = preview.every((c, k) => Math.abs(c - shown[k]) <= 1);
          const expected = exception === undefined || !exception.differsAt(entry!, t);
          expect(close, `LED ${i} at ${t} ms: preview ${preview}, light ${shown}`).toBe(expected);
        }
      });
    },
  );

  test("each named exception occurs in the fixture", () => {
    for (const exception of EXCEPTIONS) {
      const found = states.some(({ scene }) =>
        scene.leds.some(
          (entry) => entry !== null && exception.applies(entry as Record<string, unknown>),
        ),
      );
      expect(found, exception.name).toBe(true);
    }
  });
});
