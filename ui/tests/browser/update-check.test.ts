import { describe, expect, test } from "vitest";
import { reply } from "../support/fake-host";
import { releaseRecord } from "../support/release-fixtures";
import { flushHost, freezeClock, readToasts, START_TIME } from "../support/screen-helpers";
import { appSessions } from "../support/screens";

// The layout's check for a newer release, five seconds after the running version is known.

const UPDATE_CACHE_KEY = "halvex:update-check";

const open = appSessions();

describe("the automatic update check", () => {
  async function launch(storage?: Record<string, string>, at = START_TIME) {
    const app = await open({ storage });
    await freezeClock(app, at);
    await app.goto("/");
    await app.page.locator(".connection-label").waitFor();
    return app;
  }

  test("five seconds after start one check, a toast for a newer release, and the answer kept", async () => {
    const app = await launch();
    app.host.on("fetch_latest_release", reply.value(releaseRecord()));
    await app.page.clock.runFor(4999);
    await flushHost(app);
    expect(app.host.invocations("fetch_latest_release")).toEqual([]);
    await app.page.clock.runFor(1);
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([{ tone: "info", title: "发现 Halvex 0.6.0", message: "可前往设置页查看并下载。" }]);
    expect(app.host.invocations("fetch_latest_release")).toEqual([{}]);
    const stored = await app.page.evaluate((key) => localStorage.getItem(key), UPDATE_CACHE_KEY);
    expect(JSON.parse(stored ?? "null").checkedAt).toBe(START_TIME + 5000);

    // The next start within six hours takes the kept answer: a toast, no check.
    const later = await launch(
      { [UPDATE_CACHE_KEY]: stored ?? "" },
      START_TIME + 5000 + 6 * 3_600_000 - 5001,
    );
    await later.page.clock.runFor(5000);
    await expect
      .poll(() => readToasts(later.page).then((t) => t.map((x) => x.title)))
      .toEqual(["发现 Halvex 0.6.0"]);
    await flushHost(later);
    expect(later.host.invocations("fetch_latest_release")).toEqual([]);
  });

  test.each([
    {
      name: "a failing release check",
      answer: reply.appError("UPDATE_CHECK_FAILED", "所有更新源暂时不可用，请稍后重试"),
    },
    { name: "an invalid record", answer: reply.value({ tag_name: "nightly", assets: [] }) },
    { name: "no newer release", answer: reply.value(releaseRecord({ tag_name: "0.5.6" })) },
  ])("$name shows nothing", async ({ answer }) => {
    const app = await launch();
    app.host.on("fetch_latest_release", answer);
    await app.page.clock.runFor(5000);
    await app.host.waitForCall("fetch_latest_release");
    // A later toast proves the page went on; it is the only one.
    await app.host.emit("device-fault", { source: 0, code: 9, context: 0 });
    await expect
      .poll(() => readToasts(app.page))
      .toEqual([{ tone: "error", title: "设备报告故障", message: "故障码 9" }]);
  });
});
