import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { collectProblems, openApp, saveScreenshot, type AppSession } from "../support/app";
import { computed, mountProbe, normalizeCssValue } from "../support/dom-probe";
import { reply } from "../support/fake-host";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { isIconLibraryClass, UNSTYLED_CLASSES } from "../support/stylesheet";

// The design tokens: name, dark value, light value (radii are not redeclared by the light rule).
const TOKENS: Array<[string, string, string]> = [
  ["--bg", "#0f172a", "#f8fafc"],
  ["--bg-secondary", "#131c30", "#f1f5f9"],
  ["--surface", "#1e293b", "#ffffff"],
  ["--surface-hover", "#263449", "#eef2f7"],
  ["--foreground", "#f8fafc", "#0f172a"],
  ["--text-secondary", "#b7c1cf", "#475569"],
  ["--text-tertiary", "#8995a7", "#64748b"],
  ["--muted", "#272f42", "#e2e8f0"],
  ["--border", "#475569", "#94a3b8"],
  ["--border-soft", "#64748b57", "#64748b52"],
  ["--accent", "#22c55e", "#22c55e"],
  ["--accent-hover", "#16a34a", "#16a34a"],
  ["--accent-soft", "#22c55e1f", "#22c55e24"],
  ["--accent-text", "#22c55e", "#15803d"],
  ["--warning", "#f59e0b", "#d97706"],
  ["--danger", "#ef4444", "#dc2626"],
  ["--info", "#38bdf8", "#0284c7"],
  ["--radius-md", "8px", "8px"],
  ["--radius-lg", "12px", "12px"],
  ["--radius-xl", "16px", "16px"],
  ["--shadow-sm", "0 1px 2px #00000040", "0 1px 2px #0f172a0f"],
  ["--shadow-md", "0 8px 24px #00000047", "0 8px 24px #0f172a1a"],
  ["--focus", "0 0 0 3px #22c55e59", "0 0 0 3px #16a34a4d"],
  ["--overlay-hover", "#94a3b814", "#0f172a0d"],
  ["--overlay-icon-hover", "#94a3b81a", "#0f172a0f"],
  ["--tag-bg", "#94a3b814", "#64748b1a"],
  ["--toast-bg", "#182236", "#ffffff"],
  ["--theme-dot-ring", "#ffffff2e", "#0f172a24"],
  ["--status-success", "#4ade80", "#15803d"],
  ["--status-success-border", "#22c55e47", "#16a34a59"],
  ["--status-warning", "#fbbf24", "#b45309"],
  ["--status-warning-border", "#f59e0b40", "#d9770659"],
  ["--status-danger", "#f87171", "#b91c1c"],
  ["--status-danger-border", "#ef444440", "#dc262659"],
  ["--alert-danger", "#fecaca", "#991b1b"],
  ["--alert-info", "#7dd3fc", "#075985"],
  ["--alert-success", "#86efac", "#166534"],
  ["--danger-text", "#fecaca", "#dc2626"],
  ["--danger-border", "#ef44448c", "#dc262680"],
  ["--content-glow", "#22c55e0e", "#22c55e0f"],
  ["--hero-grid-line", "#22c55e05", "#16a34a0d"],
  ["--hero-orb", "#22c55e1a", "#22c55e1f"],
];

let app: AppSession;

beforeAll(async () => {
  app = await openApp();
  await app.goto("/");
  await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
});

afterAll(async () => {
  const problems = await collectProblems(app);
  await app.close();
  expect(problems).toEqual({
    cspViolations: [],
    offOriginRequests: [],
    pageErrors: [],
    consoleErrors: [],
    offContractAnswers: [],
    offContractEvents: [],
  });
});

async function setTheme(value: string | null) {
  await app.page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", value);
  }, value);
}

async function tokenValues(): Promise<Record<string, string>> {
  const names = TOKENS.map(([name]) => name);
  const values = await app.page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)]));
  }, names);
  return Object.fromEntries(Object.entries(values).map(([k, v]) => [k, normalizeCssValue(v)]));
}

