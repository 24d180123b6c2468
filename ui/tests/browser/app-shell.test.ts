import { describe, expect, test } from "vitest";
import { saveScreenshot, type AppSession } from "../support/app";
import { reply } from "../support/fake-host";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { appSessions } from "../support/screens";

const start = appSessions();

const ROUTES = [
  { path: "/", label: "状态", heading: "空闲" },
  { path: "/devices", label: "设备" },
  { path: "/integrations", label: "接入" },
  { path: "/themes", label: "主题" },
  { path: "/preview", label: "试听", heading: "状态与灯效测试" },
  { path: "/settings", label: "设置" },
];

async function activeNav(app: AppSession): Promise<string[]> {
  return app.page.locator(".nav-link.is-active").allTextContents();
}

describe("routes", () => {
  test("each navigation entry shows its screen and is the only active one", async () => {
    const app = await start();
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
    const nav = app.page.getByRole("navigation", { name: "主导航" });
    for (const { path, label, heading } of [...ROUTES.slice(1), ROUTES[0]]) {
      await nav.getByRole("link", { name: label }).click();
      await app.page.getByRole("heading", { level: 1, name: heading ?? label }).waitFor();
      expect(new URL(app.page.url()).pathname).toBe(path);
      expect(await activeNav(app)).toEqual([label]);
    }
  });

  test.each(ROUTES)(
    "a fresh load of $path shows its screen in the layout",
    async ({ path, label, heading }) => {
      const app = await start();
      await app.goto(path);
      await app.page.getByRole("heading", { level: 1, name: heading ?? label }).waitFor();
      expect(await activeNav(app)).toEqual([label]);
      expect(await app.page.locator(".sidebar").count()).toBe(1);
    },
  );

  test("an unknown route shows the not-found page alone, and Go back returns", async () => {
    const app = await start();
    await app.goto("/themes");
    await app.page.getByRole("heading", { level: 1, name: "主题" }).waitFor();
    await app.goto("/no/such/page");
    await app.page.getByRole("heading", { name: "Page not found" }).waitFor();
    expect(await app.page.locator(".sidebar").count()).toBe(0);
    expect(
      await app.page.getByText("Sorry, we couldn’t find the page you’re looking for.").count(),
    ).toBe(1);
    expect(await app.page.getByRole("button", { name: "Contact support" }).textContent()).toBe(
      "Contact support →",
    );
    await saveScreenshot(app.page, "shell-not-found-dark");
    await app.page.getByRole("button", { name: "Go back" }).click();
    await app.page.getByRole("heading", { level: 1, name: "主题" }).waitFor();
    expect(new URL(app.page.url()).pathname).toBe("/themes");
  });

  test("the loading page shows while the first screen's module is on its way", async () => {
    const app = await start();
    let releaseModule!: () => void;
    const moduleHeld = new Promise<void>((resolve) => (releaseModule = resolve));
    await app.page.route("**/assets/dashboard-*.js", async (route) => {
      await moduleHeld;
      await route.continue();
    });
    await app.goto("/", "commit");
    // Its blocks have no rule of their own, so it takes no room: attached, not visible.
    const loading = app.page.getByRole("main", { name: "正在加载页面" });
    await loading.waitFor({ state: "attached" });
    expect(await loading.getAttribute("aria-busy")).toBe("true");
    expect(await loading.getAttribute("class")).toBe("page-shell");
    expect(
      await app.page
        .locator(".page-shell > .skeleton")
        .evaluateAll((els) => els.map((e) => e.className)),
    ).toEqual(["skeleton skeleton-title", "skeleton skeleton-card"]);
    releaseModule();
    await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
  });

  test("the tray's open-config event switches to the devices screen", async () => {
    const app = await start();
    await app.goto("/themes");
    await app.page.getByRole("heading", { level: 1, name: "主题" }).waitFor();
    await app.host.emit("open-config", null);
    await app.page.getByRole("heading", { level: 1, name: "设备" }).waitFor();
    expect(new URL(app.page.url()).pathname).toBe("/devices");
  });
});

