import { isPlainObject } from "./plain-object";

// Key conversion of everything the native side sends: snake_case keys become camelCase.

const SNAKE_SEGMENT = /_([a-z])/g;

export function camelKey(key: string): string {
  return key.replace(SNAKE_SEGMENT, (_match, letter: string) => letter.toUpperCase());
}

// Lists are converted element by element, plain objects key by key (recursively); anything else
// is returned as it is. Keys are defined, never assigned, so "__proto__" from outside data stays
// an own key instead of replacing the new object's prototype.
export function toCamelKeys(value: unknown): unknown {
  if (Array.isArray(value)) {
    return value.map(toCamelKeys);
  }
  if (isPlainObject(value)) {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value)) {
      Object.defineProperty(out, camelKey(key), {
        value: toCamelKeys(inner),
        enumerable: true,
        writable: true,
        configurable: true,
      });
    }
    return out;
  }
  return value;
}
