// The whole UI in the real program's window under a virtual display, driven through
// WebKitWebDriver: what the user sees on each screen and what the simulated light received,
// three program starts (a restart keeps drafts and the colour mode), the page's policy and origin
// refusals, hostile names and output shown as text, and screenshots of every screen; a fourth
// start exports a theme through the native save dialog, driven by keys on the X display.
// Vitest runs this with --globals (describe, test, expect, beforeAll, afterAll).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { App } from "./support/app.js";
import { LightSimulator, TourHome, requireEnv, startDriver, startRegistry, waitFor } from "./support/rig.js";
import { newWindow, press, shownWindows, type } from "./support/x-input.js";

const PROGRAM = requireEnv("HALVEX_PROGRAM");
const SIMULATOR = requireEnv("HALVEX_LIGHT_SIM");
const SUPPORT = requireEnv("HALVEX_DESKTOP_TEST_SUPPORT_DIR");
const ARTIFACTS = requireEnv("HALVEX_E2E_ARTIFACTS");

const SET_SCENE = 0x20;
const RESET_OUTPUTS = 0x05;
const LIGHT = "AA:BB:CC:DD:EE:01";
const LIGHT_NAME = "Brisolt-Tour01";
// A light whose advertised name is markup with a script in an attribute.
const HOSTILE_LIGHT = "AA:BB:CC:DD:EE:02";
const HOSTILE_NAME = "Brisolt-<img src=x onerror=window.__halvexInjected=1>";
// A theme file put in themes/ by hand, with a name the name rule refuses.
const HOSTILE_THEME = "<img src=x onerror=window.__halvexInjected=2>";
const DIM = "rgb(0, 0, 0)|0.1|none";
// Each screen: its route, the name of its screenshots and a text it shows once drawn.
const SCREENS = [
  ["/", "dashboard", "当前灯效主题"],
  ["/devices", "devices", "查找并连接附近的状态灯"],
  ["/integrations", "integrations", "连接一次，AI 工具的工作状态会自动同步到灯牌"],
  ["/themes", "themes", "浏览、试听并定制状态灯效"],
  ["/preview", "test", "标准状态"],
  ["/settings", "settings", "管理智能体状态上报、灯效规则与外观偏好"],
];

