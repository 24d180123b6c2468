import { describe, expect, test } from "vitest";
import type { BleDeviceInfo, DeviceSnapshot } from "../../src/lib/types";
import { formatStartTime, sceneForState } from "../../src/features/dashboard/model";
import { readThemeDocument } from "../../src/lib/theme-document";
import {
  faultText,
  managedDevice,
  managedStatus,
  recognizedDevices,
  signalText,
  sortDevices,
} from "../../src/features/devices/model";
import {
  isValidCustomName,
  normalizeCustomName,
  pushRecent,
  triggerMessage,
} from "../../src/features/preview/model";
import { readSceneLeds } from "../../src/components/scene-light-preview/model";
import { deviceFixture } from "../support/fixtures";
import { fixtureDocument } from "../support/scene-fixture";

describe("the overview's scene for the business state", () => {
  const waitingScene = { leds: [null, null, null] };
  const idleScene = { leds: [{ curve: "CONSTANT", high: "#22C55E", brightness: 30 }, null, null] };
  const custom = {
    theme: { name: "mine", version: 1 },
    scenes: { waiting: waitingScene, idle: idleScene },
    states: {
      WAITING: { scene: "waiting", transition_ms: 400 },
      IDLE: { scene: "idle", transition_ms: 900 },
      BROKEN: { scene: "nowhere", transition_ms: 120 },
    },
  };

  const cases = [
    {
      name: "a mapped state gives its own scene and transition",
      doc: custom,
      state: "WAITING",
      scene: waitingScene,
      transitionMs: 400,
    },
    {
      name: "an unmapped state falls back to the IDLE entry",
      doc: custom,
      state: "REVIEW",
      scene: idleScene,
      transitionMs: 900,
    },
    {
      name: "an entry naming a missing scene gives no scene",
      doc: custom,
      state: "BROKEN",
      scene: null,
      transitionMs: 120,
    },
    {
      name: "inherited names are not entries",
      doc: custom,
      state: "constructor",
      scene: idleScene,
      transitionMs: 900,
    },
    {
      name: "__proto__ is not an entry either",
      doc: custom,
      state: "__proto__",
      scene: idleScene,
      transitionMs: 900,
    },
    { name: "no document", doc: null, state: "WAITING", scene: null, transitionMs: undefined },
  ];
  test.each(cases)("$name", ({ doc, state, scene, transitionMs }) => {
    const derived = sceneForState(doc, state);
    expect(derived.scene).toBe(scene);
    expect(derived.transitionMs).toBe(transitionMs);
  });

  test("with a built-in theme (none maps IDLE) IDLE, custom and inherited names show no scene; WORKING its scene", () => {
    const doc = fixtureDocument("default");
    for (const state of [
      "IDLE",
      "REVIEW",
      "constructor",
      "__proto__",
      "toString",
      "hasOwnProperty",
    ]) {
      expect(sceneForState(doc, state), state).toEqual({ scene: null, transitionMs: undefined });
    }
    const working = sceneForState(doc, "WORKING");
    expect(working.scene).toBe(
      (doc.scenes as Record<string, unknown>)[
        (doc.states as Record<string, { scene: string }>).WORKING.scene
      ],
    );
    expect(working.transitionMs).toBe(300);
  });

  test("a stored state literally named __proto__ or constructor is found as an entry", () => {
    const doc = readThemeDocument(
      '{"theme":{"name":"t"},"scenes":{"s":{"leds":[null,null,null]}},"states":{"__proto__":{"scene":"s"},"constructor":{"scene":"s","transition_ms":5}}}',
    );
    expect(sceneForState(doc, "__proto__").scene).toEqual({ leds: [null, null, null] });
    expect(sceneForState(doc, "constructor").transitionMs).toBe(5);
  });

  test("stored text that is not a usable document gives dim lights, never an error", () => {
    const texts = [
      "not json",
      "[1,2,3]",
      "null",
      '"text"',
      '{"states":[],"scenes":{}}',
      '{"states":{"IDLE":"idle"},"scenes":{"idle":{}}}',
      '{"states":{"IDLE":{"scene":7}},"scenes":{"7":{}}}',
      '{"states":{"IDLE":{"scene":"a"}},"scenes":[{"leds":[]}]}',
      '{"states":{"IDLE":{"scene":"a","transition_ms":"300"}},"scenes":{"a":{"leds":{"0":{}}}}}',
      '{"states":{"IDLE":{"scene":"a"}},"scenes":{"a":{"leds":[{"curve":"CONSTANT","high":"#fff","brightness":"full"},5,"x"]}}}',
    ];
    for (const text of texts) {
      const { scene, transitionMs } = sceneForState(readThemeDocument(text), "IDLE");
      expect(readSceneLeds(scene), text).toEqual([null, null, null]);
      expect(transitionMs === undefined || typeof transitionMs === "number", text).toBe(true);
    }
  });

  test("start time: hour and minute of the local day, or a dash", () => {
    const ts = 1_765_000_000_000;
    const local = new Date(ts);
    const expected = `${String(local.getHours()).padStart(2, "0")}:${String(local.getMinutes()).padStart(2, "0")}`;
    expect(formatStartTime(ts, "zh-CN")).toBe(expected);
    expect([0, undefined, null, Number.NaN].map((v) => formatStartTime(v, "zh-CN"))).toEqual([
      "—",
      "—",
      "—",
      "—",
    ]);
  });
});

