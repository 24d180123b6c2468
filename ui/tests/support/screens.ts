import type { Page } from "playwright-core";
import { afterEach, expect } from "vitest";
import {
  collectProblems,
  openApp,
  type AppOptions,
  type AppSession,
  type PageProblems,
} from "./app";

// Helpers shared by the screens' browser suites.

export interface LightLook {
  background: string;
  opacity: string;
  glow: string;
}

// The inline styles the preview wrote on its three lights.
export function previewLights(page: Page, scope = ".scene-light-preview"): Promise<LightLook[]> {
  return page.evaluate(
    (scope) =>
      Array.from(
        document.querySelectorAll<HTMLElement>(`${scope} .scene-light-preview__light`),
        (light) => ({
          background: light.style.backgroundColor,
          opacity: light.style.opacity,
          glow: light.style.boxShadow,
        }),
      ),
    scope,
  );
}

export const DIM: LightLook = { background: "rgb(0, 0, 0)", opacity: "0.1", glow: "none" };

// A theme document's text.
export function themeText(
  name: string,
  scenes: Record<string, unknown>,
  states: Record<string, unknown>,
): string {
  return JSON.stringify({ theme: { name, version: 1 }, scenes, states });
}

// Three steady lights of one colour.
export function steadyScene(high: string, brightness = 100) {
  return { leds: [0, 1, 2].map(() => ({ curve: "CONSTANT", high, brightness })) };
}

// The screenshots each screen saves: both palettes, with a light connected and without.
export const SCREENSHOT_CASES = [
  { palette: "dark", light: true },
  { palette: "light", light: true },
  { palette: "dark", light: false },
  { palette: "light", light: false },
] as const;

// Opens the app for the tests of one file. After each test the sessions it opened are closed
// and checked: none may have seen a policy violation, an off-origin request, an uncaught error or
// a result or event payload the real host never sends.
export function appSessions(): (options?: AppOptions) => Promise<AppSession> {
  let sessions: AppSession[] = [];
  afterEach(async () => {
    const opened = sessions;
    sessions = [];
    const problems: PageProblems[] = [];
    for (const app of opened) {
      problems.push(await collectProblems(app));
      await app.close();
    }
    for (const found of problems) {
      expect(found).toEqual({
        cspViolations: [],
        offOriginRequests: [],
        pageErrors: [],
        consoleErrors: [],
        offContractAnswers: [],
        offContractEvents: [],
      });
    }
  });
  return async (options) => {
    const app = await openApp(options);
    sessions.push(app);
    return app;
  };
}

// The titles and messages of the toasts shown, oldest first.
// Dismisses every toast on the page by its own click handler and waits until they are gone. A
// toast may leave by its own timer meanwhile (a loaded machine), so there is no element to wait
// for.
export async function dismissToasts(page: Page): Promise<void> {
  await page.locator(".toast").evaluateAll((toasts) => {
    for (const toast of toasts) (toast as HTMLElement).click();
  });
  await expect.poll(() => page.locator(".toast").count()).toBe(0);
}

export function toastTexts(page: Page): Promise<string[][]> {
  return page
    .locator(".toast")
    .evaluateAll((toasts) =>
      toasts.map((toast) => Array.from(toast.children, (child) => child.textContent ?? "")),
    );
}
