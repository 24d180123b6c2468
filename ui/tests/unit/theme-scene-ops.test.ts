import { describe, expect, test } from "vitest";
import {
  activeMotion,
  activeOrder,
  activeSound,
  activeSpeed,
  applyMotion,
  applyOrder,
  applySound,
  applySpeed,
  changeBuzzer,
  changeLed,
  colourInputValue,
  darken,
  editStateScene,
  holdEditable,
  leadCurve,
  motionName,
  numberFromInput,
  setStateSetting,
  shapeLed,
  speedOf,
  toggleLed,
  type Scene,
} from "../../src/features/themes/scene-ops";
import { builtinThemeText } from "../support/builtin-themes";
import { parseThemeDocument } from "../../src/lib/theme-document";

const allOff: Scene = { leds: [null, null, null], buzzer: null };
const triangle = (high: string, extra: Record<string, unknown> = {}) => ({
  curve: "TRIANGLE",
  high,
  brightness: 70,
  low: "#000000",
  period_ms: 1200,
  phase_deg: 0,
  ...extra,
});
const steady = (high: string) => ({ curve: "CONSTANT", high, brightness: 70 });

const leds = (scene: Scene) => scene.leds as Array<Record<string, unknown> | null>;

describe("motion presets", () => {
  test("breathe on a scene with every light off lights all three in their colours", () => {
    const after = applyMotion(allOff, "breathe");
    expect(leds(after)).toEqual([
      {
        curve: "TRIANGLE",
        high: "#EF4444",
        brightness: 70,
        low: "#601b1b",
        period_ms: 1200,
        phase_deg: 0,
      },
      {
        curve: "TRIANGLE",
        high: "#F59E0B",
        brightness: 70,
        low: "#623f04",
        period_ms: 1200,
        phase_deg: 0,
      },
      {
        curve: "TRIANGLE",
        high: "#22C55E",
        brightness: 70,
        low: "#0e4f26",
        period_ms: 1200,
        phase_deg: 0,
      },
    ]);
    expect(after.buzzer).toBeNull();
    expect(allOff).toEqual({ leds: [null, null, null], buzzer: null });
  });

  test("flow staggers the phases; fade-in then syncs them while flow stays the active card", () => {
    const flow = applyMotion(allOff, "flow");
    expect(leds(flow).map((l) => l?.phase_deg)).toEqual([0, 120, 240]);
    expect([activeMotion(flow), activeOrder(flow)]).toEqual(["flow", "top-down"]);
    const fadeIn = applyMotion(flow, "fade-in");
    expect(leds(fadeIn).map((l) => [l?.curve, l?.phase_deg])).toEqual([
      ["SAW_UP", 0],
      ["SAW_UP", 0],
      ["SAW_UP", 0],
    ]);
    expect([activeMotion(fadeIn), activeOrder(fadeIn)]).toEqual(["flow", "sync"]);
  });

  test("blink adds a duty cycle to every light, steady strips them to colour and brightness", () => {
    const blink = applyMotion(
      { leds: [triangle("#123456", { repeat: 3, end_level: "HIGH" }), null, steady("#abcdef")] },
      "blink",
    );
    expect(leds(blink)).toEqual([
      {
        ...triangle("#123456", { repeat: 3, end_level: "HIGH" }),
        curve: "SQUARE",
        duty_percent: 50,
      },
      {
        curve: "SQUARE",
        high: "#F59E0B",
        brightness: 70,
        low: "#623f04",
        period_ms: 1200,
        phase_deg: 0,
        duty_percent: 50,
      },
      {
        curve: "SQUARE",
        high: "#abcdef",
        brightness: 70,
        low: "#445260",
        period_ms: 1200,
        phase_deg: 0,
        duty_percent: 50,
      },
    ]);
    const steadyAll = applyMotion(blink, "steady");
    expect(leds(steadyAll)).toEqual([steady("#123456"), steady("#F59E0B"), steady("#abcdef")]);
    expect(activeMotion(steadyAll)).toBe("steady");
  });

  test("an existing low colour, period, repeat and end level stay", () => {
    const entry = {
      curve: "SQUARE",
      low: "#010203",
      high: "#FF0000",
      brightness: 90,
      period_ms: 400,
      duty_percent: 50,
      repeat: 8,
      end_level: "HIGH",
    };
    const after = applyMotion({ leds: [entry, entry, entry], buzzer: null }, "fade-out");
    expect(leds(after)[2]).toEqual({
      curve: "SAW_DOWN",
      low: "#010203",
      high: "#FF0000",
      brightness: 90,
      period_ms: 400,
      repeat: 8,
      end_level: "HIGH",
      phase_deg: 0,
    });
  });
});

