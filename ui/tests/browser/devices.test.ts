import { describe, expect, test } from "vitest";
import { saveScreenshot, type AppSession } from "../support/app";
import { reply } from "../support/fake-host";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { freezeClock } from "../support/screen-helpers";
import { appSessions, SCREENSHOT_CASES, toastTexts } from "../support/screens";

const start = appSessions();

// One scan entry, in the host's order of keys.
const light = (
  address: string,
  rssi: number | null,
  name: string | null = `Brisolt-${address.slice(-2)}`,
  recognized = true,
) => ({
  name,
  address,
  rssi,
  recognized,
});

const REMEMBERED = { address: "C4:7F:51:0A:22:9E", name: "Brisolt-Desk" };

async function rows(app: AppSession) {
  return app.page.locator(".device-row").evaluateAll((cards) =>
    cards.map((card) => ({
      name: card.querySelector(".device-row__copy strong")?.textContent,
      address: card.querySelector(".device-row__copy .mono")?.textContent,
      signal: card.querySelector(".signal-copy")?.textContent,
      tag: card.querySelector(".status-tag")?.textContent,
      button: card.querySelector("button")?.textContent,
      disabled: card.querySelector("button")?.disabled,
    })),
  );
}

describe("scan", () => {
  test("the first visit scans at once and stays busy for at least 400 ms", async () => {
    const app = await start();
    await freezeClock(app, 1_765_000_001_000);
    app.host.on("scan_devices", reply.value([light("AA:00:00:00:00:01", -50)]));
    await app.goto("/devices");
    await app.host.waitForCall("scan_devices");
    const button = app.page.locator(".scan-action-button");
    await app.page
      .getByRole("status")
      .filter({ hasText: "正在查找附近的灯牌，扫描大约需要 5 秒…" })
      .waitFor();
    const progress = app.page.getByRole("progressbar", { name: "扫描进行中" });
    expect([
      await progress.getAttribute("aria-valuemin"),
      await progress.getAttribute("aria-valuemax"),
      await progress.getAttribute("aria-valuenow"),
    ]).toEqual(["0", "100", null]);
    expect(await button.isDisabled()).toBe(true);
    expect(await button.locator("[aria-hidden=false]").textContent()).toBe("正在查找…");
    const busyWidth = await button.evaluate((b) => b.getBoundingClientRect().width);

    await app.page.clock.runFor(399);
    expect(await app.page.locator(".scan-status").count()).toBe(1);
    await app.page.clock.runFor(1);
    await app.page.locator(".scan-status").waitFor({ state: "detached" });
    expect(await button.isDisabled()).toBe(false);
    expect(await button.locator("[aria-hidden=false]").textContent()).toBe("重新查找设备");
    expect(await button.evaluate((b) => b.getBoundingClientRect().width)).toBe(busyWidth);
    expect(await rows(app)).toHaveLength(1);
  });

  test("recognised lights only, sorted, with signal, tag and button", async () => {
    const app = await start();
    app.host.on(
      "get_app_state",
      reply.value(
        snapshotFixture({
          device: { connected: true, address: "AA:00:00:00:00:03", name: "Brisolt-03" },
        }),
      ),
    );
    app.host.on("get_config", reply.value(configFixture({ rememberedDevice: REMEMBERED })));
    app.host.on(
      "scan_devices",
      reply.value([
        light("AA:00:00:00:00:05", null, null),
        light("AA:00:00:00:00:03", -40),
        light("BB:00:00:00:00:09", -30, "Speaker", false),
        light(REMEMBERED.address, -90, "Brisolt-Desk"),
        light("AA:00:00:00:00:02", -61),
        light("AA:00:00:00:00:01", -61),
        light("AA:00:00:00:00:04", -76, '<img src=x onerror="window.__pwned=1">'),
      ]),
    );
    await app.goto("/devices");
    await expect.poll(async () => (await rows(app)).length).toBe(6);
    expect(await rows(app)).toEqual([
      {
        name: "Brisolt-Desk",
        address: REMEMBERED.address,
        signal: "信号较弱",
        tag: "已记住",
        button: "重新连接",
        disabled: false,
      },
      {
        name: "Brisolt-03",
        address: "AA:00:00:00:00:03",
        signal: "信号很强",
        tag: "已识别",
        button: "已连接",
        disabled: true,
      },
      {
        name: "Brisolt-01",
        address: "AA:00:00:00:00:01",
        signal: "信号良好",
        tag: "已识别",
        button: "连接",
        disabled: false,
      },
      {
        name: "Brisolt-02",
        address: "AA:00:00:00:00:02",
        signal: "信号良好",
        tag: "已识别",
        button: "连接",
        disabled: false,
      },
      {
        name: '<img src=x onerror="window.__pwned=1">',
        address: "AA:00:00:00:00:04",
        signal: "信号较弱",
        tag: "已识别",
        button: "连接",
        disabled: false,
      },
      {
        name: "未命名蓝牙设备",
        address: "AA:00:00:00:00:05",
        signal: "信号未知",
        tag: "已识别",
        button: "连接",
        disabled: false,
      },
    ]);
    expect(await app.page.locator(".device-row img").count()).toBe(0);
    expect(
      await app.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned),
    ).toBeUndefined();
  });

  test("only unrecognised peripherals: the empty state, whose button scans again", async () => {
    const app = await start();
    app.host.on("scan_devices", reply.value([light("BB:00:00:00:00:09", -30, "Speaker", false)]));
    await app.goto("/devices");
    await app.page.getByRole("heading", { name: "未发现附近的状态灯" }).waitFor();
    expect(await app.page.locator(".empty-state p").textContent()).toBe(
      "请确认灯牌已上电、处于广播范围内，并允许 Halvex 使用蓝牙。",
    );
    expect(await app.page.getByRole("alert").count()).toBe(0);
    app.host.on("scan_devices", reply.value([light("AA:00:00:00:00:01", -50)]));
    await app.page.locator(".empty-state").getByRole("button", { name: "重新查找设备" }).click();
    await expect
      .poll(async () => (await rows(app)).map((r) => r.address))
      .toEqual(["AA:00:00:00:00:01"]);
    expect(app.host.invocations("scan_devices")).toEqual([{}, {}]);
  });

  test("a failed scan: the alert and the empty state; a later failure keeps the found lights", async () => {
    const app = await start();
    app.host.on("scan_devices", reply.appError("INTERNAL", "未找到蓝牙适配器"));
    await app.goto("/devices");
    const alert = app.page.getByRole("alert").filter({ hasText: "无法扫描蓝牙设备" });
    await alert.waitFor();
    expect(await alert.locator("p").textContent()).toBe(
      "未找到蓝牙适配器。请检查系统蓝牙权限后重试。",
    );
    await app.page.getByRole("heading", { name: "未发现附近的状态灯" }).waitFor();

    app.host.on("scan_devices", reply.value([light("AA:00:00:00:00:01", -50)]));
    await app.page.getByRole("button", { name: "重新查找设备" }).first().click();
    await expect.poll(async () => (await rows(app)).length).toBe(1);
    expect(await alert.count()).toBe(0);
    app.host.on("scan_devices", reply.text("Command scan_devices not found"));
    await app.page.locator(".scan-action-button").click();
    await alert.waitFor();
    expect(await alert.locator("p").textContent()).toBe(
      "Command scan_devices not found。请检查系统蓝牙权限后重试。",
    );
    expect(await rows(app)).toHaveLength(1);
  });
});

