// The program's window as the tour drives it: one WebDriver session is one program start.
import fs from "node:fs";
import path from "node:path";
import { alive, waitFor } from "./rig.js";

// Collects content-security-policy violations in the page from the moment it is installed; kept
// on window, so it lasts until the next full page load.
const WATCH_POLICY = `
  if (!window.__tourPolicy) {
    window.__tourPolicy = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__tourPolicy.push(e.violatedDirective + " " + e.blockedURI);
    });
  }
  return true;`;

export class App {
  constructor(session, home, artifacts) {
    this.session = session;
    this.home = home;
    this.artifacts = artifacts;
    this.violations = [];
  }

  static async start(client, binary, home, artifacts) {
    const session = await client.newSession(binary);
    const app = new App(session, home, artifacts);
    app.runtime = await waitFor("runtime.json", () => {
      const runtime = home.readJson("runtime.json");
      return runtime?.transport?.port && alive(runtime.pid) ? runtime : null;
    });
    await app.pageLoaded();
    return app;
  }

  js(body, ...args) {
    return this.session.execute(body, ...args);
  }

  // Waits for a loaded app page with its shell, then watches it for policy violations.
  async pageLoaded() {
    await waitFor("the app page", () =>
      this.js(`return document.readyState === "complete" && location.protocol === "halvex:" &&
                 document.querySelector("#root")?.childElementCount > 0`),
    );
    await this.js(WATCH_POLICY);
  }

  // A fresh load of one of the app's own routes, waited for like the first.
  async open(path) {
    await this.session.navigate(`halvex://localhost${path}`);
    await this.pageLoaded();
  }

  // Violations seen since the last call, kept across page loads.
  async policyViolations() {
    const seen = (await this.js("const v = window.__tourPolicy || []; window.__tourPolicy = []; return v;")) ?? [];
    this.violations.push(...seen);
    return this.violations;
  }

  text() {
    return this.js("return document.body.innerText");
  }

  waitText(text, timeoutMs = 20000) {
    return waitFor(`"${text}" on the page`, async () => (await this.text()).includes(text), timeoutMs);
  }

  // Clicks the first enabled element matching `selector` whose text contains `text` (and, with
  // `within`, that lies inside an element matching `within` whose text contains `withinText`).
  click(selector, text = "", { within = null, withinText = "", timeoutMs = 20000, real = false } = {}) {
    if (real) return this.realClick(selector, text, timeoutMs);
    return waitFor(
      `${selector} "${text}"`,
      () =>
        this.js(
          `const [selector, text, within, withinText] = arguments;
           const scopes = within
             ? Array.from(document.querySelectorAll(within)).filter((s) => s.textContent.includes(withinText))
             : [document];
           for (const scope of scopes) {
             for (const el of scope.querySelectorAll(selector)) {
               if (el.disabled || el.getAttribute("aria-disabled") === "true") continue;
               if (!el.textContent.includes(text)) continue;
               el.click();
               return true;
             }
           }
           return false;`,
          selector,
          text,
          within,
          withinText,
        ),
      timeoutMs,
    );
  }

  // Clicks through the driver (a real pointer click, which counts as a user gesture for the page,
  // as copying to the clipboard requires).
  async realClick(selector, text, timeoutMs = 20000) {
    const found = await waitFor(
      `${selector} "${text}"`,
      () =>
        this.js(
          `return Array.from(document.querySelectorAll(arguments[0]))
             .find((el) => !el.disabled && el.textContent.includes(arguments[1])) ?? null`,
          selector,
          text,
        ),
      timeoutMs,
    );
    await this.session.click(Object.values(found)[0]);
  }

  // Goes to a screen through the sidebar, as a user does.
  async nav(route) {
    await this.click(`nav a[href="${route}"]`);
    await waitFor(`route ${route}`, () => this.js(`return location.pathname === arguments[0]`, route));
  }

  // The toasts shown: [title, message] each.
  toasts() {
    return this.js(`return Array.from(document.querySelectorAll(".toast"),
      (t) => Array.from(t.children, (c) => c.textContent.trim()).filter(Boolean))`);
  }

  waitToast(title, timeoutMs = 20000) {
    return waitFor(
      `toast "${title}"`,
      async () => (await this.toasts()).find((t) => t.some((part) => part.includes(title))),
      timeoutMs,
    );
  }

  dismissToasts() {
    return this.js(`for (const t of document.querySelectorAll(".toast")) t.click(); return true;`);
  }

  // The three lights of a preview as their inline styles say.
  lights(scope = ".status-hero") {
    return this.js(
      `return Array.from(document.querySelectorAll(arguments[0] + " .scene-light-preview__light"),
         (l) => [l.style.backgroundColor, l.style.opacity, l.style.boxShadow].join("|"))`,
      scope,
    );
  }

  // Types into a field through the driver, so the page sees real input events.
  async type(selector, text) {
    const element = await waitFor(selector, async () => (await this.session.findCss(selector))[0]);
    await this.session.call("POST", `/element/${element}/clear`, {});
    await this.session.call("POST", `/element/${element}/value`, { text });
  }

  // Resolves after two animation frames: what the page changed is laid out and painted.
  painted() {
    return this.js("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
  }

  // Repaints an invisible pixel for about a second. Without accelerated compositing WebKit answers
  // a screenshot only after the page's next paint, which a page that does not change never makes.
  paintForAWhile() {
    return this.js(`const dot = document.createElement("div");
      Object.assign(dot.style, { position: "fixed", left: "0", top: "0", width: "1px", height: "1px", pointerEvents: "none" });
      document.body.append(dot);
      let frame = 0;
      const step = () => {
        dot.style.transform = frame % 2 ? "none" : "translateX(0px)";
        if (++frame < 60) requestAnimationFrame(step);
        else dot.remove();
      };
      requestAnimationFrame(step);
      return true;`);
  }

  async shot(name) {
    fs.mkdirSync(this.artifacts, { recursive: true });
    await this.painted();
    await this.paintForAWhile();
    const png = await this.session.screenshot();
    fs.writeFileSync(path.join(this.artifacts, `${name}.png`), png);
    return png;
  }

  // Ends the session (the window closes) and waits until the program has gone.
  async quit() {
    await this.policyViolations();
    const pid = this.runtime.pid;
    await this.session.close().catch(() => {});
    try {
      await waitFor("the program to end", () => !alive(pid), 10000);
    } catch {
      process.kill(pid, "SIGTERM");
      await waitFor("the program to end on SIGTERM", () => !alive(pid), 10000);
    }
    return this.violations;
  }
}
