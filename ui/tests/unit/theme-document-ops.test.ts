import { describe, expect, test } from "vitest";
import {
  addState,
  applyBorrow,
  borrowSource,
  deleteState,
  freshCopy,
  isUnchanged,
  isValidName,
  makeIndependent,
  renameDraft,
  restoreDraft,
  sharingStates,
} from "../../src/features/themes/document-ops";
import { statePresentation, themeDisplay } from "../../src/features/themes/labels";
import { builtinThemeText } from "../support/builtin-themes";
import { sceneOf, parseThemeDocument, type ThemeDocument } from "../../src/lib/theme-document";

const builtin = (name: string) => parseThemeDocument(builtinThemeText(name));

const off = { leds: [null, null, null], buzzer: null };
const lit = {
  leds: [{ curve: "CONSTANT", high: "#112233", brightness: 40 }, null, null],
  buzzer: null,
};

function doc(
  name: string,
  scenes: Record<string, unknown>,
  states: Record<string, unknown>,
): ThemeDocument {
  return { theme: { name, version: 1 }, scenes, states };
}

// A document whose keys are the names a plain object inherits.
const HOSTILE = JSON.parse(
  '{"theme":{"name":"__proto__","version":1},' +
    '"scenes":{"__proto__":{"leds":[null,null,null],"buzzer":null},"constructor":{"leds":[null,null,null],"buzzer":null}},' +
    '"states":{"__proto__":{"scene":"constructor"},"constructor":{"scene":"__proto__"}}}',
) as ThemeDocument;

describe("the fresh copy", () => {
  const cases = [
    { name: "default becomes my-theme", source: "default", copy: "my-theme" },
    { name: "another built-in gets -copy", source: "neon", copy: "neon-copy" },
    { name: "a copy of a copy", source: "mine-copy", copy: "mine-copy-copy" },
    { name: "an inherited name", source: "__proto__", copy: "__proto__-copy" },
  ];
  test.each(cases)("$name", ({ source, copy }) => {
    const original = doc(source, { a: lit }, { WORKING: { scene: "a" } });
    const before = JSON.stringify(original);
    const fresh = freshCopy(original);
    expect(fresh.theme.name).toBe(copy);
    expect(fresh.scenes).toEqual(original.scenes);
    expect(fresh.scenes.a).not.toBe(original.scenes.a);
    expect(JSON.stringify(original)).toBe(before);
  });

  test("the built-in default keeps everything but its name, in order", () => {
    const source = builtin("default");
    const fresh = freshCopy(source);
    expect(JSON.stringify(fresh)).toBe(
      JSON.stringify(source).replace('"name":"default"', '"name":"my-theme"'),
    );
  });
});

describe("restoring a stored draft", () => {
  const source = builtin("neon");
  const cases: Array<{
    name: string;
    stored: string | null;
    restored: (s: ThemeDocument) => unknown;
  }> = [
    { name: "none: the fresh copy", stored: null, restored: () => freshCopy(source) },
    { name: "corrupted: the fresh copy", stored: '{"theme":', restored: () => freshCopy(source) },
    {
      name: "JSON but not a document: the fresh copy",
      stored: "[1,2]",
      restored: () => freshCopy(source),
    },
    { name: "null: the fresh copy", stored: "null", restored: () => freshCopy(source) },
    {
      name: "a document without states: the fresh copy",
      stored: JSON.stringify({ theme: { name: "x" }, scenes: {} }),
      restored: () => freshCopy(source),
    },
    {
      name: "a stored draft with its changed name",
      stored: JSON.stringify(renameDraft(freshCopy(source), "renamed")),
      restored: () => renameDraft(freshCopy(source), "renamed"),
    },
  ];
  test.each(cases)("$name", ({ stored, restored }) => {
    expect(restoreDraft(stored, source)).toEqual(restored(source));
  });
});

describe("closing without asking", () => {
  const source = builtin("default");
  test("only the fresh copy itself, key order included, counts as unchanged", () => {
    const fresh = freshCopy(source);
    expect(isUnchanged(fresh, source)).toBe(true);
    // Renamed and renamed back: same text.
    expect(isUnchanged(renameDraft(renameDraft(fresh, "x"), "my-theme"), source)).toBe(true);
    // The same members in another order is a change.
    const { WORKING, ...others } = fresh.states;
    expect(isUnchanged({ ...fresh, states: { ...others, WORKING } }, source)).toBe(false);
    expect(isUnchanged(renameDraft(fresh, "other"), source)).toBe(false);
  });

  test("renaming keeps the scenes and states objects, so the preview does not restart", () => {
    const fresh = freshCopy(source);
    const renamed = renameDraft(fresh, "mine");
    expect(renamed.scenes).toBe(fresh.scenes);
    expect(renamed.states).toBe(fresh.states);
    expect(renamed.theme).not.toBe(fresh.theme);
    expect(fresh.theme.name).toBe("my-theme");
  });
});