describe("my device", () => {
  function myDevice(app: AppSession) {
    return app.page.getByRole("region", { name: "我的设备" });
  }

  test("a remembered light out of range: not connected, no values, reconnect; absent from the nearby list", async () => {
    const app = await start();
    app.host.on("get_config", reply.value(configFixture({ rememberedDevice: REMEMBERED })));
    app.host.on("scan_devices", reply.value([light("AA:00:00:00:00:01", -50)]));
    await app.goto("/devices");
    const card = myDevice(app).locator(".connected-device");
    await card.waitFor();
    expect(await card.locator(".connected-device__name").textContent()).toBe(
      `Brisolt-Desk${REMEMBERED.address}`,
    );
    expect(await card.locator(".connected-device__identity .status-tag").textContent()).toBe(
      "未连接",
    );
    expect(await card.locator(".device-orb").getAttribute("class")).toBe("device-orb");
    expect(await card.locator("dd").allTextContents()).toEqual(["—", "—", "—"]);
    expect(await card.locator(".device-actions button").allTextContents()).toEqual([
      "重新连接",
      "忘记设备",
    ]);
    await expect
      .poll(async () => (await rows(app)).map((r) => r.address))
      .toEqual(["AA:00:00:00:00:01"]);
  });

  test("no remembered light but a connected one: its name, or Morlin-Light; values while connected", async () => {
    const app = await start();
    app.host.on(
      "get_app_state",
      reply.value(
        snapshotFixture({
          device: {
            connected: true,
            address: "AA:00:00:00:00:07",
            name: null,
            fwVersion: "1.4.2",
            hardwareVariant: 3,
            powerFlags: 1,
            batteryPercent: 64,
          },
        }),
      ),
    );
    await app.goto("/devices");
    const card = myDevice(app).locator(".connected-device");
    await card.waitFor();
    expect(await card.locator(".connected-device__name strong").textContent()).toBe("Morlin-Light");
    expect(await card.locator(".connected-device__identity .status-tag").textContent()).toBe(
      "连接正常",
    );
    expect(await card.locator(".device-orb").getAttribute("class")).toBe("device-orb is-connected");
    expect(
      await card
        .locator(".device-stats > div")
        .evaluateAll((items) => items.map((i) => i.textContent)),
    ).toEqual(["电量64%", "固件版本1.4.2", "硬件型号3"]);
    expect(await card.locator(".device-actions button").allTextContents()).toEqual([
      "断开连接",
      "忘记设备",
    ]);
  });

  test("a reconnect in progress: the tag and the stop button, which disconnects", async () => {
    const app = await start();
    app.host.on("get_config", reply.value(configFixture({ rememberedDevice: REMEMBERED })));
    app.host.on("disconnect_device", reply.value({ ok: true }));
    await app.goto("/devices");
    const card = myDevice(app).locator(".connected-device");
    await card.waitFor();
    await app.host.emit("device-connection-changed", {
      connected: false,
      reconnecting: true,
      reason: "link_lost",
      ...REMEMBERED,
    });
    await expect
      .poll(() => card.locator(".connected-device__identity .status-tag").textContent())
      .toBe("正在重连");
    const held = app.host.hold("disconnect_device");
    await card.getByRole("button", { name: "停止重连" }).click();
    await held.arrived;
    expect(await card.getByRole("button", { name: "停止重连" }).isDisabled()).toBe(true);
    expect(await card.getByRole("button", { name: "忘记设备" }).isDisabled()).toBe(true);
    app.host.on("get_app_state", reply.value(snapshotFixture()));
    held.release(reply.value({ ok: true }));
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["设备已断开"]);
    expect(app.host.invocations("disconnect_device")).toEqual([{}]);
    await expect
      .poll(() => card.locator(".device-actions button").allTextContents())
      .toEqual(["重新连接", "忘记设备"]);
  });

  test("connect: the command, a refresh, then the toast; a failure shows its message", async () => {
    const app = await start();
    app.host.on("scan_devices", reply.value([light("AA:00:00:00:00:01", -50)]));
    await app.goto("/devices");
    await expect.poll(async () => (await rows(app)).length).toBe(1);
    const held = app.host.hold("connect_device");
    const button = app.page.locator(".device-row button");
    await button.click();
    await held.arrived;
    expect(await button.isDisabled()).toBe(true);
    expect(await button.locator(".spin").count()).toBe(1);
    const refreshesBefore = app.host.invocations("get_app_state").length;
    held.release(reply.value(null));
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["连接请求已发送", "Brisolt-01"]);
    expect(app.host.invocations("connect_device")).toEqual([{ address: "AA:00:00:00:00:01" }]);
    expect(app.host.invocations("get_app_state").length).toBe(refreshesBefore + 1);
    const order = app.host.calls.map((c) => c.name);
    expect(order.lastIndexOf("get_config")).toBeGreaterThan(order.indexOf("connect_device"));

    app.host.on("connect_device", reply.appError("INTERNAL", "连接超时（20 秒）"));
    await button.click();
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["连接失败", "连接超时（20 秒）"]);
    expect(await button.isDisabled()).toBe(false);
  });

  test("forget: a failure keeps the dialog open; Escape closes it while running; success closes it", async () => {
    const app = await start();
    app.host.on("get_config", reply.value(configFixture({ rememberedDevice: REMEMBERED })));
    await app.goto("/devices");
    await myDevice(app).getByRole("button", { name: "忘记设备" }).click();
    const dialog = app.page.getByRole("dialog", { name: "忘记这台设备？" });
    await dialog.waitFor();
    expect(await dialog.locator("#dialog-description").textContent()).toBe(
      "应用会先断开当前连接、停止自动重连，并清除已记住的设备。",
    );
    expect(await dialog.locator(".dialog__body").textContent()).toBe(
      "忘记后，下次启动 Halvex 不会再自动连接这台设备。",
    );

    app.host.on("forget_device", reply.appError("INTERNAL", "config 锁"));
    await dialog.getByRole("button", { name: "确认忘记" }).click();
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["无法忘记设备", "config 锁"]);
    expect(await dialog.isVisible()).toBe(true);

    const held = app.host.hold("forget_device");
    await dialog.getByRole("button", { name: "确认忘记" }).click();
    await held.arrived;
    expect(await dialog.getByRole("button", { name: "取消" }).isDisabled()).toBe(true);
    await app.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    app.host.on("get_config", reply.value(configFixture()));
    held.release(reply.value({ ok: true }));
    await expect.poll(() => toastTexts(app.page)).toContainEqual(["已忘记设备"]);
    await myDevice(app).waitFor({ state: "detached" });
  });

  test("a fault report shows its numbers", async () => {
    const app = await start();
    await app.goto("/devices");
    await app.page.getByRole("heading", { level: 1, name: "设备" }).waitFor();
    await app.host.emit("device-fault", { source: 2, code: 513, context: 7 });
    const alert = app.page.getByRole("alert").filter({ hasText: "设备故障" });
    await alert.waitFor();
    expect(await alert.locator("p").textContent()).toBe("来源 2，故障码 513，上下文 7。");
  });

  test("at 1100 px and below the details stack and the actions move under them", async () => {
    const app = await start({ viewport: { width: 1100, height: 700 } });
    app.host.on("get_config", reply.value(configFixture({ rememberedDevice: REMEMBERED })));
    await app.goto("/devices");
    const details = app.page.locator(".connected-device__details");
    await details.waitFor();
    const look = () =>
      app.page.evaluate(() => {
        const style = getComputedStyle(document.querySelector(".connected-device__details")!);
        const actions = getComputedStyle(document.querySelector(".device-actions")!);
        return [style.flexDirection, actions.borderTopWidth, actions.paddingTop];
      });
    expect(await look()).toEqual(["column", "1px", "14px"]);
    await app.page.setViewportSize({ width: 1101, height: 700 });
    expect(await look()).toEqual(["row", "0px", "0px"]);
  });
});

