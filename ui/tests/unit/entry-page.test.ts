import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { runInNewContext } from "node:vm";
import { describe, expect, test } from "vitest";
import {
  contentSecurityPolicy,
  inlineScriptHashes,
} from "../../build-tools/content-security-policy";
import { uiRoot } from "../support/paths";

const entryPage = readFileSync(join(uiRoot, "index.html"), "utf8");
const inlineScripts = Array.from(entryPage.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) => m[1]);

// Runs the entry page's own first-paint script against a stand-in window and returns the
// data-theme it sets.
function firstPaint(stored: string | null | "throws", prefersDark: boolean): string | undefined {
  const attributes: Record<string, string> = {};
  const window = {
    localStorage: {
      getItem(key: string) {
        if (stored === "throws") {
          throw new Error("storage disabled");
        }
        return key === "halvex.themeMode" ? stored : null;
      },
    },
    matchMedia: (query: string) => ({
      matches: query === "(prefers-color-scheme: dark)" && prefersDark,
    }),
  };
  const document = {
    documentElement: {
      setAttribute: (name: string, value: string) => {
        attributes[name] = value;
      },
    },
  };
  runInNewContext(inlineScripts[0], { window, document });
  return attributes["data-theme"];
}

describe("entry page", () => {
  test("declares the language, the viewport, the title and the icon", () => {
    expect(entryPage).toMatch(/<html lang="zh-CN">/);
    expect(entryPage).toMatch(/<meta charset="UTF-8" \/>/);
    expect(entryPage).toMatch(
      /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/,
    );
    expect(entryPage).toMatch(/<title>Halvex<\/title>/);
    expect(entryPage).toMatch(/<link rel="icon" type="image\/svg\+xml" href="\/halvex.svg" \/>/);
    expect(entryPage).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
    expect(inlineScripts).toHaveLength(1);
    // The first-paint script runs before the stylesheet and the application.
    expect(entryPage.indexOf("<script>")).toBeLessThan(entryPage.indexOf('type="module"'));
  });

  const cases: Array<{ stored: string | null | "throws"; dark: boolean; theme: string }> = [
    { stored: null, dark: false, theme: "dark" },
    { stored: "dark", dark: false, theme: "dark" },
    { stored: "light", dark: true, theme: "light" },
    { stored: "system", dark: true, theme: "dark" },
    { stored: "system", dark: false, theme: "light" },
    { stored: "Light", dark: false, theme: "dark" },
    { stored: "", dark: false, theme: "dark" },
    { stored: "throws", dark: false, theme: "dark" },
  ];
  test.each(cases)(
    "stored $stored with a dark desktop $dark paints $theme",
    ({ stored, dark, theme }) => {
      expect(firstPaint(stored, dark)).toBe(theme);
    },
  );
});

describe("content-security policy", () => {
  test("allows the first-paint script by its exact hash and nothing from outside", () => {
    const digest = createHash("sha256").update(inlineScripts[0], "utf8").digest("base64");
    expect(inlineScriptHashes(entryPage)).toEqual([`'sha256-${digest}'`]);
    expect(contentSecurityPolicy(entryPage)).toBe(
      `default-src 'self'; script-src 'self' 'sha256-${digest}'; style-src 'self'; img-src 'self'; ` +
        "object-src 'none'; base-uri 'none'; form-action 'none'",
    );
  });

  test("a changed script gets another hash", () => {
    const changed = entryPage.replace('var m="dark"', 'var m="light"');
    expect(inlineScriptHashes(changed)).not.toEqual(inlineScriptHashes(entryPage));
  });
});