describe("palettes", () => {
  const palettes: Array<{ attribute: string | null; palette: "dark" | "light" }> = [
    { attribute: null, palette: "dark" },
    { attribute: "dark", palette: "dark" },
    { attribute: "sepia", palette: "dark" },
    { attribute: "light", palette: "light" },
  ];
  test.each(palettes)(
    "data-theme $attribute gives the $palette tokens",
    async ({ attribute, palette }) => {
      await setTheme(attribute);
      const expected = Object.fromEntries(
        TOKENS.map(([name, dark, light]) => [name, palette === "dark" ? dark : light]),
      );
      expect(await tokenValues()).toEqual(expected);
      const [root] = await computed(app.page, "html", ["color-scheme", "background-color"]);
      expect(root["color-scheme"]).toBe(palette);
      expect(root["background-color"]).toBe(
        palette === "dark" ? "rgb(15, 23, 42)" : "rgb(248, 250, 252)",
      );
      await setTheme("dark");
    },
  );
});

describe("frame", () => {
  const widths = [
    { viewport: 1000, content: 780, padding: "44px", frame: 1000 },
    { viewport: 981, content: 761, padding: "44px", frame: 981 },
    { viewport: 980, content: 760, padding: "28px", frame: 980 },
    { viewport: 700, content: 580, padding: "28px", frame: 800 },
  ];
  test.each(widths)(
    "at $viewport px the content is $content px wide",
    async ({ viewport, content, padding, frame }) => {
      await app.page.setViewportSize({ width: viewport, height: 600 });
      const sizes = await app.page.evaluate(() => ({
        main: document.querySelector(".main-content")!.getBoundingClientRect().width,
        frame: document.querySelector(".app-frame")!.getBoundingClientRect().width,
        sidebar: document.querySelector(".sidebar")!.getBoundingClientRect().width,
      }));
      expect(sizes).toEqual({ main: content, frame, sidebar: 220 });
      const [stack] = await computed(app.page, ".page-stack", [
        "padding-left",
        "padding-right",
        "padding-top",
      ]);
      expect(stack).toEqual({
        "padding-left": padding,
        "padding-right": padding,
        "padding-top": "32px",
      });
      await app.page.setViewportSize({ width: 1000, height: 600 });
    },
  );

  test("the focus ring shows for the keyboard only", async () => {
    const ring = "rgba(34, 197, 94, 0.35) 0px 0px 0px 3px";
    const link = app.page.getByRole("link", { name: "状态" });
    await link.click();
    expect(await link.evaluate((el) => getComputedStyle(el).boxShadow)).toBe("none");
    await app.page.keyboard.press("Tab");
    const focused = await app.page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return { text: el.textContent, shadow: style.boxShadow, outline: style.outlineStyle };
    });
    expect(focused).toEqual({ text: "设备", shadow: ring, outline: "none" });
    await app.page.mouse.click(600, 300);
  });
});

