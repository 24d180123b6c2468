import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";
import { FakeHost } from "./fake-host";
import { artifactsDir } from "./paths";

// Opens the built UI in Chromium under the production shim and a fake host, and watches for
// what must never happen: a content-security-policy violation, a request that leaves the
// origin, an uncaught page error, a result the real host would never send.

let browserPromise: Promise<Browser> | null = null;

// The suite's one browser (started by the global set-up), connected once per test file.
export function sharedBrowser(): Promise<Browser> {
  browserPromise ??= chromium.connect(inject("wsEndpoint"));
  return browserPromise;
}

export const baseUrl = (): string => inject("baseUrl");

export interface AppOptions {
  colorScheme?: "dark" | "light";
  reducedMotion?: "reduce" | "no-preference";
  viewport?: { width: number; height: number };
  // Local-storage entries present before the first page script of the first load runs.
  storage?: Record<string, string>;
}

export interface PageProblems {
  cspViolations: string[];
  offOriginRequests: string[];
  pageErrors: string[];
  consoleErrors: string[];
  // Results the fake host gave in a shape the real host never sends.
  offContractAnswers: string[];
  // Event payloads the fake host sent in a shape the real host never sends.
  offContractEvents: string[];
}

export interface AppSession {
  context: BrowserContext;
  page: Page;
  host: FakeHost;
  problems: PageProblems;
  url(path?: string): string;
  // Waits for the page's load event unless told otherwise ("commit": only the navigation).
  goto(path?: string, waitUntil?: "load" | "domcontentloaded" | "commit"): Promise<void>;
  close(): Promise<void>;
}

const CSP_RECORDER = `document.addEventListener("securitypolicyviolation", (event) => {
  (window.__cspViolations ??= []).push(event.violatedDirective + " " + event.blockedURI);
}, true);`;

function seedStorageScript(entries: Record<string, string>): string {
  // Once per context: later loads keep what the app itself wrote.
  return `(() => {
    if (window.sessionStorage.getItem("__seeded") === "1") return;
    const entries = ${JSON.stringify(entries)};
    for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    window.sessionStorage.setItem("__seeded", "1");
  })();`;
}

// A new isolated context and page with the fake host attached, not yet navigated: tests set up
// handlers, holds or page.clock before calling goto().
export async function openApp(options: AppOptions = {}): Promise<AppSession> {
  const browser = await sharedBrowser();
  const origin = baseUrl();
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1000, height: 600 },
    colorScheme: options.colorScheme ?? "dark",
    reducedMotion: options.reducedMotion ?? "no-preference",
    locale: "zh-CN",
    timezoneId: "Asia/Shanghai",
  });
  const page = await context.newPage();
  const problems: PageProblems = {
    cspViolations: [],
    offOriginRequests: [],
    pageErrors: [],
    consoleErrors: [],
    offContractAnswers: [],
    offContractEvents: [],
  };
  context.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(`${origin}/`)) {
      problems.offOriginRequests.push(url);
    }
  });
  page.on("pageerror", (error) => problems.pageErrors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") {
      problems.consoleErrors.push(message.text());
    }
  });
  await page.addInitScript({ content: CSP_RECORDER });
  if (options.storage !== undefined) {
    await page.addInitScript({ content: seedStorageScript(options.storage) });
  }
  const host = await FakeHost.attach(page);
  const url = (path = "/") => `${origin}${path}`;
  return {
    context,
    page,
    host,
    problems,
    url,
    async goto(path = "/", waitUntil = "load") {
      await page.goto(url(path), { waitUntil });
    },
    close: () => context.close(),
  };
}

// Violations recorded by the page so far, plus what the session saw from outside.
export async function collectProblems(session: AppSession): Promise<PageProblems> {
  const recorded = await session.page
    .evaluate(() => (window as unknown as { __cspViolations?: string[] }).__cspViolations ?? [])
    .catch(() => [] as string[]);
  return {
    ...session.problems,
    cspViolations: [...session.problems.cspViolations, ...recorded],
    offContractAnswers: [...session.host.offContractAnswers],
    offContractEvents: [...session.host.offContractEvents],
  };
}

// Resolves after two animation frames of the page: what it changed before is laid out and
// painted (with reduced motion a style change still runs as a transition of 0.01 ms, whose first
// frame shows the old look). A test may have stopped the page's clock, which also stops the
// page's own animation frames: the browser's are taken from the clock's saved originals then.
export async function painted(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const clock = (window as { __pwClock?: { builtins: Window } }).__pwClock;
        const frame = clock?.builtins.requestAnimationFrame ?? window.requestAnimationFrame;
        frame(() => frame(() => resolve()));
      }),
  );
}

export async function saveScreenshot(page: Page, name: string): Promise<string> {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, `${name}.png`);
  await painted(page);
  await page.screenshot({ path: file });
  return file;
}
