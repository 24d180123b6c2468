import { describe, expect, test } from "vitest";
import { addState, borrowSource } from "../../src/features/themes/document-ops";
import {
  editorReducer,
  openEditor,
  type EditorEvent,
} from "../../src/features/themes/editor-state";
import {
  INITIAL_LIBRARY,
  libraryReducer,
  type LibraryEvent,
  type LibraryState,
} from "../../src/features/themes/library-state";
import { applySound } from "../../src/features/themes/scene-ops";
import { parseThemeDocument, sceneOf, type ThemeDocument } from "../../src/lib/theme-document";
import { builtinThemeText } from "../support/builtin-themes";

const builtin = (name: string) => parseThemeDocument(builtinThemeText(name));
const meta = (name: string, builtinTheme = false) => ({ name, builtin: builtinTheme });

describe("the library's states", () => {
  const neon = builtin("neon");
  const loaded: LibraryState = {
    ...INITIAL_LIBRARY,
    loading: false,
    themes: [meta("default", true)],
  };
  interface Case {
    name: string;
    from: LibraryState;
    events: LibraryEvent[];
    expected: Partial<LibraryState>;
  }
  const cases: Case[] = [
    {
      name: "a load replaces the list",
      from: loaded,
      events: [{ type: "load-started" }, { type: "load-ended", themes: [meta("mine")] }],
      expected: { loading: false, themes: [meta("mine")] },
    },
    {
      name: "a failed load keeps the previous list",
      from: loaded,
      events: [{ type: "load-started" }, { type: "load-ended", themes: null }],
      expected: { loading: false, themes: [meta("default", true)] },
    },
    {
      name: "asking to delete opens the dialog with no error",
      from: { ...loaded, deleteError: "old" },
      events: [{ type: "delete-asked", theme: meta("mine") }],
      expected: { deleteTarget: meta("mine"), deleteError: null },
    },
    {
      name: "a failed deletion keeps the dialog open with its message",
      from: { ...loaded, deleteTarget: meta("mine") },
      events: [{ type: "delete-started" }, { type: "delete-failed", message: "主题不存在: mine" }],
      expected: { deleteTarget: meta("mine"), deleteError: "主题不存在: mine" },
    },
    {
      name: "deleting the inspected theme empties the panel, then the dialog closes",
      from: { ...loaded, inspected: neon, deleteTarget: meta("neon") },
      events: [{ type: "deleted", name: "neon" }, { type: "delete-closed" }],
      expected: { inspected: null, deleteTarget: null, deleteError: null },
    },
    {
      name: "deleting another theme leaves the panel",
      from: { ...loaded, inspected: neon },
      events: [{ type: "deleted", name: "mine" }],
      expected: { inspected: neon },
    },
    {
      name: "closing the import keeps its text and error for the next opening",
      from: loaded,
      events: [
        { type: "import-opened" },
        { type: "import-typed", text: "{}" },
        { type: "import-failed", message: "主题名称非法" },
        { type: "import-closed" },
        { type: "import-opened" },
      ],
      expected: { importOpen: true, importText: "{}", importError: "主题名称非法" },
    },
    {
      name: "an import clears the error when it starts and the text when it succeeds",
      from: { ...loaded, importOpen: true, importText: "{}", importError: "old" },
      events: [{ type: "import-started" }, { type: "imported" }],
      expected: { importOpen: false, importText: "", importError: null },
    },
    {
      name: "the editor's source stays after it closes",
      from: loaded,
      events: [{ type: "editor-opened", source: neon }, { type: "editor-closed" }],
      expected: { editorOpen: false, editorSource: neon },
    },
  ];
  test.each(cases)("$name", ({ from, events, expected }) => {
    const after = events.reduce(libraryReducer, from);
    expect(after).toEqual({ ...from, ...expected });
  });
});

