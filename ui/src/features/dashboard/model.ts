import type { JsonObject } from "../../lib/plain-object";
import { sceneOf, stateEntry, type ThemeDocument } from "../../lib/theme-document";

// What the status overview derives from the active theme's document: the scene and transition of
// the current business state. State names come from hooks ("constructor" and "__proto__" are
// valid names); the document's tables are read through own properties only and anything
// malformed counts as absent.

export interface StateScene {
  // The document's own scene object, so equal derivations share one object.
  scene: JsonObject | null;
  transitionMs: number | undefined;
}

// The state's entry, else the "IDLE" entry; the scene it names; that entry's transition.
export function sceneForState(document: ThemeDocument | null, state: string): StateScene {
  if (document === null) {
    return { scene: null, transitionMs: undefined };
  }
  const shown = stateEntry(document, state) !== null ? state : "IDLE";
  const entry = stateEntry(document, shown);
  if (entry === null) {
    return { scene: null, transitionMs: undefined };
  }
  const transition = entry.transition_ms;
  return {
    scene: sceneOf(document, shown),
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