describe("devices", () => {
  test("signal text", () => {
    const cases: Array<[number | null, string]> = [
      [-30, "信号很强"],
      [-60, "信号很强"],
      [-61, "信号良好"],
      [-75, "信号良好"],
      [-76, "信号较弱"],
      [-100, "信号较弱"],
      [null, "信号未知"],
    ];
    expect(cases.map(([rssi]) => [rssi, signalText(rssi)])).toEqual(cases);
  });

  const dev = (address: string, rssi: number | null): BleDeviceInfo => ({
    address,
    name: null,
    rssi,
    recognized: true,
  });

  test.each([
    {
      name: "the remembered light first, however weak",
      devices: [dev("BB", -40), dev("AA", -90)],
      remembered: "AA",
      order: ["AA", "BB"],
    },
    {
      name: "strongest first, equal signals by address",
      devices: [dev("C3", -50), dev("A1", -70), dev("B2", -50), dev("D4", -45)],
      remembered: null,
      order: ["D4", "B2", "C3", "A1"],
    },
    {
      name: "no signal after every signal, among themselves by address",
      devices: [dev("Z9", null), dev("M5", -99), dev("A0", null), dev("Q7", -20)],
      remembered: "M5",
      order: ["M5", "Q7", "A0", "Z9"],
    },
  ])("order: $name", ({ devices, remembered, order }) => {
    expect(sortDevices(devices, remembered).map((d) => d.address)).toEqual(order);
    // The input stays as it was.
    expect(devices.map((d) => d.address)).not.toEqual(order);
  });

  test("only recognised device records are kept from a scan", () => {
    const answer = [
      dev("A", -1),
      { ...dev("B", -2), recognized: false },
      null,
      "C",
      { address: 5, recognized: true },
    ];
    expect(recognizedDevices(answer).map((d) => d.address)).toEqual(["A"]);
    expect(recognizedDevices({ address: "A" })).toEqual([]);
  });

  test("the managed light: remembered, else the snapshot's light", () => {
    const device = (fields: Partial<DeviceSnapshot>) => deviceFixture(fields) as DeviceSnapshot;
    expect(
      managedDevice({ address: "R", name: null }, device({ address: "S", name: "x" })),
    ).toEqual({ address: "R", name: null });
    expect(managedDevice(null, device({ address: "S", name: "Brisolt-7" }))).toEqual({
      address: "S",
      name: "Brisolt-7",
    });
    expect(managedDevice(null, device({ address: "S", name: "" }))).toEqual({
      address: "S",
      name: "Morlin-Light",
    });
    expect(managedDevice(null, device({ address: null }))).toBeNull();
    expect(managedDevice(null, null)).toBeNull();
  });

  test("the managed light's tag, first match wins", () => {
    const flags = [
      [true, true, true],
      [false, true, true],
      [false, false, true],
      [false, false, false],
    ].map(([connected, connecting, reconnecting]) =>
      managedStatus({ connected, connecting, reconnecting }),
    );
    expect(flags).toEqual([
      { text: "连接正常", tone: "success" },
      { text: "正在连接", tone: "warning" },
      { text: "正在重连", tone: "warning" },
      { text: "未连接", tone: "neutral" },
    ]);
  });

  test("fault text", () => {
    expect(faultText({ source: 2, code: 513, context: 0 })).toBe("来源 2，故障码 513，上下文 0。");
  });
});

describe("custom state names", () => {
  test.each([
    { input: "  review ", name: "REVIEW", valid: true },
    { input: "build_2-x", name: "BUILD_2-X", valid: true },
    { input: "a".repeat(64), name: "A".repeat(64), valid: true },
    { input: "a".repeat(65), name: "A".repeat(65), valid: false },
    { input: "a b", name: "A B", valid: false },
    { input: "评审", name: "评审", valid: false },
    { input: "a.b", name: "A.B", valid: false },
    { input: "   ", name: "", valid: false },
    { input: "\u3000ok\t", name: "OK", valid: true },
  ])("$input", ({ input, name, valid }) => {
    expect(normalizeCustomName(input)).toBe(name);
    expect(isValidCustomName(normalizeCustomName(input))).toBe(valid);
  });

  test("recent names: newest first, no repeats, at most five", () => {
    let recent: string[] = [];
    for (const name of ["A", "B", "C", "A", "D", "E", "F"]) {
      recent = pushRecent(recent, name);
    }
    expect(recent).toEqual(["F", "E", "D", "A", "C"]);
  });

  test("trigger wording by the connection when the action started", () => {
    expect(triggerMessage("等待中", true)).toBe("灯牌将展示“等待中”效果");
    expect(triggerMessage("REVIEW", false)).toBe(
      "软件状态已切换为“REVIEW”，连接灯牌后即可显示效果",
    );
  });
});