describe("adding a state", () => {
  const draft = doc(
    "t",
    { working: lit },
    { WORKING: { scene: "working" }, SUCCESS: { scene: "working" } },
  );
  interface Case {
    name: string;
    text: string;
    selected: string;
    message?: string;
    state?: string;
    scene?: unknown;
  }
  const cases: Case[] = [
    {
      name: "trimmed and upper-cased, a copy of the selected scene",
      text: "  review ",
      selected: "WORKING",
      state: "REVIEW",
      scene: lit,
    },
    {
      name: "the selected state has no scene: everything off",
      text: "deploy",
      selected: "ERROR",
      state: "DEPLOY",
      scene: off,
    },
    {
      name: "an inherited name in upper case is an ordinary state",
      text: "__proto__",
      selected: "WORKING",
      state: "__PROTO__",
      scene: lit,
    },
    {
      name: "an existing state",
      text: "working",
      selected: "WORKING",
      message: "这个状态已经存在",
    },
    {
      name: "a blank inside",
      text: "in review",
      selected: "WORKING",
      message: "请使用字母、数字、下划线或连字符",
    },
    {
      name: "nothing typed",
      text: "   ",
      selected: "WORKING",
      message: "请使用字母、数字、下划线或连字符",
    },
    {
      name: "65 characters",
      text: "a".repeat(65),
      selected: "WORKING",
      message: "请使用字母、数字、下划线或连字符",
    },
  ];
  test.each(cases)("$name", (c) => {
    const before = JSON.stringify(draft);
    const result = addState(draft, c.text, c.selected);
    expect(JSON.stringify(draft)).toBe(before);
    if (c.message !== undefined) {
      expect(result).toEqual({ ok: false, message: c.message });
      return;
    }
    if (!result.ok) {
      throw new Error(result.message);
    }
    const sceneName = `custom-${c.state?.toLowerCase()}`;
    expect(result.state).toBe(c.state);
    expect(Object.keys(result.draft.states)).toEqual(["WORKING", "SUCCESS", c.state]);
    expect(result.draft.states[c.state as string]).toEqual({ scene: sceneName });
    expect(Object.getOwnPropertyDescriptor(result.draft.scenes, sceneName)?.value).toEqual(c.scene);
    expect(Object.getPrototypeOf(result.draft.scenes)).toBe(Object.prototype);
  });

  test("a scene of the new name is replaced", () => {
    const taken = doc(
      "t",
      { working: lit, "custom-review": { leds: [], buzzer: null } },
      { WORKING: { scene: "working" } },
    );
    const result = addState(taken, "review", "WORKING");
    expect(result.ok && result.draft.scenes).toEqual({ working: lit, "custom-review": lit });
  });
});

describe("deleting a state", () => {
  const draft = doc(
    "t",
    { own: lit, shared: off },
    { WORKING: { scene: "shared" }, REVIEW: { scene: "own" }, BUILD: { scene: "shared" } },
  );
  test("its scene goes when no other state plays it", () => {
    const after = deleteState(draft, "REVIEW");
    expect(after.states).toEqual({ WORKING: { scene: "shared" }, BUILD: { scene: "shared" } });
    expect(Object.keys(after.scenes)).toEqual(["shared"]);
  });

  test("a shared scene stays", () => {
    const after = deleteState(draft, "BUILD");
    expect(Object.keys(after.states)).toEqual(["WORKING", "REVIEW"]);
    expect(Object.keys(after.scenes)).toEqual(["own", "shared"]);
  });

  test("the last state of a draft without WORKING leaves nothing to show for WORKING", () => {
    const lone = doc("t", { own: lit }, { REVIEW: { scene: "own" } });
    const after = deleteState(lone, "REVIEW");
    expect(after).toEqual(doc("t", {}, {}));
    expect(sceneOf(after, "WORKING")).toBeNull();
  });

  test("inherited names are own members like any other", () => {
    const after = deleteState(HOSTILE, "__proto__");
    expect(Object.keys(after.states)).toEqual(["constructor"]);
    expect(Object.keys(after.scenes)).toEqual(["__proto__"]);
    expect(Object.getPrototypeOf(after.states)).toBe(Object.prototype);
  });
});