describe("traffic badge and motion", () => {
  const badge = (state: string, extra = "") => ({
    className: `traffic-badge traffic-badge--horizontal ${extra}`.trim(),
    children: ["red", "yellow", "green"].map((colour) => ({
      tag: "span",
      className:
        `light-dot light-dot--${colour} ${state === colour ? "is-on" : ""} ${colour === "red" && state === "red" ? "is-blink" : ""} ${colour === "green" && state === "green" ? "is-breathing" : ""}`.trim(),
    })),
  });

  test("lamp sizes by layout", async () => {
    await mountProbe(app.page, "sizes", {
      children: [
        badge("none"),
        { ...badge("none"), className: "traffic-badge traffic-badge--vertical" },
        { ...badge("none"), className: "traffic-badge traffic-badge--horizontal is-compact" },
      ],
    });
    const sizes = await computed(app.page, "[data-probe=sizes] .light-dot--red", [
      "width",
      "border-top-width",
    ]);
    expect(sizes).toEqual([
      { width: "36px", "border-top-width": "1px" },
      { width: "27px", "border-top-width": "1px" },
      { width: "10px", "border-top-width": "0px" },
    ]);
  });

  test("unlit lamps follow the palette, lit lamps look the same in both", async () => {
    await mountProbe(app.page, "lamps", badge("yellow"));
    const look = () =>
      computed(app.page, "[data-probe=lamps] .light-dot", [
        "opacity",
        "background-image",
        "box-shadow",
        "border-top-color",
      ]);
    await setTheme("dark");
    const dark = await look();
    await setTheme("light");
    const light = await look();
    await setTheme("dark");
    expect(dark[0].opacity).toBe("0.38");
    expect(light[0].opacity).toBe("0.55");
    expect(light[0]["background-image"]).not.toBe(dark[0]["background-image"]);
    expect([dark[0]["border-top-color"], light[0]["border-top-color"]]).toEqual([
      "rgba(0, 0, 0, 0.35)",
      "rgba(100, 116, 139, 0.45)",
    ]);
    expect(dark[1]).toEqual(light[1]);
    expect(dark[1].opacity).toBe("1");
    expect(dark[1]["box-shadow"]).toBe("rgba(245, 158, 11, 0.65) 0px 0px 18px 0px");
  });

  test("with reduced motion the blinking and breathing lamps rest lit", async () => {
    const animation = () =>
      computed(app.page, "[data-probe^=motion] .is-on", [
        "animation-name",
        "animation-duration",
        "animation-iteration-count",
      ]);
    await mountProbe(app.page, "motion-a", badge("red"));
    await mountProbe(app.page, "motion-b", badge("green"));
    expect(await animation()).toEqual([
      {
        "animation-name": "blink",
        "animation-duration": "1s",
        "animation-iteration-count": "infinite",
      },
      {
        "animation-name": "breathe",
        "animation-duration": "2s",
        "animation-iteration-count": "infinite",
      },
    ]);
    await app.page.emulateMedia({ reducedMotion: "reduce" });
    const reduced = await animation();
    expect(reduced.map((r) => [r["animation-duration"], r["animation-iteration-count"]])).toEqual([
      ["1e-05s", "1"],
      ["1e-05s", "1"],
    ]);
    await expect
      .poll(() => computed(app.page, "[data-probe^=motion] .is-on", ["opacity"]))
      .toEqual([{ opacity: "1" }, { opacity: "1" }]);
    await app.page.emulateMedia({ reducedMotion: "no-preference" });
  });
});

