import { readFileSync, readdirSync } from "node:fs";
import { chromium, type Browser, type CDPSession, type Page } from "playwright-core";
import { stateLabel } from "../../src/components/labels";
import { FakeHost, reply } from "../support/fake-host";
import { snapshotFixture } from "../support/fixtures";
import { CHROMIUM_ARGS } from "../support/global-setup";
import { chromiumPath } from "../support/paths";
import { fixtureDocument } from "../support/scene-fixture";
import { startStaticServer, type StaticServer } from "../support/static-server";

// What the shown status overview costs per display frame in Chromium (launched with the browser
// suite's flags), for one or more builds of the UI side by side in one run, so that a change is
// measured against the build before it on the same machine at the same moment.
//
// Two cases: steady (state IDLE, which the built-in "default" theme does not map: no scene, three
// dim lights, nothing changing) and animating (state WORKING: three breathing curves). Each build
// and case is measured HALVEX_FRAME_COST_ROUNDS times (default 3), the builds taking turns; the
// figures are the medians of the rounds. One round is two windows on one page:
// - untraced, HALVEX_FRAME_COST_SECONDS long (default 5): the renderer's own counters
//   (Performance.getMetrics: script, style and layout time, the renderer process's CPU time), the
//   CPU time of every Chromium process (from /proc), and which composited layers repainted
//   (LayerTree paint counts);
// - traced, HALVEX_FRAME_COST_TRACE_SECONDS long (default 3): the main thread's work per frame by
//   phase, the raster workers' time, and the display compositor's draws. Tracing slows the page,
//   so these figures are for comparing builds, not absolute.
//
// Builds: HALVEX_FRAME_COST_BUILDS="label=dir,label=dir" (each dir a built UI, as ui/dist).

const ROUNDS = Number(process.env.HALVEX_FRAME_COST_ROUNDS ?? 3);
const SECONDS = Number(process.env.HALVEX_FRAME_COST_SECONDS ?? 5);
const TRACE_SECONDS = Number(process.env.HALVEX_FRAME_COST_TRACE_SECONDS ?? 3);

interface Build {
  label: string;
  dir: string;
  server?: StaticServer;
}

const CASES = [
  { state: "IDLE", label: "steady: no scene, three dim lights (IDLE)" },
  { state: "WORKING", label: "animating: three breathing curves (WORKING)" },
] as const;

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  dur?: number;
  args?: { name?: string; data?: { nodeName?: string } };
}

// The figures of one round, per display frame unless named otherwise.
interface Round {
  fps: number;
  // Untraced, from the renderer's counters (ms per frame).
  scriptMs: number;
  styleMs: number;
  layoutMs: number;
  rendererCpuMs: number;
  // Untraced, all Chromium processes (% of one core).
  allCpuPercent: number;
  // Untraced: repaints per second by composited layer ("name WxH").
  layerPaints: Map<string, number>;
  // Traced (ms per frame).
  traced: {
    animationFrameMs: number;
    eventsMs: number;
    styleMs: number;
    layoutMs: number;
    paintMs: number;
    commitMs: number;
    mainMs: number;
    rasterMs: number;
    rasterTasks: number;
    drawMs: number;
    painted: Map<string, number>;
  };
}

// Every process below `pid` (the browser's), by /proc.
function processTree(pid: number): number[] {
  const parents = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) {
      continue;
    }
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const children = parents.get(ppid) ?? [];
      children.push(Number(entry));
      parents.set(ppid, children);
    } catch {
      // gone meanwhile
    }
  }
  const tree: number[] = [];
  const walk = (p: number) => {
    tree.push(p);
    for (const child of parents.get(p) ?? []) {
      walk(child);
    }
  };
  walk(pid);
  return tree;
}