describe("making a state independent", () => {
  test("SUCCESS of default gets glow-green-success, then -2 and -3", () => {
    const first = makeIndependent(freshCopy(builtin("default")), "SUCCESS");
    expect(first.states.SUCCESS).toEqual({
      scene: "glow-green-success",
      transition_ms: 500,
      hold_ms: 0,
    });
    expect(first.scenes["glow-green-success"]).toEqual(first.scenes["glow-green"]);

    // Pointed back at the shared scene, the next copies take the first free suffix.
    const shared = {
      ...first,
      states: { ...first.states, SUCCESS: { scene: "glow-green", transition_ms: 500, hold_ms: 0 } },
    };
    const second = makeIndependent(shared, "SUCCESS");
    expect(second.states.SUCCESS).toEqual({
      scene: "glow-green-success-2",
      transition_ms: 500,
      hold_ms: 0,
    });
    const third = makeIndependent({ ...second, states: shared.states }, "SUCCESS");
    expect((third.states.SUCCESS as { scene: string }).scene).toBe("glow-green-success-3");
  });

  test("the states sharing a scene, in document order", () => {
    const draft = doc("t", { s: lit }, { A: { scene: "s" }, B: { scene: "x" }, C: { scene: "s" } });
    expect(sharingStates(draft, "C")).toEqual(["A", "C"]);
    expect(sharingStates(makeIndependent(draft, "C"), "C")).toEqual(["C"]);
    expect(sharingStates(draft, "MISSING")).toEqual([]);
  });

  test("a scene called __proto__ is copied, not reached through the prototype", () => {
    const after = makeIndependent(HOSTILE, "constructor");
    expect(Object.keys(after.scenes)).toEqual([
      "__proto__",
      "constructor",
      "__proto__-constructor",
    ]);
    expect(Object.getPrototypeOf(after.scenes)).toBe(Object.prototype);
  });
});

describe("borrowing", () => {
  const source = builtin("default");
  test("ERROR of default into WORKING: the scene default-error and its times", () => {
    const draft = freshCopy(source);
    const after = applyBorrow(
      draft,
      "WORKING",
      "default",
      "ERROR",
      borrowSource(source, "default", "ERROR"),
    );
    expect(after.scenes["default-error"]).toEqual(source.scenes["alert-red"]);
    expect(after.states.WORKING).toEqual({ scene: "default-error", transition_ms: 0, hold_ms: 0 });
    expect(Object.keys(after.states)).toEqual(Object.keys(draft.states));
    // Borrowed twice: a second copy.
    const again = applyBorrow(
      after,
      "WAITING",
      "default",
      "ERROR",
      borrowSource(source, "default", "ERROR"),
    );
    expect((again.states.WAITING as { scene: string }).scene).toBe("default-error-2");
  });

  test("times the source lacks are absent afterwards, even where the target had them", () => {
    const other = doc("plain", { s: lit }, { WAITING: { scene: "s" } });
    const after = applyBorrow(
      freshCopy(source),
      "SUCCESS",
      "plain",
      "WAITING",
      borrowSource(other, "plain", "WAITING"),
    );
    expect(after.states.SUCCESS).toEqual({ scene: "plain-waiting" });
  });

  test("into a state the draft does not have yet", () => {
    const draft = doc("t", { s: lit }, { REVIEW: { scene: "s" } });
    const after = applyBorrow(
      draft,
      "WORKING",
      "default",
      "WORKING",
      borrowSource(source, "default", "WORKING"),
    );
    expect(Object.keys(after.states)).toEqual(["REVIEW", "WORKING"]);
    expect(after.states.WORKING).toEqual({ scene: "default-working", transition_ms: 300 });
  });

  test("into a state called __proto__ of a theme called __proto__", () => {
    const after = applyBorrow(
      HOSTILE,
      "__proto__",
      "__proto__",
      "WAITING",
      borrowSource(source, "default", "WAITING"),
    );
    expect(Object.getPrototypeOf(after.states)).toBe(Object.prototype);
    expect(Object.keys(after.states)).toEqual(["__proto__", "constructor"]);
    expect(sceneOf(after, "__proto__")).toEqual(source.scenes["breath-amber"]);
    expect(Object.keys(after.scenes)).toEqual(["__proto__", "constructor", "__proto__-waiting"]);
    // A new member of that name is a member too, not a new prototype.
    const fresh = applyBorrow(
      doc("t", {}, {}),
      "__proto__",
      "default",
      "WAITING",
      borrowSource(source, "default", "WAITING"),
    );
    expect(Object.getPrototypeOf(fresh.states)).toBe(Object.prototype);
    expect(Object.keys(fresh.states)).toEqual(["__proto__"]);
  });

  const missing = [
    {
      name: "a state the theme does not map",
      document: source,
      theme: "default",
      state: "IDLE",
      message: "default 没有 IDLE 效果",
    },
    {
      name: "a state naming a missing scene",
      document: doc("broken", {}, { WORKING: { scene: "gone" } }),
      theme: "broken",
      state: "WORKING",
      message: "broken 没有 WORKING 效果",
    },
    {
      name: "a state entry that is not an object",
      document: doc("x", {}, { ERROR: "error" }),
      theme: "x",
      state: "ERROR",
      message: "x 没有 ERROR 效果",
    },
    {
      name: "a scene that is not an object",
      document: doc("y", { error: 5 }, { ERROR: { scene: "error" } }),
      theme: "y",
      state: "ERROR",
      message: "y 没有 ERROR 效果",
    },
    {
      name: "an inherited state name",
      document: source,
      theme: "default",
      state: "constructor",
      message: "default 没有 constructor 效果",
    },
  ];
  test.each(missing)("fails for $name", ({ document, theme, state, message }) => {
    expect(() => borrowSource(document, theme, state)).toThrow(new Error(message));
  });
});