describe("darkening a colour to 40 %", () => {
  const cases: Array<[unknown, string]> = [
    ["#EF4444", "#601b1b"],
    ["#F59E0B", "#623f04"],
    ["#22C55E", "#0e4f26"],
    ["ffffff", "#666666"],
    ["#000000", "#000000"],
    ["##22C55E", "#000000"],
    ["#abc", "#000000"],
    ["#GG0000", "#000000"],
    ["red", "#000000"],
    [null, "#000000"],
    [42, "#000000"],
  ];
  test.each(cases)("%s gives %s", (colour, dark) => {
    expect(darken(colour)).toBe(dark);
  });
});

describe("the light shape rule", () => {
  test("every curve gets exactly its members", () => {
    const full = {
      curve: "SQUARE",
      low: "#111111",
      high: "#222222",
      brightness: 50,
      period_ms: 300,
      phase_deg: 90,
      duty_percent: 20,
      repeat: 2,
      end_level: "LOW",
    };
    expect(shapeLed(full, { curve: "CONSTANT" })).toEqual({
      curve: "CONSTANT",
      high: "#222222",
      brightness: 50,
    });
    expect(shapeLed(full, { curve: "TRIANGLE" })).toEqual({
      curve: "TRIANGLE",
      low: "#111111",
      high: "#222222",
      brightness: 50,
      period_ms: 300,
      phase_deg: 90,
      repeat: 2,
      end_level: "LOW",
    });
    expect(shapeLed(steady("#333333"), { curve: "SQUARE" })).toEqual({
      ...steady("#333333"),
      curve: "SQUARE",
      low: "#000000",
      period_ms: 1200,
      phase_deg: 0,
      duty_percent: 50,
    });
    // Null counts as absent, as in the format.
    expect(
      shapeLed({ curve: "SAW_UP", high: "#444444", brightness: 1, low: null, period_ms: null }, {}),
    ).toEqual({
      curve: "SAW_UP",
      high: "#444444",
      brightness: 1,
      low: "#000000",
      period_ms: 1200,
      phase_deg: 0,
    });
  });

  interface Case {
    name: string;
    scene: Scene;
    index: 0 | 1 | 2;
    change: Record<string, unknown>;
    entry: unknown;
  }
  const cases: Case[] = [
    {
      name: "repeat typed for a steady light is dropped",
      scene: { leds: [steady("#111111"), null, null] },
      index: 0,
      change: { repeat: 5 },
      entry: steady("#111111"),
    },
    {
      name: "the per-light blink on a light that is off starts from green",
      scene: allOff,
      index: 0,
      change: { curve: "SQUARE" },
      entry: {
        curve: "SQUARE",
        high: "#22C55E",
        brightness: 70,
        low: "#000000",
        period_ms: 1200,
        phase_deg: 0,
        duty_percent: 50,
      },
    },
    {
      name: "a colour on a light that is off turns it on in that colour",
      scene: allOff,
      index: 2,
      change: { high: "#0a0b0c" },
      entry: { curve: "CONSTANT", high: "#0a0b0c", brightness: 70 },
    },
    {
      name: "leaving the square wave drops the duty cycle",
      scene: { leds: [null, { ...triangle("#1"), curve: "SQUARE", duty_percent: 30 }, null] },
      index: 1,
      change: { curve: "SAW_UP" },
      entry: { ...triangle("#1"), curve: "SAW_UP" },
    },
    {
      name: "a period on a moving light",
      scene: { leds: [triangle("#1"), null, null] },
      index: 0,
      change: { period_ms: 3000 },
      entry: triangle("#1", { period_ms: 3000 }),
    },
  ];
  test.each(cases)("$name", ({ scene, index, change, entry }) => {
    const after = changeLed(scene, index, change);
    expect(leds(after)[index]).toEqual(entry);
    expect(leds(after).filter((_, i) => i !== index)).toEqual(
      leds(scene).filter((_, i) => i !== index),
    );
  });

  test("toggling: a lit light goes off, an off light comes on in its position colour", () => {
    const on = [0, 1, 2].reduce<Scene>((s, i) => toggleLed(s, i as 0 | 1 | 2), allOff);
    expect(leds(on)).toEqual([steady("#EF4444"), steady("#F59E0B"), steady("#22C55E")]);
    expect(leds(toggleLed(on, 1))).toEqual([steady("#EF4444"), null, steady("#22C55E")]);
  });
});

