// A JSON object as outside data gives it (a host result, an event payload, a theme document, a
// cached release record): any object that is not null and not a list. Its members are still
// unchecked; readers test each one they use.
export type JsonObject = Record<string, unknown>;

export function isPlainObject(value: unknown): value is JsonObject {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}