describe("store state in the frame", () => {
  test("a failed first load shows the fatal state; the sidebar still works; a retry brings the screen", async () => {
    const app = await start();
    app.host.on("get_app_state", reply.appError("INTERNAL", "state 锁"));
    await app.goto("/");
    const alert = app.page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.locator("strong").textContent()).toBe("无法加载应用状态");
    expect(await alert.locator("p").textContent()).toBe("state 锁");
    expect(await app.page.locator(".sidebar__meta").textContent()).toBe("版本 — · 服务端口 —");
    await saveScreenshot(app.page, "shell-fatal-dark");

    await app.page.getByRole("link", { name: "设备" }).click();
    await app.page.waitForURL("**/devices");
    await expect.poll(() => app.page.locator(".nav-link.is-active").textContent()).toBe("设备");
    expect(await app.page.getByRole("alert").count()).toBe(1);

    app.host.on("get_app_state", reply.value(snapshotFixture()));
    const retry = app.page.getByRole("button", { name: "重试" });
    expect(await retry.textContent()).toBe(" 重试");
    await retry.click();
    await app.page.getByRole("heading", { level: 1, name: "设备" }).waitFor();
    await expect.poll(() => app.page.getByRole("alert").count()).toBe(0);
  });

  test("a plain-text refusal is shown as its text", async () => {
    const app = await start();
    app.host.on("get_config", reply.text("Command get_config not found"));
    await app.goto("/");
    await app.page
      .getByRole("alert")
      .locator("p")
      .filter({ hasText: "Command get_config not found" })
      .waitFor();
  });

  test("the sidebar footer: a skeleton while loading, then the device and the service", async () => {
    const app = await start();
    const held = app.host.hold("get_app_state");
    await app.goto("/");
    await held.arrived;
    await app.page.locator(".sidebar__footer .skeleton.skeleton--line").waitFor();
    held.release(
      reply.value(
        snapshotFixture({ device: { connected: true, address: "AA", name: "Brisolt-1" } }),
      ),
    );
    const label = app.page.locator(".connection-label");
    await label.filter({ hasText: "设备已连接" }).waitFor();
    expect(await app.page.locator(".connection-dot").getAttribute("class")).toBe(
      "connection-dot is-connected",
    );
    await app.page.getByText("高级信息").click();
    expect(await app.page.locator(".sidebar__meta").textContent()).toBe(
      "版本 0.5.6 · 服务端口 25681",
    );

    await app.host.emit("device-connection-changed", {
      connected: false,
      reconnecting: true,
      reason: "link_lost",
      address: "AA",
      name: "Brisolt-1",
    });
    await label.filter({ hasText: "设备未连接" }).waitFor();
    expect(await app.page.locator(".connection-dot").getAttribute("class")).toBe("connection-dot");
    await app.page.locator(".toast--info").filter({ hasText: "设备已断开，正在重连…" }).waitFor();
  });

  test("toasts: newest four, oldest first, dismissed by a click or after 4.5 s", async () => {
    const app = await start();
    await app.page.clock.install();
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
    const region = app.page.locator(".toast-region");
    expect(await region.getAttribute("aria-live")).toBe("polite");
    // Time stands still from here on and moves only when the test says so.
    await app.page.clock.pauseAt((await app.page.evaluate(() => Date.now())) + 1000);

    for (const code of [1, 2, 3, 4, 5]) {
      await app.host.emit("device-fault", { source: 0, code, context: 0 });
    }
    await app.host.emit("device-connection-changed", {
      connected: true,
      reconnecting: false,
      address: "AA",
      name: "x",
    });
    const toasts = region.locator("button.toast");
    await expect.poll(() => toasts.count()).toBe(4);
    expect(await toasts.evaluateAll((els) => els.map((e) => [e.className, e.textContent]))).toEqual(
      [
        ["toast toast--error", "设备报告故障故障码 3"],
        ["toast toast--error", "设备报告故障故障码 4"],
        ["toast toast--error", "设备报告故障故障码 5"],
        ["toast toast--success", "设备已连接"],
      ],
    );
    await saveScreenshot(app.page, "shell-toasts-dark");
    await toasts.filter({ hasText: "故障码 4" }).click();
    await expect.poll(() => toasts.count()).toBe(3);

    await app.page.clock.runFor(4499);
    expect(await toasts.count()).toBe(3);
    await app.page.clock.runFor(1);
    await expect.poll(() => toasts.count()).toBe(0);
  });

  test("outside text in an event is shown as text", async () => {
    const app = await start();
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
    // A fault code must be a number: a text there is refused, and the refusal names the key.
    await app.host.emitUnsentShape("device-fault", {
      source: 0,
      code: '<img src=x onerror="window.__pwned=1">',
      context: 0,
    });
    await app.page.locator(".toast").filter({ hasText: "device-fault.code" }).waitFor();
    // A light's name is text from outside that the screens show.
    await app.host.emit("device-connection-changed", {
      connected: true,
      reconnecting: false,
      address: "AA",
      name: '<img src=x onerror="window.__pwned=1">',
    });
    await app.page.getByText("<img src=x", { exact: false }).first().waitFor();
    expect(await app.page.locator("main img, .toast img").count()).toBe(0);
    expect(await app.page.evaluate(() => "__pwned" in window)).toBe(false);
  });
});

describe("appearance", () => {
  test("the cached mode paints first; the configuration's mode then wins and is cached", async () => {
    const app = await start({ colorScheme: "dark", storage: { "halvex.themeMode": "system" } });
    const held = app.host.hold("get_config");
    await app.goto("/");
    await held.arrived;
    await app.page.locator(".skeleton--hero").waitFor();
    expect(await app.page.locator("html").getAttribute("data-theme")).toBe("dark");
    held.release(reply.value(configFixture({ themeMode: "light" })));
    await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe("light");
    expect(await app.page.evaluate(() => localStorage.getItem("halvex.themeMode"))).toBe("light");
    await saveScreenshot(app.page, "shell-dashboard-light");

    // The next start paints light from the cache before anything is loaded.
    const second = app.host.hold("get_config");
    await app.page.reload();
    await second.arrived;
    expect(await app.page.locator("html").getAttribute("data-theme")).toBe("light");
    second.release(reply.value(configFixture({ themeMode: "dark" })));
    await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe("dark");
  });

  test("a config-changed event switches the palette", async () => {
    const app = await start({ colorScheme: "light" });
    await app.goto("/settings");
    await app.page.getByRole("heading", { level: 1, name: "设置" }).waitFor();
    expect(await app.page.locator("html").getAttribute("data-theme")).toBe("dark");
    await saveScreenshot(app.page, "shell-dashboard-dark");
    await app.host.emit("config-changed", configFixture({ themeMode: "system" }));
    await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe("light");
  });
});