describe("reading served and stored theme texts", () => {
  const cases = [
    { name: "not JSON", text: "name: mine", error: SyntaxError },
    { name: "an array", text: "[]", message: "主题内容不是 JSON 对象" },
    {
      name: "no theme name",
      text: '{"theme":{},"scenes":{},"states":{}}',
      message: "主题内容缺少 theme.name",
    },
    {
      name: "no scenes",
      text: '{"theme":{"name":"a"},"states":{}}',
      message: "主题内容缺少 scenes",
    },
    {
      name: "scenes of the wrong kind",
      text: '{"theme":{"name":"a"},"scenes":[],"states":{}}',
      message: "主题内容缺少 scenes",
    },
    {
      name: "no states",
      text: '{"theme":{"name":"a"},"scenes":{}}',
      message: "主题内容缺少 states",
    },
  ];
  test.each(cases)("refuses $name", ({ text, message, error }) => {
    expect(() => parseThemeDocument(text)).toThrow(error ?? new Error(message));
  });

  test("inherited names stay own members", () => {
    const parsed = parseThemeDocument(JSON.stringify(HOSTILE));
    expect(Object.keys(parsed.states)).toEqual(["__proto__", "constructor"]);
    expect(sceneOf(parsed, "__proto__")).toEqual(off);
    expect(sceneOf(parsed, "toString")).toBeNull();
  });
});

describe("names and labels", () => {
  test("the name rule", () => {
    const valid = ["a", "my-theme", "A_b-9", "x".repeat(64), "__proto__"];
    const invalid = ["", "x".repeat(65), "my theme", "主题", "a/b", "a.b"];
    expect(valid.filter(isValidName)).toEqual(valid);
    expect(invalid.filter(isValidName)).toEqual([]);
  });

  test("the library's display table: six built-ins, everything else as itself", () => {
    expect(themeDisplay("default")).toEqual({ name: "默认", description: "简洁耐看，全场景通用" });
    expect(themeDisplay("focus")).toEqual({ name: "专注", description: "克制专注，减少视觉干扰" });
    for (const name of ["neon2", "__proto__", "constructor", "toString"]) {
      expect(themeDisplay(name)).toEqual({ name, description: "用户自定义灯效主题" });
    }
  });

  test("state titles and accents; custom states titled by their name", () => {
    expect(
      ["IDLE", "WORKING", "WAITING", "SUCCESS", "ERROR", "REVIEW", "constructor"].map(
        statePresentation,
      ),
    ).toEqual([
      { title: "空闲", accent: "#94a3b8", standard: true },
      { title: "工作中", accent: "#22c55e", standard: true },
      { title: "等待中", accent: "#f59e0b", standard: true },
      { title: "已完成", accent: "#4ade80", standard: true },
      { title: "出错了", accent: "#ef4444", standard: true },
      { title: "REVIEW", accent: "#a78bfa", standard: false },
      { title: "constructor", accent: "#a78bfa", standard: false },
    ]);
  });
});
