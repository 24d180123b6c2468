import { chromium, type Browser } from "playwright-core";
import { stateLabel } from "../../src/components/labels";
import { FakeHost, reply } from "../support/fake-host";
import { snapshotFixture } from "../support/fixtures";
import { CHROMIUM_ARGS } from "../support/global-setup";
import { chromiumPath, distDir, requireBuiltUi } from "../support/paths";
import { fixtureDocument } from "../support/scene-fixture";
import { startStaticServer } from "../support/static-server";

// Traces the status overview for ten seconds while its preview animates the built-in "default"
// theme's WORKING scene (three curves), and prints the renderer's main-thread time per display
// frame: the animation-frame callbacks alone, and all main-thread work (style, layout, paint
// included) divided by the frames drawn. The same for the state IDLE, where the default theme has
// no scene, shows what the page costs while its lights stand still.

const SECONDS = Number(process.env.HALVEX_TRACE_SECONDS ?? 10);

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  dur?: number;
  args?: { name?: string };
}

function summarise(events: TraceEvent[]) {
  const main = events.find(
    (e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain",
  );
  if (main === undefined) {
    throw new Error("no renderer main thread in the trace");
  }
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  const durations = (match: (name: string) => boolean) =>
    onMain.filter((e) => match(e.name)).map((e) => (e.dur ?? 0) / 1000);
  const frames = durations((name) => name === "FireAnimationFrame").sort((a, b) => a - b);
  // The scheduler's top-level task ("RunTask", "ThreadControllerImpl::RunTask" in newer builds).
  const tasks = durations((name) => name === "RunTask" || name.endsWith("::RunTask"));
  const total = (values: number[]) => values.reduce((sum, v) => sum + v, 0);
  return {
    frames: frames.length,
    callbackMean: total(frames) / frames.length,
    callbackP95: frames[Math.floor(frames.length * 0.95)],
    mainPerFrame: total(tasks) / frames.length,
  };
}

async function trace(state: string, url: string, browser: Browser) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
  try {
    const host = await FakeHost.attach(page);
    host.on("get_app_state", reply.value(snapshotFixture({ business: { state } })));
    host.on("get_theme", reply.value(JSON.stringify(fixtureDocument("default"))));
    await page.goto(`${url}/`);
    await page.getByRole("heading", { level: 1, name: stateLabel(state).title }).waitFor();
    await host.waitForCall("get_theme");
    // Let the first frames and the theme's answer settle before tracing.
    await page.waitForTimeout(1000);
    await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline"] });
    await page.waitForTimeout(SECONDS * 1000);
    const trace = JSON.parse((await browser.stopTracing()).toString("utf8")) as {
      traceEvents: TraceEvent[];
    };
    return summarise(trace.traceEvents);
  } finally {
    await page.close();
  }
}

async function main() {
  requireBuiltUi();
  const server = await startStaticServer(distDir);
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    const ms = (value: number) => `${value.toFixed(3)} ms`;
    const runs = [
      { state: "WORKING", label: "three curves animating (default theme, WORKING)" },
      { state: "IDLE", label: "for comparison, no scene (IDLE): the loop runs, nothing changes" },
    ];
    for (const { state, label } of runs) {
      const s = await trace(state, server.url, browser);
      console.log(`${label}, ${SECONDS} s:`);
      console.log(`  frames drawn: ${s.frames} (${(s.frames / SECONDS).toFixed(1)} per second)`);
      console.log(
        `  animation-frame callback: mean ${ms(s.callbackMean)}, p95 ${ms(s.callbackP95)}`,
      );
      console.log(`  renderer main-thread time per frame, all tasks: ${ms(s.mainPerFrame)}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
