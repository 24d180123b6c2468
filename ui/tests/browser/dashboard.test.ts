import { describe, expect, test } from "vitest";
import { saveScreenshot } from "../support/app";
import { mountProbe } from "../support/dom-probe";
import { reply } from "../support/fake-host";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { fixtureDocument } from "../support/scene-fixture";
import { freezeClock } from "../support/screen-helpers";
import {
  appSessions,
  DIM,
  previewLights,
  SCREENSHOT_CASES,
  steadyScene,
  themeText,
} from "../support/screens";

const start = appSessions();

const MINE = themeText(
  "mine",
  { amber: steadyScene("#FFB400", 80), idle: steadyScene("#22C55E", 40) },
  { WAITING: { scene: "amber", transition_ms: 0 }, IDLE: { scene: "idle", transition_ms: 0 } },
);

const lit = (hex: [number, number, number], glow: number) => ({
  background: `rgb(${hex.join(", ")})`,
  opacity: "1",
  glow: `rgb(${hex.join(", ")}) 0px 0px ${glow}px`,
});

describe("status overview", () => {
  test("placeholders until the first snapshot, then the hero and the two cards", async () => {
    const app = await start();
    const held = app.host.hold("get_app_state");
    await app.goto("/");
    await held.arrived;
    await app.page.locator(".skeleton--hero").waitFor();
    expect(
      await app.page
        .locator(".page-stack .skeleton")
        .evaluateAll((els) => els.map((e) => e.className)),
    ).toEqual(["skeleton skeleton--hero", "skeleton skeleton--card", "skeleton skeleton--card"]);
    held.release(reply.value(snapshotFixture({ business: { source: null, sinceTs: 0 } })));
    await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
    expect(await app.page.locator(".status-hero > p").textContent()).toBe("一切就绪，等待任务");
    expect(await app.page.locator(".status-hero__eyebrow").textContent()).toBe("当前状态");
    expect(await app.page.locator(".status-hero > .status-tag").textContent()).toBe(" 实时");
    expect(await app.page.locator(".status-meta > span").allTextContents()).toEqual([
      " 来源：暂无",
      " 自 —",
    ]);
    expect(await app.page.locator(".skeleton").count()).toBe(0);
  });

  test("a mapped state shows its scene; a custom state the IDLE entry's; source and start time", async () => {
    const app = await start();
    app.host.on(
      "get_app_state",
      reply.value(
        snapshotFixture({
          activeTheme: "mine",
          business: { state: "WAITING", source: "claude-code" },
        }),
      ),
    );
    app.host.on("get_theme", reply.value(MINE));
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "等待中" }).waitFor();
    expect(await app.page.locator(".status-hero > p").textContent()).toBe("需要你的输入或授权");
    // 13:46 in Shanghai.
    expect(await app.page.locator(".status-meta > span").allTextContents()).toEqual([
      " 来源：claude-code",
      " 自 13:46",
    ]);
    await expect
      .poll(() => previewLights(app.page))
      .toEqual([0, 1, 2].map(() => lit([204, 144, 0], 36)));
    expect(app.host.invocations("get_theme")).toEqual([{ name: "mine" }]);

    await app.host.emit("business-state-changed", {
      state: "REVIEW",
      source: "codex",
      session: "s",
      since_ms: 1_765_003_600_000,
      hold_until_ms: null,
    });
    await app.page.getByRole("heading", { level: 1, name: "REVIEW" }).waitFor();
    expect(await app.page.locator(".status-hero > p").textContent()).toBe("自定义业务状态");
    expect(await app.page.locator(".status-meta > span").allTextContents()).toEqual([
      " 来源：codex",
      " 自 14:46",
    ]);
    await expect
      .poll(() => previewLights(app.page))
      .toEqual([0, 1, 2].map(() => lit([14, 79, 38], 18)));
  });

  test("IDLE with a built-in theme: three dim lights; a state's scene once mapped", async () => {
    const app = await start();
    app.host.on("get_theme", reply.value(JSON.stringify(fixtureDocument("default"))));
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
    await app.host.waitForCall("get_theme");
    await expect.poll(() => previewLights(app.page)).toEqual([DIM, DIM, DIM]);
    await app.host.emit("business-state-changed", {
      state: "SUCCESS",
      source: "x",
      session: null,
      since_ms: 0,
      hold_until_ms: null,
    });
    await app.page.getByRole("heading", { level: 1, name: "已完成" }).waitFor();
    await expect
      .poll(async () => (await previewLights(app.page)).map((l) => l.opacity))
      .toEqual(["1", "1", "1"]);
  });

  test("switching themes: dark at once, a slow answer for the old theme is ignored", async () => {
    const app = await start();
    app.host.on(
      "get_app_state",
      reply.value(snapshotFixture({ activeTheme: "mine", business: { state: "WAITING" } })),
    );
    app.host.on("get_theme", (call) => {
      const { name } = call.args as { name: string };
      return reply.value(
        themeText(
          name,
          { s: steadyScene(name === "focus" ? "#0000FF" : "#FF0000") },
          { WAITING: { scene: "s" } },
        ),
      );
    });
    await app.goto("/");
    await expect
      .poll(() => previewLights(app.page))
      .toEqual([0, 1, 2].map(() => lit([255, 0, 0], 45)));

    const neon = app.host.hold("get_theme");
    await app.host.emit("theme-changed", { name: "neon" });
    await neon.arrived;
    await expect.poll(() => previewLights(app.page)).toEqual([DIM, DIM, DIM]);
    await app.host.emit("theme-changed", { name: "focus" });
    await expect
      .poll(() => previewLights(app.page))
      .toEqual([0, 1, 2].map(() => lit([0, 0, 255], 45)));
    expect(await app.page.locator(".theme-summary strong").textContent()).toBe("专注");
    neon.release(
      reply.value(themeText("neon", { s: steadyScene("#00FF00") }, { WAITING: { scene: "s" } })),
    );
    // A round trip through the same channel behind the stale answer: once it is back, the page
    // has had that answer.
    await app.page.evaluate(() => window.__HALVEX__!.invoke("get_config"));
    expect(await previewLights(app.page)).toEqual([0, 1, 2].map(() => lit([0, 0, 255], 45)));
    expect(app.host.invocations("get_theme")).toEqual([
      { name: "mine" },
      { name: "neon" },
      { name: "focus" },
    ]);
    expect(await app.page.locator(".theme-summary strong").textContent()).toBe("专注");
  });

  test("stored text that is not a theme leaves three dim lights and no message", async () => {
    const app = await start();
    app.host.on(
      "get_app_state",
      reply.value(snapshotFixture({ activeTheme: "mine", business: { state: "constructor" } })),
    );
    app.host.on(
      "get_theme",
      reply.value('{"states":{"IDLE":{"scene":"x"}},"scenes":{"x":{"leds":"all red"}}}'),
    );
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "constructor" }).waitFor();
    await app.host.waitForCall("get_theme");
    await expect.poll(() => previewLights(app.page)).toEqual([DIM, DIM, DIM]);
    expect(await app.page.locator(".toast").count()).toBe(0);
  });

  test("two states naming one scene keep one animation; another transition restarts it", async () => {
    const saw = {
      leds: [{ curve: "SAW_UP", high: "#C80000", brightness: 100, period_ms: 1000 }, null, null],
    };
    const app = await start();
    await freezeClock(app, 1_765_000_001_000);
    app.host.on(
      "get_app_state",
      reply.value(snapshotFixture({ activeTheme: "mine", business: { state: "WORKING" } })),
    );
    app.host.on(
      "get_theme",
      reply.value(
        themeText(
          "mine",
          { saw },
          {
            WORKING: { scene: "saw", transition_ms: 0 },
            WAITING: { scene: "saw", transition_ms: 0 },
            ERROR: { scene: "saw", transition_ms: 100 },
          },
        ),
      ),
    );
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "工作中" }).waitFor();
    await app.host.waitForCall("get_theme");
    await app.page.clock.runFor(400);
    const early = (await previewLights(app.page))[0].background;
    await app.host.emit("business-state-changed", {
      state: "WAITING",
      source: "x",
      session: null,
      since_ms: 0,
      hold_until_ms: null,
    });
    await app.page.getByRole("heading", { level: 1, name: "等待中" }).waitFor();
    await app.page.clock.runFor(300);
    // The saw goes on climbing: 300 ms later it is brighter than before the change.
    const later = (await previewLights(app.page))[0].background;
    const red = (text: string) => Number(/rgb\((\d+)/.exec(text)![1]);
    expect(red(later) - red(early)).toBeGreaterThan(40);
    await app.host.emit("business-state-changed", {
      state: "ERROR",
      source: "x",
      session: null,
      since_ms: 0,
      hold_until_ms: null,
    });
    await app.page.getByRole("heading", { level: 1, name: "出错了" }).waitFor();
    await app.page.clock.runFor(200);
    // Restarted: at most 200 ms into the new run the saw is near a fifth (40), not at 180.
    const restarted = red((await previewLights(app.page))[0].background);
    expect(restarted).toBeGreaterThan(25);
    expect(restarted).toBeLessThanOrEqual(40);
  });

  test("orientation: a row of 42 px lamps, or a column; 56 px lamps outside the hero", async () => {
    const app = await start();
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "空闲" }).waitFor();
    const layout = () =>
      app.page.evaluate(() => {
        const preview = document.querySelector(".scene-light-preview")!;
        const boxes = Array.from(preview.querySelectorAll(".scene-light-preview__light"), (l) =>
          l.getBoundingClientRect(),
        );
        return {
          className: preview.className,
          size: [boxes[0].width, boxes[0].height],
          row: boxes.every((b) => b.top === boxes[0].top) && boxes[1].left > boxes[0].left,
          column: boxes.every((b) => b.left === boxes[0].left) && boxes[1].top > boxes[0].top,
        };
      });
    expect(await layout()).toEqual({
      className: "scene-light-preview scene-light-preview--horizontal status-hero__light-preview",
      size: [42, 42],
      row: true,
      column: false,
    });
    // Outside the hero a preview is a column of 56 px lamps.
    await mountProbe(app.page, "outside", {
      className: "scene-light-preview scene-light-preview--vertical",
      children: ["顶灯", "中灯", "底灯"].map((label) => ({
        className: "scene-light-preview__track",
        children: [{ tag: "span", text: label }, { className: "scene-light-preview__light" }],
      })),
    });
    const outside = await app.page.evaluate(() =>
      Array.from(
        document.querySelectorAll("[data-probe=outside] .scene-light-preview__light"),
        (l) => {
          const box = l.getBoundingClientRect();
          return [box.width, box.left];
        },
      ),
    );
    expect(outside.map(([width]) => width)).toEqual([56, 56, 56]);
    expect(new Set(outside.map(([, left]) => left)).size).toBe(1);
    await app.page.evaluate(() => document.querySelector("[data-probe=outside]")!.remove());

    await app.host.emit("config-changed", configFixture({ badgeOrientation: "vertical" }));
    await expect.poll(layout).toEqual({
      className: "scene-light-preview scene-light-preview--vertical status-hero__light-preview",
      size: [42, 42],
      row: false,
      column: true,
    });
  });

  test("the cards lead to the devices screen and the theme library", async () => {
    const app = await start();
    app.host.on(
      "get_app_state",
      reply.value(
        snapshotFixture({
          activeTheme: "neon",
          device: {
            connected: true,
            address: "AA:BB",
            name: "Brisolt-Desk",
            powerFlags: 1,
            batteryPercent: 76,
          },
        }),
      ),
    );
    await app.goto("/");
    const deviceCard = app.page.getByRole("link", { name: "查看设备详情" });
    expect(await deviceCard.locator(".section-kicker").textContent()).toBe("设备");
    expect(await deviceCard.locator(".device-summary strong").textContent()).toBe("Brisolt-Desk");
    expect(await deviceCard.locator(".battery-value").textContent()).toBe("76%");
    const themeCard = app.page.getByRole("link", { name: "查看和切换主题" });
    expect(await themeCard.locator(".theme-summary").textContent()).toBe("霓虹当前灯效主题");
    await deviceCard.locator(".device-summary__meta").click();
    await app.page.getByRole("heading", { level: 1, name: "设备" }).waitFor();
    await app.page.goBack();
    await app.page.getByRole("link", { name: "查看和切换主题" }).click();
    await app.page.waitForURL("**/themes");
  });

  test("reduced motion: no animation loop, one still frame at the transition time", async () => {
    const app = await start({ reducedMotion: "reduce" });
    await app.page.addInitScript(() => {
      const original = window.requestAnimationFrame.bind(window);
      (window as unknown as { __frames: number }).__frames = 0;
      window.requestAnimationFrame = (callback) => {
        (window as unknown as { __frames: number }).__frames += 1;
        return original(callback);
      };
    });
    const saw = {
      leds: [{ curve: "SAW_UP", high: "#C80000", brightness: 100, period_ms: 1000 }, null, null],
    };
    app.host.on(
      "get_app_state",
      reply.value(snapshotFixture({ activeTheme: "mine", business: { state: "WORKING" } })),
    );
    app.host.on(
      "get_theme",
      reply.value(themeText("mine", { saw }, { WORKING: { scene: "saw", transition_ms: 250 } })),
    );
    await app.goto("/");
    await app.page.getByRole("heading", { level: 1, name: "工作中" }).waitFor();
    await expect
      .poll(() => previewLights(app.page))
      .toEqual([
        { background: "rgb(50, 0, 0)", opacity: "1", glow: "rgb(50, 0, 0) 0px 0px 45px" },
        DIM,
        DIM,
      ]);
    expect(
      await app.page.evaluate(() => (window as unknown as { __frames: number }).__frames),
    ).toBe(0);
  });
});

describe("screenshots", () => {
  test.each(SCREENSHOT_CASES)(
    "overview, $palette palette, light $light",
    async ({ palette, light }) => {
      const app = await start({ colorScheme: palette, reducedMotion: "reduce" });
      app.host.on(
        "get_app_state",
        reply.value(
          snapshotFixture({
            business: { state: light ? "WORKING" : "IDLE", source: light ? "claude-code" : null },
            device: light
              ? {
                  connected: true,
                  address: "C4:7F:51:0A:22:9E",
                  name: "Brisolt-Desk",
                  powerFlags: 1,
                  batteryPercent: 82,
                }
              : {},
          }),
        ),
      );
      app.host.on("get_config", reply.value(configFixture({ themeMode: palette })));
      app.host.on("get_theme", reply.value(JSON.stringify(fixtureDocument("default"))));
      await app.goto("/");
      await app.page.getByRole("heading", { level: 1, name: light ? "工作中" : "空闲" }).waitFor();
      await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe(palette);
      await expect
        .poll(async () => (await previewLights(app.page))[0].opacity)
        .toBe(light ? "1" : "0.1");
      await saveScreenshot(
        app.page,
        `screen-overview-${palette}-${light ? "light-on" : "no-light"}`,
      );
    },
  );
});