describe("screenshots", () => {
  test.each(SCREENSHOT_CASES)(
    "devices, $palette palette, light $light",
    async ({ palette, light: withLight }) => {
      const app = await start({
        colorScheme: palette,
        reducedMotion: "reduce",
        viewport: { width: 1280, height: 800 },
      });
      app.host.on(
        "get_app_state",
        reply.value(
          snapshotFixture({
            device: withLight
              ? {
                  connected: true,
                  address: REMEMBERED.address,
                  name: "Brisolt-Desk",
                  fwVersion: "1.4.2",
                  hardwareVariant: 3,
                  powerFlags: 1,
                  batteryPercent: 82,
                }
              : {},
          }),
        ),
      );
      app.host.on(
        "get_config",
        reply.value(
          configFixture({ themeMode: palette, rememberedDevice: withLight ? REMEMBERED : null }),
        ),
      );
      app.host.on(
        "scan_devices",
        withLight
          ? reply.value([
              light(REMEMBERED.address, -48, "Brisolt-Desk"),
              light("AA:00:00:00:00:01", -67),
              light("AA:00:00:00:00:02", null),
            ])
          : reply.value([]),
      );
      await app.goto("/devices");
      await expect.poll(() => app.page.locator("html").getAttribute("data-theme")).toBe(palette);
      if (withLight) {
        await expect.poll(async () => (await rows(app)).length).toBe(3);
      } else {
        await app.page.getByRole("heading", { name: "未发现附近的状态灯" }).waitFor();
      }
      await saveScreenshot(
        app.page,
        `screen-devices-${palette}-${withLight ? "light-on" : "no-light"}`,
      );
    },
  );
});