// "#00FFFF" as its three bytes.
const rgb = (hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
const contains = (bytes, part) => bytes.some((_, at) => part.every((b, i) => bytes[at + i] === b));
// The program runs in this zone; times on the page are its local times.
const ZONE = "Asia/Shanghai";
const hhmm = (ms) =>
  new Date(ms).toLocaleTimeString("zh-CN", { timeZone: ZONE, hour: "2-digit", minute: "2-digit", hour12: false });

let home;
let sim;
let registry;
let driver;
let app;

async function scenes() {
  return (await sim.received(LIGHT)).filter((f) => f.cmd === SET_SCENE);
}

// Waits for a SET_SCENE carrying `hex` on every light, received after `count` earlier ones.
function sceneWith(hex, count) {
  return waitFor(`a SET_SCENE with ${hex}`, async () => {
    const all = await scenes();
    return all.slice(count).find((f) => contains(f.payload, rgb(hex)));
  });
}

async function postHook(state) {
  const { port } = app.runtime.transport;
  const response = await fetch(`http://127.0.0.1:${port}/hook`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${app.runtime.authToken}` },
    body: JSON.stringify({ source: "codex", event: "state_change", state }),
  });
  return response.status;
}

async function start() {
  app = await App.start(driver.client, PROGRAM, home, ARTIFACTS);
  return app;
}

async function injected() {
  return app.js(`return [window.__halvexInjected ?? null, document.querySelectorAll('img[src="x"]').length]`);
}

beforeAll(async () => {
  const fonts = execFileSync("fc-list", [":lang=zh"], { encoding: "utf8" }).trim();
  if (!fonts) throw new Error("fc-list :lang=zh finds no font: install fonts-noto-cjk (scripts/install-deps)");
  fs.rmSync(ARTIFACTS, { recursive: true, force: true });
  fs.mkdirSync(ARTIFACTS, { recursive: true });

  home = new TourHome();
  sim = await LightSimulator.start(path.join(home.root, "sim"), SIMULATOR);
  await sim.addLight(LIGHT, LIGHT_NAME, -45);
  const fakeAdapter = path.join(SUPPORT, "fake_adapter");
  registry = await startRegistry(path.join(home.root, "registry"), fakeAdapter, path.join(SUPPORT, "registry_stub.js"));
  home.installAdapter(fakeAdapter, registry.url);
  home.modeFile = path.join(home.root, "adapter-mode");
  fs.writeFileSync(home.modeFile, "");

  const env = {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY ?? "",
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "",
    DBUS_SYSTEM_BUS_ADDRESS: sim.address,
    HOME: home.root,
    HALVEX_HOME: home.halvexHome,
    LANG: "zh_CN.UTF-8",
    LC_ALL: "zh_CN.UTF-8",
    TZ: ZONE,
    NO_COLOR: "1",
    HALVEX_TEST_AUTOMATION: "1",
    HALVEX_ADAPTER_BIN: path.join(home.adapterDir, "dist", "cli.js"),
    HALVEX_FAKE_STATE: home.adapterState,
    HALVEX_FAKE_MODE_FILE: home.modeFile,
  };
  driver = await startDriver(env, path.join(home.root, "webdriver.log"));
}, 60000);

// A failed step leaves its program running: end it, so that the next start gets a session.
afterEach(async () => {
  if (app) await app.quit().catch(() => {});
  app = null;
});

afterAll(async () => {
  await driver?.stop();
  await registry?.stop();
  await sim?.stop();
  if (home) {
    // The driver's and the program's logs stay with the screenshots, for a failed run.
    const logs = path.join(ARTIFACTS, "logs");
    fs.mkdirSync(logs, { recursive: true });
    const driverLog = path.join(home.root, "webdriver.log");
    if (fs.existsSync(driverLog)) fs.copyFileSync(driverLog, path.join(logs, "webdriver.log"));
    const appLogs = path.join(home.halvexHome, "logs", "desktop");
    if (fs.existsSync(appLogs)) fs.cpSync(appLogs, path.join(logs, "halvex"), { recursive: true });
    home.remove();
  }
});

describe("the app in its real window", () => {
  test("first start: dashboard, devices, a hook event, themes and the editor; dark screenshots", async () => {
    await start();
    const rect = await app.session.getRect();
    expect([rect.width, rect.height]).toEqual([1000, 600]);

    // Nothing connected, idle.
    await app.waitText("尚未连接设备");
    const text = await app.text();
    expect(await app.js(`return document.querySelector(".status-hero h1").textContent`)).toBe("空闲");
    expect(text).toContain("设备未连接");
    const dim = JSON.stringify([DIM, DIM, DIM]);
    await waitFor("three dim lights", async () => JSON.stringify(await app.lights()) === dim);
    expect(await app.js(`return document.documentElement.dataset.theme`)).toBe("dark");
    await app.shot("dark-dashboard-idle");

    // Devices: the scan finds the light; connecting it is confirmed twice.
    await app.nav("/devices");
    await app.waitText(LIGHT_NAME, 30000);
    await app.shot("dark-devices");
    await app.click(".device-row button", "连接", { within: ".device-row", withinText: LIGHT_NAME });
    await app.waitToast("连接请求已发送");
    await app.waitToast("设备已连接", 30000);
    await app.waitText("设备已连接");
    await app.nav("/");
    await waitFor("the device card", async () => (await app.js(`return document.querySelector('a[href="/devices"].card-link')?.textContent ?? ""`)).includes(LIGHT_NAME));

    // A hook event from a client that knows only runtime.json.
    let before = (await scenes()).length;
    const sentAt = Date.now();
    expect(await postHook("WORKING")).toBe(200);
    await waitFor("heading 工作中", async () => (await app.js(`return document.querySelector(".status-hero h1").textContent`)) === "工作中");
    await sceneWith("#4A9EFF", before);
    const first = await app.lights();
    await waitFor("the preview to animate", async () => JSON.stringify(await app.lights()) !== JSON.stringify(first));
    const since = await app.js(`return document.querySelector(".status-meta").textContent`);
    const clock = since.match(/自 (\S+)/)?.[1];
    expect([hhmm(sentAt), hhmm(Date.now())]).toContain(clock);
    await app.shot("dark-dashboard-working");

    // Themes: neon becomes active and its WORKING scene goes to the light.
    await app.nav("/themes");
    await app.waitText("霓虹");
    await app.shot("dark-themes");
    before = (await scenes()).length;
    await app.click(".theme-card button", "使用此主题", { within: ".theme-card", withinText: "霓虹" });
    await app.waitToast("主题已切换");
    await waitFor("neon in use", () =>
      app.js(`return Array.from(document.querySelectorAll(".theme-card")).some((c) => c.textContent.includes("霓虹") && c.textContent.includes("正在使用"))`),
    );
    await sceneWith("#00FFFF", before);
    expect(home.readJson("config.json").activeTheme).toBe("neon");

    // The editor on "default": a try on the light, then an edit left as a draft.
    await app.click(".theme-card h2", "默认");
    await app.click("button", "以此主题创建");
    await app.waitText("主题创作器");
    before = (await scenes()).length;
    await app.click('[role="dialog"] button', "在设备上试听");
    await waitFor("a SET_SCENE from the try", async () => (await scenes()).length > before);
    await app.type('[role="dialog"] .te-topbar input', "tour-draft");
    await waitFor("the draft kept", () => app.js(`return Object.keys(localStorage).some((k) => localStorage.getItem(k).includes("tour-draft"))`));
    await app.shot("dark-editor");
    await app.open("/nope");
    await app.waitText("Page not found");
    await app.shot("dark-not-found");
    expect(await app.policyViolations()).toEqual([]);
    await app.quit();
    app = null;
  });

  test("second start: the draft, the test screen, settings, integrations, routes, hostile input, a dropped link", async () => {
    await start();
    // The program reconnects the remembered light by itself.
    await app.waitText("设备已连接", 30000);

    // The draft is back in the editor.
    await app.nav("/themes");
    await app.click(".theme-card h2", "默认");
    await app.click("button", "以此主题创建");
    await waitFor("the draft's name", () => app.js(`return document.querySelector('[role="dialog"] .te-topbar input')?.value === "tour-draft"`));
    await app.click('[role="dialog"] button', "取消");
    await app.waitText("放弃尚未保存的修改？");
    await app.shot("dark-dialog");
    await app.click('[role="dialog"] button', "继续编辑");
    await app.click('[role="dialog"] button', "取消");
    await app.click('[role="dialog"] button', "放弃修改");

    // Test screen: ERROR's scene of the active theme (neon), then back to idle.
    await app.nav("/preview");
    await app.shot("dark-test");
    let before = (await scenes()).length;
    await app.click(".state-button", "出错了");
    await sceneWith("#FF0000", before);
    await sim.clear(LIGHT);
    await app.click("button", "恢复为空闲");
    await app.waitToast("输出已重置");
    await waitFor("RESET_OUTPUTS at the light", async () => (await sim.received(LIGHT)).some((f) => f.cmd === RESET_OUTPUTS));

    // Integrations: the fake adapter writes the hook configuration; diagnostics are copied.
    await app.nav("/integrations");
    await app.waitText("Claude Code");
    await app.click("button", "连接", { within: ".integration-card", withinText: "Claude Code" });
    await app.waitToast("Claude Code 配置已写入", 30000);
    const card = (name) => app.js(`return Array.from(document.querySelectorAll(".integration-card")).find((c) => c.querySelector("h2")?.textContent === arguments[0])?.textContent ?? ""`, name);
    expect(await card("Claude Code")).toContain("配置已写入");
    const calls = fs.readFileSync(path.join(home.adapterState, "calls.jsonl"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l).argv);
    expect(calls).toContainEqual(["install", "claude-code", "--json"]);
    await app.click("button", "查看详情");
    await app.click("button", "复制诊断信息", { real: true });
    await app.waitText("诊断信息已复制");
    // What the X clipboard now holds is the diagnostics the card shows.
    const shown = await app.js(`return document.querySelector(".toolchain-diagnostics").textContent`);
    const clipboard = execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10000 });
    expect(clipboard).toBe(shown);
    expect(JSON.parse(clipboard).status.state).toBe("ready");
    await app.shot("dark-integrations");
    // Adapter output with markup, quotes and U+2028 is shown as text.
    fs.writeFileSync(home.modeFile, "markup");
    await app.click("button", "连接", { within: ".integration-card", withinText: "Codex" });
    const failure = await app.waitToast("连接失败", 30000);
    expect(failure.join(" ")).toContain('<img src=x onerror="window.__halvexInjected=1">"quoted"');
    expect(failure.join(" ")).toContain("\u2028");
    expect(await injected()).toEqual([null, 0]);
    expect(await card("Codex")).toContain("未配置");
    fs.writeFileSync(home.modeFile, "");
    await app.dismissToasts();

    // Settings: light mode is saved; the docs open in the default browser (the stub).
    await app.nav("/settings");
    await app.shot("dark-settings");
    await app.click(".mode-options button, .mode-options label", "亮色");
    await waitFor("data-theme light", async () => (await app.js(`return document.documentElement.dataset.theme`)) === "light");
    await waitFor("themeMode in config.json", () => home.readJson("config.json")?.themeMode === "light");
    await app.click("button", "打开文档");
    const docs = `http://127.0.0.1:${app.runtime.transport.port}/docs/`;
    await waitFor("the docs address at the URL handler", () => home.opened().includes(docs));

    // A hostile light name and a hostile theme file are text.
    await sim.addLight(HOSTILE_LIGHT, HOSTILE_NAME, -70);
    const themes = path.join(home.halvexHome, "themes");
    fs.mkdirSync(themes, { recursive: true });
    const hostileFile = path.join(themes, `${HOSTILE_THEME}.halvex-theme.json`);
    const leds = [0, 1, 2].map(() => ({ curve: "CONSTANT", high: "#123456", brightness: 100 }));
    fs.writeFileSync(hostileFile, JSON.stringify({ theme: { name: HOSTILE_THEME, version: 1 }, scenes: { s: { leds } }, states: { WORKING: { scene: "s" } } }));
    await app.nav("/devices");
    await app.click("button", "重新查找设备");
    await app.waitText(HOSTILE_NAME, 30000);
    expect(await injected()).toEqual([null, 0]);
    await app.shot("light-devices-hostile-name");
    await app.nav("/themes");
    await app.waitText(HOSTILE_THEME);
    expect(await injected()).toEqual([null, 0]);
    await app.js(`document.querySelector(".theme-card:last-of-type")?.scrollIntoView(); return true;`);
    await app.shot("light-themes-hostile-name");
    await app.dismissToasts();
    await app.click(".theme-card button", "使用此主题", { within: ".theme-card", withinText: HOSTILE_THEME });
    await app.waitToast("主题切换失败");
    await app.click(".theme-card button", "删除", { within: ".theme-card", withinText: HOSTILE_THEME });
    await app.click('[role="dialog"] button', "删除主题");
    await app.waitText("主题删除失败");
    expect(fs.existsSync(hostileFile)).toBe(true);
    expect(home.readJson("config.json").activeTheme).toBe("neon");
    expect(await injected()).toEqual([null, 0]);
    await app.click('[role="dialog"] button', "取消");

    // The light drops its link: the reconnect is announced and then shown done; a disconnect
    // leaves no stale reconnecting.
    await app.nav("/devices");
    await app.dismissToasts();
    await sim.dropLink(LIGHT);
    await app.waitToast("设备已断开，正在重连…");
    await app.waitToast("设备已连接", 30000);
    await waitFor("连接正常", async () => (await app.text()).includes("连接正常"));
    await app.click("button", "断开连接");
    await app.waitToast("设备已断开");
    await app.waitText("未连接");
    expect(await app.text()).not.toContain("正在重连");
    expect(await app.text()).not.toContain("停止重连");

    // The hostile light connected: its name arrives in events too, and stays text.
    await app.dismissToasts();
    await app.click(".device-row button", "连接", { within: ".device-row", withinText: HOSTILE_NAME });
    await app.waitToast("设备已连接", 30000);
    await app.nav("/");
    await waitFor("the hostile name on the device card", async () =>
      (await app.js(`return document.querySelector('a[href="/devices"].card-link')?.textContent ?? ""`)).includes(HOSTILE_NAME),
    );
    expect(await injected()).toEqual([null, 0]);

    // A deep reload and an unknown route.
    await app.open("/devices");
    await app.waitText("查找并连接附近的状态灯");
    await app.open("/nope");
    await app.waitText("Page not found");
    await app.shot("light-not-found");
    expect(await app.policyViolations()).toEqual([]);

    // Origin refusals in the real window.
    await app.open("/");
    // The host logs each navigation it refuses; the page-load wait of the driver is cut short,
    // since a refused navigation never loads.
    const refusals = () => home.logText().split("\n").filter((l) => l.includes("拒绝离开应用的导航") && l.includes(docs)).length;
    await app.session.call("POST", "/timeouts", { pageLoad: 1000 });
    await app.session.navigate(docs).catch(() => {});
    await app.session.call("POST", "/timeouts", { pageLoad: 300000 });
    await waitFor("the navigation refused", () => refusals() >= 1);
    expect(await app.session.url()).toMatch(/^halvex:\/\/localhost\//);
    expect(await app.js(`return typeof window.__HALVEX__?.invoke`)).toBe("function");
    // A frame of that origin: refused by the host or blocked by the page's policy, never loaded.
    await app.js(
      `const frame = document.createElement("iframe");
       frame.id = "tour-frame";
       frame.src = arguments[0];
       document.body.appendChild(frame);
       return true;`,
      docs,
    );
    await waitFor("the frame refused", async () => refusals() >= 2 || (await app.js(`return (window.__tourPolicy || []).some((v) => v.includes("127.0.0.1"))`)));
    const frame = await app.js(
      `const frame = document.getElementById("tour-frame");
       try { return frame.contentDocument ? frame.contentDocument.URL + "|" + (frame.contentDocument.body?.innerText ?? "") : "no document"; }
       catch (e) { return "cross-origin"; }`,
    );
    expect(frame).not.toBe("cross-origin");
    expect(frame).not.toMatch(/^http/);
    const handles = (await app.session.windowHandles()).length;
    expect(await app.js(`return window.open(arguments[0]) === null`, "https://example.invalid/window-open")).toBe(true);
    expect((await app.session.windowHandles()).length).toBe(handles);
    await app.js(
      `const a = document.createElement("a");
       a.href = "https://example.invalid/blank-link"; a.target = "_blank"; a.textContent = "x";
       document.body.appendChild(a); a.click(); a.remove(); return true;`,
    );
    await waitFor("the link at the URL handler", () => home.opened().includes("https://example.invalid/blank-link"));
    expect(home.opened()).not.toContain("https://example.invalid/window-open");
    expect(await app.session.url()).toMatch(/^halvex:\/\/localhost\//);
    expect((await app.session.windowHandles()).length).toBe(handles);
    await app.js(`document.getElementById("tour-frame")?.remove(); window.__tourPolicy = []; return true;`);
    await app.quit();
    app = null;
  });

  test("third start: the page comes up light; light screenshots and the whole display", async () => {
    await start();
    expect(await app.js(`return [document.documentElement.dataset.theme, localStorage.getItem("halvex.themeMode")]`)).toEqual(["light", "light"]);
    for (const [route, name, shown] of SCREENS) {
      await app.nav(route);
      await app.waitText(shown);
      await app.shot(`light-${name}`);
    }
    await app.nav("/themes");
    await app.click(".theme-card h2", "霓虹");
    await app.click("button", "以此主题创建");
    await app.waitText("主题创作器");
    await app.shot("light-editor");
    await app.click('[role="dialog"] button', "取消");
    await app.click("button", "导入主题");
    await app.waitText("选择主题文件，或粘贴完整 JSON 内容。");
    await app.shot("light-dialog");
    await app.painted();
    const display = path.join(ARTIFACTS, "display.xwd");
    execFileSync("sh", ["-c", `xwd -root -silent > '${display}' && xwdtopnm '${display}' 2>/dev/null | pnmtopng > '${path.join(ARTIFACTS, "display.png")}'`]);
    expect(fs.statSync(path.join(ARTIFACTS, "display.png")).size).toBeGreaterThan(1000);
    expect(await app.policyViolations()).toEqual([]);
    await app.quit();
    app = null;
  });

  test("fourth start: a stored theme exported through the native save dialog, closed first with Escape", async () => {
    const name = "tour-export";
    const leds = [{ curve: "CONSTANT", high: "#00AA55", brightness: 80 }, null, null];
    const stored = path.join(home.halvexHome, "themes", `${name}.halvex-theme.json`);
    fs.mkdirSync(path.dirname(stored), { recursive: true });
    fs.writeFileSync(stored, `${JSON.stringify({ theme: { name, version: 1 }, scenes: { s: { leds, buzzer: null } }, states: { WORKING: { scene: "s" } } }, null, 2)}\n`);
    const target = path.join(home.root, "exports", "tour-export-copy.json");
    fs.mkdirSync(path.dirname(target), { recursive: true });

    await start();
    await app.nav("/themes");
    await app.waitText(name);
    await app.dismissToasts();
    const exportTheme = () => app.click(".theme-card button", "导出", { within: ".theme-card", withinText: name });
    // Whether each button of the theme's card is disabled.
    const cardButtons = () =>
      app.js(
        `const card = Array.from(document.querySelectorAll(".theme-card")).find((c) => c.querySelector("h2")?.textContent === arguments[0]);
         return Array.from(card?.querySelectorAll("button") ?? [], (b) => b.disabled);`,
        name,
      );
    // The export's toasts; the remembered light's reconnect may say its own meanwhile.
    const exportToasts = async () => (await app.toasts()).filter((t) => t[0].includes("导出"));
    const before = shownWindows();

    // The dialog closed with Escape: nothing is written and nothing is said.
    await exportTheme();
    const dialog = await waitFor("the save dialog", () => newWindow(before));
    expect(await cardButtons()).toEqual([true, true, true]);
    press(dialog, "Escape");
    await waitFor("the save dialog closed", () => !shownWindows().includes(dialog));
    await waitFor("the card's buttons usable again", async () => (await cardButtons()).join() === "false,false,false");
    await app.painted();
    expect(await exportToasts()).toEqual([]);

    // A path typed into the dialog: the file holds the stored text byte for byte.
    await exportTheme();
    const again = await waitFor("the save dialog again", () => newWindow(before));
    press(again, "ctrl+a");
    type(again, target);
    press(again, "Return");
    await app.waitToast("主题已导出");
    expect(await exportToasts()).toEqual([["主题已导出", path.basename(target)]]);
    expect(fs.readFileSync(target).equals(fs.readFileSync(stored))).toBe(true);
    expect(await cardButtons()).toEqual([false, false, false]);
    expect(await app.policyViolations()).toEqual([]);
    await app.quit();
    app = null;
  });
});
