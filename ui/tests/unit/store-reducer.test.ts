import { describe, expect, test } from "vitest";
import {
  appendToast,
  applyEvent,
  eventToast,
  removeToast,
  type StoreRecords,
  type Toast,
} from "../../src/lib/store-reducer";
import type { AppStateSnapshot } from "../../src/lib/types";
import { configFixture, snapshotFixture } from "../support/fixtures";

const loaded = (): StoreRecords => ({
  snapshot: snapshotFixture({
    device: { connected: true, address: "AA", name: "Brisolt-1", batteryPercent: 80 },
    business: { source: "hook", session: "s1" },
  }) as AppStateSnapshot,
  config: configFixture() as StoreRecords["config"],
  fault: null,
});
const empty = (): StoreRecords => ({ snapshot: null, config: null, fault: null });

describe("event effects", () => {
  interface Case {
    name: string;
    event: string;
    payload: unknown;
    // What the loaded snapshot looks like afterwards (a selection of fields).
    onLoaded: (r: StoreRecords) => void;
    // Whether the event changes the records while nothing is loaded yet.
    changesEmpty: boolean;
  }
  const cases: Case[] = [
    {
      name: "business state merges and its start time also becomes sinceTs",
      event: "business-state-changed",
      payload: { state: "WORKING", source: "codex", session: null, sinceMs: 5, holdUntilMs: null },
      onLoaded: (r) =>
        expect(r.snapshot?.business).toEqual({
          state: "WORKING",
          source: "codex",
          session: null,
          sinceTs: 5,
          sinceMs: 5,
          holdUntilMs: null,
          theme: "default",
        }),
      changesEmpty: false,
    },
    {
      name: "output reset merges only the state",
      event: "business-state-changed",
      payload: { state: "IDLE" },
      onLoaded: (r) =>
        expect(r.snapshot?.business).toMatchObject({
          state: "IDLE",
          source: "hook",
          session: "s1",
          sinceTs: 1_765_000_000_000,
        }),
      changesEmpty: false,
    },
    {
      name: "connection change without reconnecting sets it false",
      event: "device-connection-changed",
      payload: { connected: false, address: null, name: null, reason: "link_lost" },
      onLoaded: (r) =>
        expect(r.snapshot?.device).toMatchObject({
          connected: false,
          reconnecting: false,
          address: null,
          batteryPercent: 80,
          reason: "link_lost",
        }),
      changesEmpty: false,
    },
    {
      name: "connection change keeps a given reconnecting",
      event: "device-connection-changed",
      payload: { connected: false, reconnecting: true, address: "AA", name: "Brisolt-1" },
      onLoaded: (r) => expect(r.snapshot?.device).toMatchObject({ reconnecting: true }),
      changesEmpty: false,
    },
    {
      name: "power change merges into the device",
      event: "device-power-changed",
      payload: { batteryPercent: 40, powerFlags: 1 },
      onLoaded: (r) =>
        expect(r.snapshot?.device).toMatchObject({
          batteryPercent: 40,
          powerFlags: 1,
          name: "Brisolt-1",
        }),
      changesEmpty: false,
    },
    {
      name: "fault is stored",
      event: "device-fault",
      payload: { source: 1, code: 7, context: 0 },
      onLoaded: (r) => expect(r.fault).toEqual({ source: 1, code: 7, context: 0 }),
      changesEmpty: true,
    },
    {
      name: "theme change sets the active theme and the business theme",
      event: "theme-changed",
      payload: { name: "neon" },
      onLoaded: (r) => {
        expect(r.snapshot?.activeTheme).toBe("neon");
        expect(r.snapshot?.business.theme).toBe("neon");
        expect(r.config?.activeTheme).toBe("default");
      },
      changesEmpty: false,
    },
    {
      name: "config change replaces the configuration",
      event: "config-changed",
      payload: configFixture({ themeMode: "light" }),
      onLoaded: (r) => expect(r.config?.themeMode).toBe("light"),
      changesEmpty: true,
    },
  ];

  test.each(cases)("$name", ({ event, payload, onLoaded, changesEmpty }) => {
    const before = loaded();
    const frozen = JSON.stringify(before);
    onLoaded(applyEvent(before, event, payload));
    expect(JSON.stringify(before)).toBe(frozen);

    const afterEmpty = applyEvent(empty(), event, payload);
    expect(afterEmpty.snapshot).toBeNull();
    expect(afterEmpty !== empty() && JSON.stringify(afterEmpty) !== JSON.stringify(empty())).toBe(
      changesEmpty,
    );
  });

  test.each(STORE_EVENT_NAMES())("a null, list or text payload of %s changes nothing", (event) => {
    for (const payload of [null, [1], "x", 3]) {
      const records = loaded();
      expect(applyEvent(records, event, payload)).toBe(records);
      expect(eventToast(event, payload)).toBeNull();
    }
  });

  test("an unknown event changes nothing", () => {
    const records = loaded();
    expect(applyEvent(records, "something-else", { a: 1 })).toBe(records);
  });
});

