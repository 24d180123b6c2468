import { describe, expect, test } from "vitest";
import { normalizeError } from "../../src/lib/errors";
import { toCamelKeys } from "../../src/lib/keys";

describe("toCamelKeys", () => {
  const cases: Array<{ name: string; input: unknown; expected: unknown }> = [
    { name: "snake key", input: { since_ms: 5 }, expected: { sinceMs: 5 } },
    {
      name: "leading underscore before a letter",
      input: { _asset_suffix: "x" },
      expected: { AssetSuffix: "x" },
    },
    {
      name: "underscore before a digit or an upper-case letter stays",
      input: { a_1: 1, a_B: 2, trailing_: 3 },
      expected: { a_1: 1, a_B: 2, trailing_: 3 },
    },
    {
      name: "nested lists of objects element by element",
      input: { outer_list: [{ inner_key: [{ deep_key: true }] }, 7, null] },
      expected: { outerList: [{ innerKey: [{ deepKey: true }] }, 7, null] },
    },
    { name: "values are not touched", input: { a: "snake_value" }, expected: { a: "snake_value" } },
    { name: "top-level list", input: [{ a_b: 1 }], expected: [{ aB: 1 }] },
    { name: "null", input: null, expected: null },
    { name: "text", input: "some_text", expected: "some_text" },
    { name: "number", input: 4, expected: 4 },
  ];
  test.each(cases)("$name", ({ input, expected }) => {
    expect(toCamelKeys(input)).toEqual(expected);
  });

  test("a __proto__ key from outside data stays an own key and sets no prototype", () => {
    // "__proto__" has an underscore before "p", so it converts like any other key.
    const input = JSON.parse(
      '{"__proto__": {"polluted_key": 1}, "constructor": {"x_y": 1}, "other_key": 2}',
    );
    const out = toCamelKeys(input) as Record<string, unknown>;
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(Object.keys(out)).toEqual(["_Proto__", "constructor", "otherKey"]);
    expect(out._Proto__).toEqual({ pollutedKey: 1 });
    expect(Object.getOwnPropertyDescriptor(out, "constructor")?.value).toEqual({ xY: 1 });
    expect(({} as Record<string, unknown>).pollutedKey).toBeUndefined();
  });
});

describe("normalizeError", () => {
  const cases: Array<{ name: string; input: unknown; expected: unknown }> = [
    {
      name: "AppError keeps code, message and details",
      input: { code: "NOT_FOUND", message: "主题不存在: x", details: { some_key: 1 } },
      expected: { code: "NOT_FOUND", message: "主题不存在: x", details: { someKey: 1 } },
    },
    {
      name: "AppError without code is INTERNAL",
      input: { message: "boom" },
      expected: { code: "INTERNAL", message: "boom", details: undefined },
    },
    {
      name: "plain text from the bridge",
      input: "Command nope not found",
      expected: { code: "INTERNAL", message: "Command nope not found" },
    },
    {
      name: "exception object",
      input: new Error("bridge gone"),
      expected: { code: "INTERNAL", message: "bridge gone" },
    },
    {
      name: "object without message gives its text form",
      input: { code: "X", reason: 1 },
      expected: { code: "INTERNAL", message: '{"code":"X","reason":1}' },
    },
    {
      name: "object with an empty message gives its text form",
      input: { code: "X", message: "" },
      expected: { code: "INTERNAL", message: '{"code":"X","message":""}' },
    },
    { name: "undefined", input: undefined, expected: { code: "INTERNAL", message: "undefined" } },
    { name: "number", input: 42, expected: { code: "INTERNAL", message: "42" } },
  ];
  test.each(cases)("$name", ({ input, expected }) => {
    expect(normalizeError(input)).toEqual(expected);
  });
});