// User + system CPU time of the processes, in clock ticks (100 per second on Linux).
function cpuTicks(pids: number[]): number {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

async function metrics(cdp: CDPSession): Promise<Map<string, number>> {
  const { metrics: list } = (await cdp.send("Performance.getMetrics")) as {
    metrics: Array<{ name: string; value: number }>;
  };
  return new Map(list.map((m) => [m.name, m.value]));
}

interface Layer {
  layerId: string;
  width: number;
  height: number;
  paintCount: number;
  drawsContent: boolean;
  backendNodeId?: number;
}

// Paint counts of the drawing layers, as the layer tree reports them last.
class LayerWatch {
  private layers: Layer[] = [];
  private names = new Map<number, string>();

  constructor(private readonly cdp: CDPSession) {
    cdp.on("LayerTree.layerTreeDidChange", (event: { layers?: Layer[] }) => {
      if (event.layers !== undefined) {
        this.layers = event.layers;
      }
    });
  }

  async start() {
    await this.cdp.send("DOM.getDocument", { depth: -1 });
    await this.cdp.send("LayerTree.enable");
  }

  counts(): Map<string, number> {
    return new Map(this.layers.filter((l) => l.drawsContent).map((l) => [l.layerId, l.paintCount]));
  }

  async name(layerId: string): Promise<string> {
    const layer = this.layers.find((l) => l.layerId === layerId);
    if (layer === undefined) {
      return layerId;
    }
    let node = "(no element)";
    if (layer.backendNodeId !== undefined) {
      const known = this.names.get(layer.backendNodeId);
      if (known !== undefined) {
        node = known;
      } else {
        try {
          const { node: described } = (await this.cdp.send("DOM.describeNode", {
            backendNodeId: layer.backendNodeId,
          })) as { node: { localName: string; attributes?: string[] } };
          const attributes = described.attributes ?? [];
          const classIndex = attributes.indexOf("class");
          node =
            described.localName === ""
              ? "#document"
              : described.localName +
                (classIndex >= 0 ? `.${attributes[classIndex + 1].split(" ").join(".")}` : "");
        } catch {
          node = "(node gone)";
        }
        this.names.set(layer.backendNodeId, node);
      }
    }
    return `${node} ${Math.round(layer.width)}x${Math.round(layer.height)}`;
  }
}

function summariseTrace(
  events: TraceEvent[],
  seconds: number,
): Round["traced"] & { frames: number } {
  const threads = new Map<string, string>();
  for (const e of events) {
    if (e.ph === "M" && e.name === "thread_name" && e.args?.name !== undefined) {
      threads.set(`${e.pid}:${e.tid}`, e.args.name);
    }
  }
  const mainKey = [...threads].find(([, name]) => name === "CrRendererMain")?.[0];
  if (mainKey === undefined) {
    throw new Error("no renderer main thread in the trace");
  }
  const complete = events.filter((e) => e.ph === "X");
  const on = (thread: (name: string, key: string) => boolean) =>
    complete.filter((e) => {
      const key = `${e.pid}:${e.tid}`;
      return thread(threads.get(key) ?? "", key);
    });
  const main = on((_name, key) => key === mainKey);
  const sum = (list: TraceEvent[], names: string[]) =>
    list.filter((e) => names.includes(e.name)).reduce((t, e) => t + (e.dur ?? 0) / 1000, 0);
  // Main-thread frames: one per animation-frame round, the lights' chain keeping them coming.
  const frameCount = Math.max(1, main.filter((e) => e.name === "ProxyMain::BeginMainFrame").length);
  const raster = on((name) => name.startsWith("ThreadPool") || name.startsWith("CompositorTile"));
  const rasterTasks = raster.filter((e) => e.name === "RasterTask");
  const viz = on((name) => name === "VizCompositorThread");
  const painted = new Map<string, number>();
  for (const e of main.filter((x) => x.name === "Paint")) {
    const node = e.args?.data?.nodeName ?? "?";
    painted.set(node, (painted.get(node) ?? 0) + 1 / seconds);
  }
  const per = (ms: number) => ms / frameCount;
  return {
    frames: frameCount,
    animationFrameMs: per(sum(main, ["FireAnimationFrame"])),
    eventsMs: per(sum(main, ["EventDispatch"])),
    styleMs: per(sum(main, ["UpdateLayoutTree"])),
    layoutMs: per(sum(main, ["Layout"])),
    paintMs: per(sum(main, ["PrePaint", "Paint"])),
    commitMs: per(sum(main, ["Layerize", "Commit"])),
    // The scheduler's top-level task ("RunTask"; "ThreadControllerImpl::RunTask" nests in it).
    mainMs: per(sum(main, ["RunTask"]) || sum(main, ["ThreadControllerImpl::RunTask"])),
    rasterMs: per(sum(rasterTasks, ["RasterTask"])),
    rasterTasks: rasterTasks.length / seconds,
    drawMs: per(sum(viz, ["Display::DrawAndSwap"])),
    painted,
  };
}

async function openDashboard(browser: Browser, build: Build, state: string): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1000, height: 600 },
    colorScheme: "dark",
    reducedMotion: "no-preference",
    locale: "zh-CN",
    timezoneId: "Asia/Shanghai",
  });
  const page = await context.newPage();
  const host = await FakeHost.attach(page);
  host.on("get_app_state", reply.value(snapshotFixture({ business: { state } })));
  host.on("get_theme", reply.value(JSON.stringify(fixtureDocument("default"))));
  await page.goto(`${build.server!.url}/`);

  await page.getByRole("heading", { level: 1, name: stateLabel(state).title }).waitFor();
  await host.waitForCall("get_theme");
  // The theme's answer, the first frames and the cross-fade settle first.
  await page.waitForTimeout(1500);
  return page;
}