function STORE_EVENT_NAMES() {
  return [
    "business-state-changed",
    "device-connection-changed",
    "device-power-changed",
    "device-fault",
    "theme-changed",
    "config-changed",
  ];
}

describe("event toasts", () => {
  const cases = [
    {
      name: "connected",
      event: "device-connection-changed",
      payload: { connected: true },
      toast: { tone: "success", title: "设备已连接" },
    },
    {
      name: "reconnecting wins over reason",
      event: "device-connection-changed",
      payload: { connected: false, reconnecting: true, reason: "link_lost" },
      toast: { tone: "info", title: "设备已断开，正在重连…" },
    },
    {
      name: "reconnect failed",
      event: "device-connection-changed",
      payload: { connected: false, reconnecting: false, reason: "reconnect_failed" },
      toast: { tone: "error", title: "重连失败，请检查设备" },
    },
    {
      name: "manual disconnect",
      event: "device-connection-changed",
      payload: { connected: false, reconnecting: false, reason: "manual_disconnect" },
      toast: null,
    },
    {
      name: "forgotten",
      event: "device-connection-changed",
      payload: { connected: false, reconnecting: false, reason: "forgotten" },
      toast: null,
    },
    {
      name: "link lost without reconnect",
      event: "device-connection-changed",
      payload: { connected: false, reconnecting: false, reason: "link_lost" },
      toast: { tone: "info", title: "设备已断开" },
    },
    {
      name: "no reason",
      event: "device-connection-changed",
      payload: { connected: false },
      toast: { tone: "info", title: "设备已断开" },
    },
    {
      name: "fault",
      event: "device-fault",
      payload: { source: 2, code: 17, context: 0 },
      toast: { tone: "error", title: "设备报告故障", message: "故障码 17" },
    },
    {
      name: "business state",
      event: "business-state-changed",
      payload: { state: "ERROR" },
      toast: null,
    },
    { name: "power", event: "device-power-changed", payload: { batteryPercent: 1 }, toast: null },
    { name: "theme", event: "theme-changed", payload: { name: "neon" }, toast: null },
    { name: "config", event: "config-changed", payload: configFixture(), toast: null },
  ];
  test.each(cases)("$name", ({ event, payload, toast }) => {
    expect(eventToast(event, payload)).toEqual(toast);
  });
});

describe("toast list", () => {
  const toast = (id: number): Toast => ({ id, tone: "info", title: `t${id}` });
  test("keeps the three newest and appends the new one", () => {
    let list: Toast[] = [];
    for (let id = 1; id <= 5; id++) {
      list = appendToast(list, toast(id));
    }
    expect(list.map((t) => t.id)).toEqual([2, 3, 4, 5]);
  });
  test("removing an unknown id changes nothing", () => {
    const list = [toast(1), toast(2)];
    expect(removeToast(list, 3)).toBe(list);
    expect(removeToast(list, 1).map((t) => t.id)).toEqual([2]);
  });
});
