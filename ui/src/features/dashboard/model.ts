import { isPlainObject } from "../../components/scene-light-preview/model";

// What the status overview derives from the active theme's document: the scene and transition of
// the current business state. The document is stored text that nobody validated on the way here,
// and state names come from hooks ("constructor" and "__proto__" are valid names), so tables are
// read through own properties only and anything malformed counts as absent.

export type ThemeDocument = Record<string, unknown>;

// The parsed document, or null for text that is not JSON or not an object.
export function readThemeDocument(text: unknown): ThemeDocument | null {
  if (typeof text !== "string") {
    return null;
  }
  try {
    const parsed: unknown = JSON.parse(text);
    return isPlainObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

function ownObject(table: unknown, key: string): Record<string, unknown> | null {
  if (!isPlainObject(table) || !Object.hasOwn(table, key)) {
    return null;
  }
  const value = table[key];
  return isPlainObject(value) ? value : null;
}

export interface StateScene {
  // The document's own scene object, so equal derivations share one object.
  scene: Record<string, unknown> | null;
  transitionMs: number | undefined;
}

// The state's entry, else the "IDLE" entry; the scene it names; that entry's transition.
export function sceneForState(document: ThemeDocument | null, state: string): StateScene {
  if (document === null) {
    return { scene: null, transitionMs: undefined };
  }
  const entry = ownObject(document.states, state) ?? ownObject(document.states, "IDLE");
  if (entry === null) {
    return { scene: null, transitionMs: undefined };
  }
  const transition = entry.transition_ms;
  return {
    scene: typeof entry.scene === "string" ? ownObject(document.scenes, entry.scene) : null,
    transitionMs:
      typeof transition === "number" && Number.isFinite(transition) ? transition : undefined,
  };
}

// The local time of day at which the state began, hour and minute with two digits; "—" without
// a time.
export function formatStartTime(sinceTs: number | null | undefined, locale?: string): string {
  if (typeof sinceTs !== "number" || !Number.isFinite(sinceTs) || sinceTs === 0) {
    return "—";
  }
  return new Date(sinceTs).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}