async function measure(
  browser: Browser,
  browserPid: number,
  build: Build,
  state: string,
): Promise<Round> {
  const page = await openDashboard(browser, build, state);
  try {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    const layers = new LayerWatch(cdp);
    await layers.start();
    await page.waitForTimeout(300);

    const pids = processTree(browserPid);
    const startLayers = layers.counts();
    const before = await metrics(cdp);
    const ticksBefore = cpuTicks(pids);
    const started = performance.now();
    await page.waitForTimeout(SECONDS * 1000);
    const ticksAfter = cpuTicks(pids);
    const after = await metrics(cdp);
    const elapsed = (performance.now() - started) / 1000;
    const endLayers = layers.counts();
    await cdp.send("LayerTree.disable");

    const layerPaints = new Map<string, number>();
    for (const [id, count] of endLayers) {
      const delta = count - (startLayers.get(id) ?? count);
      if (delta > 0) {
        layerPaints.set(await layers.name(id), delta / elapsed);
      }
    }

    await browser.startTracing(page, {
      categories: [
        "toplevel",
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
        "viz",
        "cc",
      ],
    });
    await page.waitForTimeout(TRACE_SECONDS * 1000);
    const raw = JSON.parse((await browser.stopTracing()).toString("utf8")) as {
      traceEvents: TraceEvent[];
    };
    const traced = summariseTrace(raw.traceEvents, TRACE_SECONDS);
    const fps = traced.frames / TRACE_SECONDS;
    const delta = (name: string) => ((after.get(name) ?? 0) - (before.get(name) ?? 0)) * 1000;
    const frames = fps * elapsed;
    return {
      fps,
      scriptMs: delta("ScriptDuration") / frames,
      styleMs: delta("RecalcStyleDuration") / frames,
      layoutMs: delta("LayoutDuration") / frames,
      rendererCpuMs: delta("ProcessTime") / frames,
      allCpuPercent: (ticksAfter - ticksBefore) / elapsed,
      layerPaints,
      traced,
    };
  } finally {
    await page.context().close();
  }
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function parseBuilds(): Build[] {
  const text = process.env.HALVEX_FRAME_COST_BUILDS;
  if (text === undefined || text.trim() === "") {
    throw new Error('HALVEX_FRAME_COST_BUILDS names no build ("label=dir,label=dir")');
  }
  return text.split(",").map((item) => {
    const at = item.indexOf("=");
    return { label: item.slice(0, at), dir: item.slice(at + 1) };
  });
}

function report(caseLabel: string, builds: Build[], rounds: Map<string, Round[]>) {
  const pick = (label: string, get: (r: Round) => number) =>
    median((rounds.get(label) ?? []).map(get));
  const width = Math.max(12, ...builds.map((b) => b.label.length + 2));
  const header = "".padEnd(46) + builds.map((b) => b.label.padStart(width)).join("");
  console.log(`${caseLabel}:`);
  console.log(header);
  const row = (name: string, get: (r: Round) => number, digits = 3) =>
    console.log(
      `  ${name.padEnd(44)}` +
        builds.map((b) => pick(b.label, get).toFixed(digits).padStart(width)).join(""),
    );
  row("frames per second", (r) => r.fps, 1);
  console.log("  untraced, per frame (ms):");
  row("  script", (r) => r.scriptMs);
  row("  style", (r) => r.styleMs);
  row("  layout", (r) => r.layoutMs);
  row("  renderer process CPU", (r) => r.rendererCpuMs);
  row("all Chromium processes, % of a core", (r) => r.allCpuPercent, 1);
  console.log("  traced, per frame (ms):");
  row("  animation-frame callbacks", (r) => r.traced.animationFrameMs);
  row("  DOM events dispatched", (r) => r.traced.eventsMs);
  row("  style", (r) => r.traced.styleMs);
  row("  layout", (r) => r.traced.layoutMs);
  row("  pre-paint and paint", (r) => r.traced.paintMs);
  row("  layerize and commit", (r) => r.traced.commitMs);
  row("  main thread, all tasks", (r) => r.traced.mainMs);
  row("  raster (worker threads)", (r) => r.traced.rasterMs);
  row("  display compositor draw", (r) => r.traced.drawMs);
  row("raster tasks per second (traced)", (r) => r.traced.rasterTasks, 1);
  for (const b of builds) {
    const last = (rounds.get(b.label) ?? []).at(-1);
    if (last === undefined) {
      continue;
    }
    const layers = [...last.layerPaints].map(([n, c]) => `${n} ${c.toFixed(0)}/s`);
    const painted = [...last.traced.painted].map(([n, c]) => `${n} ${c.toFixed(0)}/s`);
    console.log(`  ${b.label}: layers repainting: ${layers.join("; ") || "none"}`);
    console.log(`  ${b.label}: paint roots (traced): ${painted.join("; ") || "none"}`);
  }
}

async function main() {
  const builds = parseBuilds();
  for (const build of builds) {
    build.server = await startStaticServer(build.dir);
  }
  const server = await chromium.launchServer({
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const browserPid = server.process().pid ?? 0;
  const browser = await chromium.connect(server.wsEndpoint());
  try {
    console.log(
      `Chromium ${browser.version()}, ${ROUNDS} rounds of ${SECONDS} s untraced + ` +
        `${TRACE_SECONDS} s traced per build and case; medians of the rounds.\n`,
    );
    for (const { state, label } of CASES) {
      const rounds = new Map<string, Round[]>();
      for (let round = 0; round < ROUNDS; round += 1) {
        for (const build of builds) {
          const result = await measure(browser, browserPid, build, state);
          rounds.set(build.label, [...(rounds.get(build.label) ?? []), result]);
        }
      }
      report(label, builds, rounds);
    }
  } finally {
    await browser.close();
    await server.close();
    for (const build of builds) {
      await build.server?.close();
    }
  }
}

await main();
