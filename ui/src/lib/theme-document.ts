import { isPlainObject, type JsonObject } from "./plain-object";

// Theme documents as the screens hold them: JSON text parsed into plain objects with the format's
// own snake_case keys (they cross the bridge as text and are never key-converted). The host
// validates a document when it stores or plays it; here it may come from a theme file, local
// storage or a hand-written import, so nothing inside is trusted. Tables are read through own
// properties only ("__proto__" and "constructor" are valid state and scene names) and written
// with defineProperty, which never reaches a prototype.

export interface ThemeHeader extends JsonObject {
  name: string;
}

// What every screen relies on: a `theme` with a text name and `scenes` and `states` tables.
// Scenes, state entries and LED entries are read defensively where they are used.
export interface ThemeDocument extends JsonObject {
  theme: ThemeHeader;
  scenes: JsonObject;
  states: JsonObject;
}

export function ownValue(table: unknown, key: string): unknown {
  return isPlainObject(table) && Object.hasOwn(table, key) ? table[key] : undefined;
}

export function ownObject(table: unknown, key: string): JsonObject | null {
  const value = ownValue(table, key);
  return isPlainObject(value) ? value : null;
}

// Sets a member in place, keeping its position when it exists and appending it otherwise, like
// an assignment, but without the "__proto__" setter.
export function setOwn(table: JsonObject, key: string, value: unknown): void {
  Object.defineProperty(table, key, {
    value,
    writable: true,
    enumerable: true,
    configurable: true,
  });
}

export function isThemeDocument(value: unknown): value is ThemeDocument {
  return (
    isPlainObject(value) &&
    isPlainObject(value.theme) &&
    typeof value.theme.name === "string" &&
    isPlainObject(value.scenes) &&
    isPlainObject(value.states)
  );
}

// JSON text that must hold an object; fails with the JSON reader's message otherwise.
export function parseJsonObject(text: string): JsonObject {
  const parsed: unknown = JSON.parse(text);
  if (!isPlainObject(parsed)) {
    throw new Error("主题内容不是 JSON 对象");
  }
  return parsed;
}

// A theme text as a document; fails with the JSON reader's message, or with a message naming the
// first member that is missing.
export function parseThemeDocument(text: string): ThemeDocument {
  const parsed = parseJsonObject(text);
  if (!isPlainObject(parsed.theme) || typeof parsed.theme.name !== "string") {
    throw new Error("主题内容缺少 theme.name");
  }
  if (!isPlainObject(parsed.scenes)) {
    throw new Error("主题内容缺少 scenes");
  }
  if (!isPlainObject(parsed.states)) {
    throw new Error("主题内容缺少 states");
  }
  return parsed as ThemeDocument;
}

// The same for readers that show nothing rather than an error: null for any text that is not a
// document.
export function readThemeDocument(text: unknown): ThemeDocument | null {
  if (typeof text !== "string") {
    return null;
  }
  try {
    return parseThemeDocument(text);
  } catch {
    return null;
  }
}

// A state's entry; null when the document has none, or one that is not an object.
export function stateEntry(document: ThemeDocument, state: string): JsonObject | null {
  return ownObject(document.states, state);
}

// The name of the scene a state plays, when its entry names one.
export function sceneNameOf(document: ThemeDocument, state: string): string | null {
  const scene = stateEntry(document, state)?.scene;
  return typeof scene === "string" ? scene : null;
}

// The document's own scene object that a state plays, so equal lookups give one object.
export function sceneOf(document: ThemeDocument, state: string): JsonObject | null {
  const name = sceneNameOf(document, state);
  return name === null ? null : ownObject(document.scenes, name);
}
