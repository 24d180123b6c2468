import type { Page } from "playwright-core";
import type { AppSession } from "./app";
import { isIconLibraryClass, styledClassNames, UNSTYLED_CLASSES } from "./stylesheet";

// Small readers shared by the screens' browser suites.

export interface ShownToast {
  tone: string;
  title: string;
  message: string | null;
}

// The toasts on screen, oldest first.
export function readToasts(page: Page): Promise<ShownToast[]> {
  return page.locator(".toast-region .toast").evaluateAll((toasts) =>
    toasts.map((toast) => ({
      tone:
        Array.from(toast.classList)
          .find((c) => c.startsWith("toast--"))
          ?.slice("toast--".length) ?? "",
      title: toast.querySelector("strong")?.textContent ?? "",
      message: toast.querySelector("span")?.textContent ?? null,
    })),
  );
}

export const START_TIME = 1_765_000_000_000;

// Stops the page's clock from the first script on: timers fire only when the test runs the
// clock, so toasts stay and delayed work waits. Call before goto().
export async function freezeClock(app: AppSession, at = START_TIME): Promise<void> {
  // Installed a minute early: the installed clock runs until the pause, which may not go back.
  await app.page.clock.install({ time: at - 60_000 });
  await app.page.clock.pauseAt(at);
}

// Invocations of the host since a mark, as [name, args] pairs.
export function invocationsSince(app: AppSession, mark: number): Array<[string, unknown]> {
  return app.host.calls
    .slice(mark)
    .flatMap((call) =>
      call.kind === "invoke" ? [[call.name, call.args] as [string, unknown]] : [],
    );
}

// One round trip to the page: a message the page sent before it has reached the fake host by the
// time this resolves (the protocol keeps their order).
export async function flushHost(app: AppSession): Promise<void> {
  await app.page.evaluate(() => 0);
}

// Class names in the page that no selector of the own stylesheet names (besides the ones carried
// on purpose without a rule and the icon library's): a typo in markup or stylesheet shows here.
export async function unstyledClasses(page: Page): Promise<string[]> {
  const styled = styledClassNames();
  const present = await page.evaluate(() =>
    Array.from(
      new Set(
        Array.from(document.querySelectorAll("[class]"), (e) => Array.from(e.classList)).flat(),
      ),
    ),
  );
  return present.filter(
    (name) => !styled.has(name) && !UNSTYLED_CLASSES.has(name) && !isIconLibraryClass(name),
  );
}