describe("stylesheet coverage", () => {
  // Class names in the page that no rule of the loaded stylesheets selects, and custom
  // properties that the own (unlayered) rules use without any declaration.
  async function uncovered(page: Page) {
    return page.evaluate(() => {
      const selectors: string[] = [];
      const declared = new Set<string>();
      const used = new Set<string>();
      const visit = (rules: CSSRuleList, layered: boolean) => {
        for (const rule of Array.from(rules)) {
          if (rule instanceof CSSStyleRule) {
            selectors.push(rule.selectorText);
            for (const property of Array.from(rule.style)) {
              if (property.startsWith("--")) declared.add(property);
              if (!layered) {
                for (const [, name] of rule.style
                  .getPropertyValue(property)
                  .matchAll(/var\((--[\w-]+)/g)) {
                  used.add(name);
                }
              }
            }
            if (rule.cssRules) visit(rule.cssRules, layered);
          } else if (rule instanceof CSSLayerBlockRule) {
            visit(rule.cssRules, true);
          } else if ("cssRules" in rule) {
            visit((rule as CSSGroupingRule).cssRules, layered);
          }
        }
      };
      for (const sheet of Array.from(document.styleSheets)) visit(sheet.cssRules, false);
      // Class tokens of every selector, escapes undone (".hover\\:bg-x" selects "hover:bg-x").
      const selected = new Set<string>();
      for (const selector of selectors) {
        for (const [, escaped] of selector.matchAll(/\.((?:\\[0-9a-fA-F]{1,6}\s?|\\.|[\w-])+)/g)) {
          selected.add(
            escaped.replace(/\\([0-9a-fA-F]{1,6})\s?|\\(.)/g, (_m, hex: string, char: string) =>
              hex ? String.fromCodePoint(parseInt(hex, 16)) : char,
            ),
          );
        }
      }
      const classes = new Set<string>();
      for (const element of Array.from(document.querySelectorAll("[class]"))) {
        for (const name of Array.from(element.classList)) classes.add(name);
      }
      return {
        classes: Array.from(classes).filter((name) => !selected.has(name)),
        undeclared: Array.from(used).filter((name) => !declared.has(name)),
      };
    });
  }

  test("every class in the shell has a rule, every used custom property is declared", async () => {
    const seen = { classes: new Set<string>(), undeclared: new Set<string>() };
    const take = async (page: Page = app.page) => {
      const found = await uncovered(page);
      found.classes.forEach((c) => seen.classes.add(c));
      found.undeclared.forEach((v) => seen.undeclared.add(v));
    };
    // The frame with its footer open, a toast of each tone and a connected device.
    await app.page.getByText("高级信息").click();
    await app.host.emit("device-connection-changed", {
      connected: true,
      reconnecting: false,
      address: "A",
      name: "n",
    });
    await app.host.emit("device-fault", { source: 0, code: 1, context: 0 });
    await app.host.emit("device-connection-changed", {
      connected: false,
      reconnecting: true,
      address: "A",
      name: "n",
    });
    await app.page.locator(".toast--info").waitFor();
    await take();
    const headings: Record<string, string> = { 试听: "状态与灯效测试" };
    for (const label of ["设备", "接入", "主题", "试听", "设置"]) {
      await app.page
        .getByRole("navigation", { name: "主导航" })
        .getByRole("link", { name: label })
        .click();
      await app.page.getByRole("heading", { level: 1, name: headings[label] ?? label }).waitFor();
      await take();
    }

    const fatal = await openApp();
    try {
      fatal.host.on("get_app_state", reply.appError("INTERNAL", "x"));
      await fatal.goto("/");
      await fatal.page.getByRole("alert").waitFor();
      await take(fatal.page);
      await fatal.goto("/nope");
      await fatal.page.getByRole("heading", { name: "Page not found" }).waitFor();
      await take(fatal.page);
    } finally {
      await fatal.close();
    }

    const missing = Array.from(seen.classes).filter(
      (c) => !UNSTYLED_CLASSES.has(c) && !isIconLibraryClass(c),
    );
    expect(missing).toEqual([]);
    expect(Array.from(seen.undeclared)).toEqual([]);
  });
});

describe("screenshots", () => {
  test.each(["dark", "light"] as const)("the shell in the %s palette", async (palette) => {
    const shot = await openApp({ colorScheme: palette });
    try {
      shot.host.on(
        "get_app_state",
        reply.value(
          snapshotFixture({ device: { connected: true, address: "A", name: "Brisolt-1" } }),
        ),
      );
      shot.host.on("get_config", reply.value(configFixture({ themeMode: palette })));
      await shot.goto("/");
      await shot.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
      await shot.page.getByText("高级信息").click();
      await shot.host.emit("device-fault", { source: 0, code: 3, context: 0 });
      await shot.page.locator(".toast").waitFor();
      await expect.poll(() => shot.page.locator("html").getAttribute("data-theme")).toBe(palette);
      await shot.page.emulateMedia({ reducedMotion: "reduce" });
      await saveScreenshot(shot.page, `shell-frame-${palette}`);
      await shot.goto("/nope");
      await shot.page.getByRole("heading", { name: "Page not found" }).waitFor();
      await saveScreenshot(shot.page, `shell-not-found-${palette}`);
    } finally {
      await shot.close();
    }
  });
});