describe("speed and order", () => {
  test("a speed and an order change only the lit moving lights", () => {
    const scene = {
      leds: [steady("#111111"), triangle("#222222"), triangle("#333333", { phase_deg: 45 })],
      buzzer: null,
    };
    const slow = applySpeed(scene, "slow");
    expect(leds(slow).map((l) => l?.period_ms)).toEqual([undefined, 2800, 2800]);
    expect(leds(slow)[0]).toBe(scene.leds[0]);
    const upward = applyOrder(slow, "bottom-up");
    expect(leds(upward).map((l) => l?.phase_deg)).toEqual([undefined, 120, 0]);
    // The steady light counts 0: 0, 120, 0 is no order.
    expect(activeOrder(upward)).toBeNull();
    // Here the steady light's 0 happens to be the staggered order's first phase.
    expect(activeOrder(applyOrder(slow, "staggered"))).toBe("staggered");
    expect(
      activeOrder(
        applyOrder({ leds: [triangle("#1"), triangle("#2"), triangle("#3")] }, "staggered"),
      ),
    ).toBe("staggered");
  });

  const periods: Array<[number, string]> = [
    [5000, "slow"],
    [2200, "slow"],
    [2199, "medium"],
    [800, "medium"],
    [799, "fast"],
    [100, "fast"],
  ];
  test.each(periods)("a period of %i ms is %s", (period, speed) => {
    expect(speedOf(period)).toBe(speed);
  });

  test("the active speed follows the selected light, 1200 ms when it is off or has no period", () => {
    const scene = { leds: [null, triangle("#1", { period_ms: 2800 }), steady("#2")] };
    expect([0, 1, 2].map((i) => activeSpeed(scene, i as 0 | 1 | 2))).toEqual([
      "medium",
      "slow",
      "medium",
    ]);
    expect(activeSpeed({ leds: [triangle("#1", { period_ms: 600 })] }, 0)).toBe("fast");
  });

  test("the lead curve is the first lit light's; the rows name SAW_UP by the flow preset", () => {
    expect(leadCurve(allOff)).toBe("CONSTANT");
    expect(
      leadCurve({ leds: [null, { ...triangle("#1"), curve: "SAW_DOWN" }, steady("#2")] }),
    ).toBe("SAW_DOWN");
    expect(activeMotion({ leds: [{ ...triangle("#1"), curve: "MYSTERY" }] })).toBeNull();
    expect(
      ["CONSTANT", "SQUARE", "TRIANGLE", "SAW_UP", "SAW_DOWN", "MYSTERY"].map(motionName),
    ).toEqual(["常亮", "闪烁", "呼吸", "流动", "渐弱", "MYSTERY"]);
  });
});

