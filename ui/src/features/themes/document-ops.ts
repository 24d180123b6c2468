import type { JsonObject } from "../../lib/plain-object";
import {
  isThemeDocument,
  sceneNameOf,
  sceneOf,
  setOwn,
  stateEntry,
  type ThemeDocument,
} from "../../lib/theme-document";

// The theme editor's operations on its draft, free of React and the DOM. A draft is a theme
// document as parsed JSON with the format's own keys. Every operation returns a new document
// (a JSON round trip of the old one, changed) and never changes its input.
//
// Documents come from theme files and from local storage: any key may be "__proto__" or
// "constructor". Tables are therefore read through own properties only and written with
// defineProperty, which never reaches a prototype.

// Theme, scene and state names: 1 to 64 ASCII letters, digits, "_" and "-".
const NAME_RULE = /^[A-Za-z0-9_-]{1,64}$/;

export function isValidName(name: string): boolean {
  return NAME_RULE.test(name);
}

export const DRAFT_KEY_PREFIX = "halvex-theme-draft:";

export function draftKey(source: ThemeDocument): string {
  return DRAFT_KEY_PREFIX + source.theme.name;
}

export function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

// The copy the editor starts from: the source under a new name ("default" becomes "my-theme",
// any other name gets "-copy").
export function freshCopy(source: ThemeDocument): ThemeDocument {
  const copy = deepCopy(source);
  copy.theme.name = source.theme.name === "default" ? "my-theme" : `${source.theme.name}-copy`;
  return copy;
}

// The draft to open with: the stored one when it reads as a document, else the fresh copy.
export function restoreDraft(stored: string | null, source: ThemeDocument): ThemeDocument {
  if (stored !== null) {
    try {
      const parsed: unknown = JSON.parse(stored);
      if (isThemeDocument(parsed)) {
        return parsed;
      }
    } catch {
      // A corrupted draft is replaced by the fresh copy.
    }
  }
  return freshCopy(source);
}

// Whether closing may skip the confirmation: the draft is the fresh copy, key order included.
export function isUnchanged(draft: ThemeDocument, source: ThemeDocument): boolean {
  return JSON.stringify(draft) === JSON.stringify(freshCopy(source));
}

// Every state whose configuration names the scene, in the document's order.
export function statesUsingScene(draft: ThemeDocument, scene: string): string[] {
  return Object.keys(draft.states).filter((state) => sceneNameOf(draft, state) === scene);
}

export function sharingStates(draft: ThemeDocument, state: string): string[] {
  const name = sceneNameOf(draft, state);
  return name === null ? [] : statesUsingScene(draft, name);
}

// The base name itself while no scene has it, else the base followed by "-2", "-3" and so on.
export function uniqueSceneName(scenes: JsonObject, base: string): string {
  if (!Object.hasOwn(scenes, base)) {
    return base;
  }
  let n = 2;
  while (Object.hasOwn(scenes, `${base}-${n}`)) {
    n += 1;
  }
  return `${base}-${n}`;
}

const EMPTY_SCENE = { leds: [null, null, null], buzzer: null };

export type AddStateResult =
  { ok: true; draft: ThemeDocument; state: string } | { ok: false; message: string };

// Adds the state typed by the user (trimmed, in upper case) with a scene of its own: a copy of
// the scene of the state selected now, or a scene with everything off.
export function addState(
  draft: ThemeDocument,
  text: string,
  selectedState: string,
): AddStateResult {
  const state = text.trim().toUpperCase();
  if (Object.hasOwn(draft.states, state)) {
    return { ok: false, message: "这个状态已经存在" };
  }
  if (!isValidName(state)) {
    return { ok: false, message: "请使用字母、数字、下划线或连字符" };
  }
  const copy = deepCopy(draft);
  const sceneName = `custom-${state.toLowerCase()}`;
  setOwn(copy.scenes, sceneName, deepCopy(sceneOf(draft, selectedState) ?? EMPTY_SCENE));
  setOwn(copy.states, state, { scene: sceneName });
  return { ok: true, draft: copy, state };
}

// Removes a state, and its scene when no other state plays it.
export function deleteState(draft: ThemeDocument, state: string): ThemeDocument {
  const copy = deepCopy(draft);
  const sceneName = sceneNameOf(copy, state);
  delete copy.states[state];
  if (sceneName !== null && statesUsingScene(copy, sceneName).length === 0) {
    delete copy.scenes[sceneName];
  }
  return copy;
}

// Gives the state a copy of its scene under a new name, so that editing it leaves the other
// states that shared the scene alone.
export function makeIndependent(draft: ThemeDocument, state: string): ThemeDocument {
  const sceneName = sceneNameOf(draft, state);
  const scene = sceneOf(draft, state);
  if (sceneName === null || scene === null) {
    return draft;
  }
  const copy = deepCopy(draft);
  const name = uniqueSceneName(copy.scenes, `${sceneName}-${state.toLowerCase()}`);
  setOwn(copy.scenes, name, deepCopy(scene));
  (stateEntry(copy, state) as JsonObject).scene = name;
  return copy;
}

export interface BorrowSource {
  config: JsonObject;
  scene: JsonObject;
}

// The configuration and scene of state X in another theme's document T.
export function borrowSource(document: ThemeDocument, theme: string, state: string): BorrowSource {
  const config = stateEntry(document, state);
  const scene = sceneOf(document, state);
  if (config === null || scene === null) {
    throw new Error(`${theme} 没有 ${state} 效果`);
  }
  return { config, scene };
}

// Copies a borrowed scene into the draft under "T-x" (made unique) and makes the target state's
// configuration a copy of the source's, pointing at that scene: its transition and hold times
// come along as the source has them, absent where it has none.
export function applyBorrow(
  draft: ThemeDocument,
  target: string,
  theme: string,
  state: string,
  source: BorrowSource,
): ThemeDocument {
  const copy = deepCopy(draft);
  const name = uniqueSceneName(copy.scenes, `${theme}-${state.toLowerCase()}`);
  setOwn(copy.scenes, name, deepCopy(source.scene));
  const config = deepCopy(source.config);
  config.scene = name;
  setOwn(copy.states, target, config);
  return copy;
}

// A new document whose `theme` carries the typed name while `scenes` and `states` stay the very
// same objects, so that typing a name does not restart the preview.
export function renameDraft(draft: ThemeDocument, name: string): ThemeDocument {
  return { ...draft, theme: { ...draft.theme, name } };
}
