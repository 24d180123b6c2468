import { describe, expect, test } from "vitest";
import { mergeClassNames } from "../../src/components/class-names";
import { batteryStatus, batteryText, stateLabel, themeLabel } from "../../src/components/labels";

describe("state and theme labels", () => {
  const states = [
    { state: "IDLE", title: "空闲", subtitle: "一切就绪，等待任务" },
    { state: "WORKING", title: "工作中", subtitle: "AI 正在处理任务" },
    { state: "WAITING", title: "等待中", subtitle: "需要你的输入或授权" },
    { state: "SUCCESS", title: "已完成", subtitle: "任务已顺利完成" },
    { state: "ERROR", title: "出错了", subtitle: "任务遇到问题，请检查详情" },
    { state: "BUILDING", title: "BUILDING", subtitle: "自定义业务状态" },
    { state: "constructor", title: "constructor", subtitle: "自定义业务状态" },
    { state: "__proto__", title: "__proto__", subtitle: "自定义业务状态" },
    { state: "idle", title: "idle", subtitle: "自定义业务状态" },
  ];
  test.each(states)("state $state", ({ state, title, subtitle }) => {
    expect(stateLabel(state)).toEqual({ title, subtitle });
  });

  const themes = [
    ["default", "默认主题"],
    ["minimal", "极简"],
    ["neon", "霓虹"],
    ["nature", "自然"],
    ["aurora", "极光"],
    ["focus", "专注"],
    ["my-theme", "my-theme"],
    ["toString", "toString"],
    ["__proto__", "__proto__"],
  ];
  test.each(themes)("theme %s", (name, label) => {
    expect(themeLabel(name)).toBe(label);
  });
});

describe("battery status", () => {
  const device = (fields: Record<string, number | null>) => ({
    powerFlags: null,
    capabilityBits: null,
    batteryPercent: null,
    batteryMv: null,
    ...fields,
  });
  const cases = [
    {
      name: "no flags, capabilities without power bit",
      d: device({ capabilityBits: 0 }),
      kind: "absent",
      text: "无电池",
    },
    {
      name: "no flags, capabilities 17 has the power bit",
      d: device({ capabilityBits: 17 }),
      kind: "unknown",
      text: "电池状态未知",
    },
    {
      name: "no flags, capabilities 16",
      d: device({ capabilityBits: 16 }),
      kind: "unknown",
      text: "电池状态未知",
    },
    {
      name: "no flags, capabilities 32 lacks the power bit",
      d: device({ capabilityBits: 32 }),
      kind: "absent",
      text: "无电池",
    },
    { name: "nothing reported", d: device({}), kind: "unknown", text: "电池状态未知" },
    {
      name: "battery measured",
      d: device({ powerFlags: 1, batteryPercent: 87, batteryMv: 4000 }),
      kind: "present-measured",
      text: "87%",
    },
    {
      name: "battery measured at 0 %",
      d: device({ powerFlags: 3, batteryPercent: 0 }),
      kind: "present-measured",
      text: "0%",
    },
    {
      name: "battery unmeasured with voltage",
      d: device({ powerFlags: 1, batteryMv: 3950 }),
      kind: "present-unmeasured",
      text: "电量未标定 · 3950 mV",
    },
    {
      name: "battery unmeasured without voltage",
      d: device({ powerFlags: 1 }),
      kind: "present-unmeasured",
      text: "电量未标定",
    },
    {
      name: "flags without battery bit",
      d: device({ powerFlags: 2, batteryPercent: 50 }),
      kind: "absent",
      text: "无电池",
    },
    {
      name: "flags 0 wins over capabilities",
      d: device({ powerFlags: 0, capabilityBits: 16 }),
      kind: "absent",
      text: "无电池",
    },
  ];
  test.each(cases)("$name", ({ d, kind, text }) => {
    const status = batteryStatus(d);
    expect(status.kind).toBe(kind);
    expect(batteryText(status)).toBe(text);
  });
});

describe("mergeClassNames", () => {
  // Every class list the shared components emit survives the utility-conflict resolution.
  const lists = [
    ["action-button", "action-button--primary"],
    ["status-tag", "status-tag--success"],
    ["inline-alert", "inline-alert--info"],
    ["traffic-badge", "traffic-badge--vertical", "is-compact"],
    ["light-dot", "light-dot--green", "is-on is-breathing"],
    ["skeleton", "skeleton--line"],
    ["dialog", "dialog--large"],
    ["nav-link", "is-active"],
    ["connection-dot", "is-connected"],
    ["toast", "toast--error"],
    ["card", "card-link"],
    ["section-title", "accent-text"],
  ];
  test.each(lists)("keeps %s", (...classes) => {
    expect(mergeClassNames(...classes).split(" ")).toEqual(classes.join(" ").split(" "));
  });
  test("drops false entries and lets the later utility win", () => {
    expect(mergeClassNames("card", false, null, ["a", { b: true, c: false }])).toBe("card a b");
    expect(mergeClassNames("px-2 text-sm", "px-4")).toBe("text-sm px-4");
  });
});