describe("the editor's states", () => {
  const source = builtin("default");
  const opened = openEditor(source, null);
  const workingScene = (draft: ThemeDocument) => sceneOf(draft, "WORKING");

  test("an opening starts from the stored draft, else the fresh copy", () => {
    const stored = { ...source, theme: { ...source.theme, name: "kept" } };
    expect(openEditor(source, JSON.stringify(stored)).draft.theme.name).toBe("kept");
    expect(openEditor(source, "{corrupt").draft.theme.name).toBe("my-theme");
    expect(opened).toMatchObject({
      selectedState: "WORKING",
      advancedOpen: false,
      newStateText: "",
      borrowTheme: "default",
      borrowState: "WORKING",
      discardShown: false,
    });
  });

  test("typing a name keeps the scenes and states themselves (the preview runs on)", () => {
    const after = editorReducer(opened, { type: "renamed", name: "mine" });
    expect(after.draft.theme.name).toBe("mine");
    expect(after.draft.scenes).toBe(opened.draft.scenes);
    expect(after.draft.states).toBe(opened.draft.states);
  });

  test("an added state is selected and the input emptied; deleting it selects WORKING", () => {
    const typed = editorReducer(opened, { type: "new-state-typed", text: " review " });
    const added = addState(typed.draft, typed.newStateText, typed.selectedState);
    if (!added.ok) {
      throw new Error(added.message);
    }
    const withReview = editorReducer(typed, { type: "state-added", ...added });
    expect([withReview.selectedState, withReview.newStateText]).toEqual(["REVIEW", ""]);
    const deleted = editorReducer(withReview, { type: "state-deleted" });
    expect(deleted.selectedState).toBe("WORKING");
    expect(Object.keys(deleted.draft.states)).toEqual(Object.keys(opened.draft.states));
    expect(Object.hasOwn(deleted.draft.scenes, "custom-review")).toBe(false);
  });

  test("scene edits and settings go to the selected state, on a copy of the draft", () => {
    const events: EditorEvent[] = [
      { type: "state-selected", state: "ERROR" },
      { type: "scene-edited", change: (scene) => applySound(scene, "gentle") },
      { type: "setting-changed", setting: "hold_ms", value: 3000 },
    ];
    const after = events.reduce(editorReducer, opened);
    expect(sceneOf(after.draft, "ERROR")?.buzzer).toEqual({
      repeat: 1,
      segments: [{ frequency_hz: 1200, duration_ms: 100, volume: 30 }],
    });
    expect((after.draft.states.ERROR as { hold_ms: number }).hold_ms).toBe(3000);
    expect(workingScene(after.draft)).toEqual(workingScene(opened.draft));
    expect(sceneOf(opened.draft, "ERROR")).toEqual(sceneOf(source, "ERROR"));
  });

  test("a borrowed scene lands in the state that was selected when the button was pressed", () => {
    const found = borrowSource(builtin("neon"), "neon", "ERROR");
    const after = [
      { type: "state-selected", state: "SUCCESS" },
      { type: "borrowed", target: "WAITING", theme: "neon", state: "ERROR", source: found },
    ].reduce((state, event) => editorReducer(state, event as EditorEvent), opened);
    expect(after.selectedState).toBe("SUCCESS");
    expect((after.draft.states.WAITING as { scene: string }).scene).toBe("neon-error");
    expect(sceneOf(after.draft, "WAITING")).toEqual(found.scene);
  });

  test("the discard confirmation opens and closes; panel toggles flip", () => {
    const asked = editorReducer(opened, { type: "discard-asked" });
    expect(asked.discardShown).toBe(true);
    expect(editorReducer(asked, { type: "discard-cancelled" }).discardShown).toBe(false);
    expect(editorReducer(opened, { type: "advanced-toggled" }).advancedOpen).toBe(true);
    const chosen = [
      { type: "borrow-theme-chosen", theme: "neon" },
      { type: "borrow-state-chosen", state: "ERROR" },
    ].reduce((state, event) => editorReducer(state, event as EditorEvent), opened);
    expect([chosen.borrowTheme, chosen.borrowState]).toEqual(["neon", "ERROR"]);
  });
});