describe("sounds and buzzer details", () => {
  test("alert, then a volume change leaves one segment and no active sound; alert again restores both", () => {
    const alert = applySound(allOff, "alert");
    expect(JSON.stringify(alert.buzzer)).toBe(
      '{"repeat":3,"segments":[{"frequency_hz":2000,"duration_ms":140,"volume":70},{"frequency_hz":0,"duration_ms":100,"volume":0}]}',
    );
    expect(activeSound(alert)).toBe("alert");
    const quieter = changeBuzzer(alert, "volume", 50);
    expect(quieter.buzzer).toEqual({
      repeat: 3,
      segments: [{ frequency_hz: 2000, duration_ms: 140, volume: 50 }],
    });
    expect(activeSound(quieter)).toBeNull();
    expect(applySound(quieter, "alert")).toEqual(alert);
    expect(changeBuzzer(alert, "repeat", 5).buzzer).toEqual({
      ...(alert.buzzer as object),
      repeat: 5,
    });
  });

  test("a built-in buzzer carrying start_delay_ms shows no sound; choosing one drops it", () => {
    const source = parseThemeDocument(builtinThemeText("default"));
    const alertRed = source.scenes["alert-red"] as Scene;
    expect(activeSound(alertRed)).toBeNull();
    const changed = changeBuzzer(alertRed, "frequency_hz", 1000);
    expect(changed.buzzer).toEqual({
      start_delay_ms: 0,
      repeat: 1,
      segments: [{ frequency_hz: 1000, duration_ms: 150, volume: 60 }],
    });
    const gentle = applySound(alertRed, "gentle");
    expect(gentle.buzzer).toEqual({
      repeat: 1,
      segments: [{ frequency_hz: 1200, duration_ms: 100, volume: 30 }],
    });
    expect(activeSound(gentle)).toBe("gentle");
  });

  test("no buzzer is silent; the details of an empty buzzer start from the default segment", () => {
    expect(activeSound(allOff)).toBe("silent");
    expect(activeSound({ leds: [] })).toBe("silent");
    expect(changeBuzzer(allOff, "volume", 10)).toBe(allOff);
    expect(changeBuzzer({ buzzer: { repeat: 2, segments: [] } }, "duration_ms", 90).buzzer).toEqual(
      {
        repeat: 2,
        segments: [{ duration_ms: 90, frequency_hz: 1800, volume: 60 }],
      },
    );
  });
});

describe("state settings and inputs", () => {
  const draft = parseThemeDocument(builtinThemeText("default"));

  test("a setting changes only the selected state's configuration", () => {
    const after = setStateSetting(draft, "WORKING", "transition_ms", 3000);
    expect(after.states.WORKING).toEqual({ scene: "breath-blue", transition_ms: 3000 });
    expect(after.states.WAITING).toEqual(draft.states.WAITING);
    expect((draft.states.WORKING as { transition_ms: number }).transition_ms).toBe(300);
    expect(setStateSetting(draft, "SUCCESS", "hold_ms", 8000).states.SUCCESS).toEqual({
      scene: "glow-green",
      transition_ms: 500,
      hold_ms: 8000,
    });
  });

  test("a scene edit reaches the selected state's scene in a new draft", () => {
    const after = editStateScene(draft, "SUCCESS", (scene) => applySound(scene, "gentle"));
    expect(after).not.toBe(draft);
    expect(after.scenes["glow-green"]).toEqual({
      ...(draft.scenes["glow-green"] as object),
      buzzer: SOUND_GENTLE,
    });
    expect(after.scenes["breath-blue"]).toEqual(draft.scenes["breath-blue"]);
    expect((draft.scenes["glow-green"] as Scene).buzzer).toBeNull();
    expect(editStateScene(draft, "IDLE", (scene) => applySound(scene, "gentle"))).toBe(draft);
  });

  test("hold time only for the finished states", () => {
    expect(
      ["IDLE", "WORKING", "WAITING", "SUCCESS", "ERROR", "REVIEW"].filter(holdEditable),
    ).toEqual(["SUCCESS", "ERROR"]);
  });

  test("an emptied number input gives 0; colours reach a colour input as #rrggbb", () => {
    expect(["", "12", "2500", "1e3", "-"].map(numberFromInput)).toEqual([0, 12, 2500, 1000, 0]);
    expect([
      colourInputValue("#AbCdEf", "#000000"),
      colourInputValue("##22C55E", "#000000"),
      colourInputValue("22c55e", "#000000"),
    ]).toEqual(["#abcdef", "#22c55e", "#22c55e"]);
    expect([colourInputValue("url(x)", "#000000"), colourInputValue(undefined, "#000000")]).toEqual(
      ["#000000", "#000000"],
    );
  });
});

const SOUND_GENTLE = {
  repeat: 1,
  segments: [{ frequency_hz: 1200, duration_ms: 100, volume: 30 }],
};
