import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { openApp, type AppSession } from "../support/app";
import { OPEN_URL, reply } from "../support/fake-host";

// The production shim over the fake message handler, on a quiet page of the app's origin (no
// application script), so that every message seen comes from the calls made here.

let app: AppSession;
const QUIET_PAGE = "/__bridge-test";

beforeAll(async () => {
  app = await openApp();
  await app.page.route(`**${QUIET_PAGE}`, (route) =>
    route.fulfill({
      contentType: "text/html",
      body: "<!doctype html><title>bridge</title><body></body>",
    }),
  );
  await app.goto(QUIET_PAGE);
});

afterAll(async () => {
  await app.close();
});

type Outcome = { resolved: unknown } | { rejected: unknown; type: string };

test("arguments that cannot be sent as JSON reject with a text", async () => {
  const outcome = await app.page.evaluate(() =>
    // The fake channel refuses anything but text, as WebKit's would with an error.
    (window.__HALVEX__!.invoke as (name: unknown, args: unknown) => Promise<unknown>)("x", {
      big: 10n,
    }).then(
      () => "resolved",
      (error: unknown) => [typeof error, String(error)],
    ),
  );
  expect(outcome).toEqual(["string", expect.stringContaining("BigInt")]);
});

function invoke(name: string, args?: unknown): Promise<Outcome> {
  return app.page.evaluate(
    ([name, args, hasArgs]) => {
      const bridge = window.__HALVEX__!;
      const call = hasArgs
        ? bridge.invoke(name, args as Record<string, unknown>)
        : bridge.invoke(name);
      return call.then(
        (value) => ({ resolved: value }),
        (error: unknown) => ({ rejected: error, type: typeof error }),
      );
    },
    [name, args ?? null, args !== undefined] as const,
  );
}

describe("invoke", () => {
  test("posts one JSON text message and resolves with the reply's value", async () => {
    const value = { nested: [1, "two", { three: null }], text: "</script>\u2028\"'" };
    app.host.on("echo_value", reply.value(value));
    expect(await invoke("echo_value", { a: 1, b_c: [true] })).toEqual({ resolved: value });
    const call = app.host.calls.at(-1)!;
    expect(call.text).toBe('{"kind":"invoke","name":"echo_value","args":{"a":1,"b_c":[true]}}');
  });

  test("sends an empty argument object when none is given", async () => {
    app.host.on("no_args", reply.value(null));
    expect(await invoke("no_args")).toEqual({ resolved: null });
    expect(app.host.calls.at(-1)!.text).toBe('{"kind":"invoke","name":"no_args","args":{}}');
  });

  const rejections: Array<{
    name: string;
    answer: ReturnType<typeof reply.text>;
    rejected: unknown;
    type: string;
  }> = [
    {
      name: "an AppError object with details",
      answer: reply.appError("THEME_INVALID", "主题校验失败: x", { line: 3 }),
      rejected: { code: "THEME_INVALID", message: "主题校验失败: x", details: { line: 3 } },
      type: "object",
    },
    {
      name: "an AppError object without details",
      answer: reply.appError("NOT_FOUND", "主题不存在: a"),
      rejected: { code: "NOT_FOUND", message: "主题不存在: a" },
      type: "object",
    },
    {
      name: "a plain text",
      answer: reply.text("invalid args `name` for command `get_theme`: missing"),
      rejected: "invalid args `name` for command `get_theme`: missing",
      type: "string",
    },
  ];
  test.each(rejections)("rejects with $name", async ({ answer, rejected, type }) => {
    app.host.on("refused", answer);
    expect(await invoke("refused", {})).toEqual({ rejected, type });
  });

  test("a failure of the channel itself rejects with its text", async () => {
    app.host.on("channel_failure", () => {
      throw new Error("channel closed");
    });
    const outcome = await invoke("channel_failure");
    expect(outcome).toMatchObject({ type: "string" });
    expect((outcome as { rejected: string }).rejected).toContain("channel closed");
  });

  test("an unknown command rejects with the host's text", async () => {
    expect(await invoke("no_such_command")).toEqual({
      rejected: "Command no_such_command not found",
      type: "string",
    });
  });

  test.each(["not json", "[1]", '{"value":1}', '{"ok":"yes","value":1}', "null"])(
    "a reply %s that is not an envelope rejects with a text",
    async (text) => {
      app.host.on("odd_reply", reply.raw(text));
      const outcome = await invoke("odd_reply");
      expect(outcome).toMatchObject({ type: "string" });
      expect((outcome as { rejected: string }).rejected).toMatch(/^Invalid reply from the host/);
    },
  );

  test("a held reply keeps the call pending until it is answered", async () => {
    const held = app.host.hold("slow");
    const pending = invoke("slow", { n: 1 });
    expect((await held.arrived).args).toEqual({ n: 1 });
    held.release(reply.value("done"));
    expect(await pending).toEqual({ resolved: "done" });
  });
});

declare global {
  interface Window {
    __seen?: unknown[];
    __pwned?: unknown;
  }
}

describe("events", () => {
  test("handlers get the parsed payload in registration order; unlisten removes one", async () => {
    const ids = await app.page.evaluate(async () => {
      window.__seen = [];
      const bridge = window.__HALVEX__!;
      const record = (tag: string) => (payload: unknown) => window.__seen!.push([tag, payload]);
      const first = await bridge.listen("business-state-changed", record("first"));
      const second = await bridge.listen("business-state-changed", record("second"));
      const other = await bridge.listen("theme-changed", record("other"));
      const third = await bridge.listen("business-state-changed", record("third"));
      await bridge.unlisten("business-state-changed", second);
      return [first, second, other, third];
    });
    expect(ids.every((id) => typeof id === "number")).toBe(true);
    expect(new Set(ids).size).toBe(4);

    const working = {
      state: "WORKING",
      source: "codex",
      session: null,
      since_ms: 1,
      hold_until_ms: null,
    };
    await app.host.emit("business-state-changed", working);
    await app.host.emit("open-config", null);
    expect(await app.page.evaluate(() => window.__seen)).toEqual([
      ["first", working],
      ["third", working],
    ]);
  });

  test("open-config carries null; a throwing handler does not stop the next one", async () => {
    const errors: string[] = [];
    app.page.on("pageerror", (error) => errors.push(error.message));
    await app.page.evaluate(async () => {
      window.__seen = [];
      const bridge = window.__HALVEX__!;
      await bridge.listen("open-config", () => {
        throw new Error("handler failed");
      });
      await bridge.listen("open-config", (payload) => window.__seen!.push(payload));
    });
    await app.host.emit("open-config", null);
    expect(await app.page.evaluate(() => window.__seen)).toEqual([null]);
    await expect.poll(() => errors).toContain("handler failed");
  });

  test("payloads with markup, quotes and line separators stay data", async () => {
    const hostile = {
      name: '</script><img src=x onerror="window.__pwned=1">',
      quote: "\"');window.__pwned=2;//",
      separators: "a\u2028b\u2029c",
      nested: [{ k: "<b>x</b>" }],
    };
    await app.page.evaluate(async () => {
      window.__seen = [];
      await window.__HALVEX__!.listen("device-connection-changed", (payload) =>
        window.__seen!.push(payload),
      );
    });
    await app.host.emitUnsentShape("device-connection-changed", hostile);
    expect(await app.page.evaluate(() => window.__seen)).toEqual([hostile]);
    expect(await app.page.evaluate(() => window.__pwned)).toBeUndefined();
    expect(await app.page.evaluate(() => document.images.length)).toBe(0);
  });

  test("a payload that is not JSON reaches no handler", async () => {
    await app.page.evaluate(async () => {
      window.__seen = [];
      await window.__HALVEX__!.listen("config-changed", (payload) => window.__seen!.push(payload));
    });
    await app.host.emitText("config-changed", "{not json");
    await app.host.emitText("config-changed", '{"ok":1}');
    expect(await app.page.evaluate(() => window.__seen)).toEqual([{ ok: 1 }]);
  });
});

describe("the global", () => {
  test("is frozen, cannot be replaced, and hides its event entry", async () => {
    const facts = await app.page.evaluate(() => {
      "use strict";
      const bridge = window.__HALVEX__ as unknown as Record<string, unknown>;
      const descriptor = Object.getOwnPropertyDescriptor(window, "__HALVEX__")!;
      const attempts: string[] = [];
      for (const attempt of [
        () => {
          (window as unknown as Record<string, unknown>).__HALVEX__ = {};
        },
        () => {
          bridge.invoke = () => 0;
        },
        () => {
          Object.defineProperty(window, "__HALVEX__", { value: {} });
        },
        () => {
          delete (window as unknown as Record<string, unknown>).__HALVEX__;
        },
      ]) {
        try {
          attempt();
          attempts.push("allowed");
        } catch {
          attempts.push("refused");
        }
      }
      return {
        writable: descriptor.writable,
        configurable: descriptor.configurable,
        frozen: Object.isFrozen(bridge),
        keys: Object.keys(bridge).sort(),
        hasEvent: typeof bridge.__event === "function",
        eventEnumerable: Object.getOwnPropertyDescriptor(bridge, "__event")?.enumerable,
        attempts,
        same: (window.__HALVEX__ as unknown) === bridge,
      };
    });
    expect(facts).toEqual({
      writable: false,
      configurable: false,
      frozen: true,
      keys: ["invoke", "listen", "openUrl", "relaunch", "unlisten"],
      hasEvent: true,
      eventEnumerable: false,
      attempts: ["refused", "refused", "refused", "refused"],
      same: true,
    });
  });

  test("openUrl and relaunch post their messages; a refused open rejects with the text", async () => {
    app.host.on(OPEN_URL, (call) =>
      call.url?.startsWith("https://") ? reply.value(null) : reply.text("不允许打开该地址"),
    );
    const outcomes = await app.page.evaluate(async () => {
      const bridge = window.__HALVEX__!;
      const settle = (p: Promise<unknown>) =>
        p.then(
          () => "resolved",
          (e: unknown) => e,
        );
      return [
        await settle(bridge.openUrl("https://example.com/docs")),
        await settle(bridge.openUrl("file:///etc/passwd")),
        await settle(bridge.relaunch()),
      ];
    });
    expect(outcomes).toEqual(["resolved", "不允许打开该地址", "resolved"]);
    expect(app.host.calls.slice(-3).map((c) => c.text)).toEqual([
      '{"kind":"openUrl","url":"https://example.com/docs"}',
      '{"kind":"openUrl","url":"file:///etc/passwd"}',
      '{"kind":"relaunch"}',
    ]);
  });
});

describe("link clicks", () => {
  interface LinkCase {
    name: string;
    href: string;
    target?: string;
    // An earlier handler on the link cancels the click itself.
    cancelledEarlier?: boolean;
    // Click a child element of the link instead of the link.
    viaChild?: boolean;
    opens: string | null;
  }
  const cases: LinkCase[] = [
    {
      name: "https in a new window",
      href: "https://example.com/a?b=1",
      target: "_blank",
      opens: "https://example.com/a?b=1",
    },
    {
      name: "http to the loopback docs",
      href: "http://127.0.0.1:25681/docs/",
      target: "_blank",
      opens: "http://127.0.0.1:25681/docs/",
    },
    {
      name: "target in upper case",
      href: "https://example.com/",
      target: "_BLANK",
      opens: "https://example.com/",
    },
    {
      name: "mailto",
      href: "mailto:team@example.com",
      target: "_blank",
      opens: "mailto:team@example.com",
    },
    { name: "tel", href: "tel:+861234", target: "_blank", opens: "tel:+861234" },
    {
      name: "click on a child of the link",
      href: "https://example.com/child",
      target: "_blank",
      viaChild: true,
      opens: "https://example.com/child",
    },
    { name: "https without a target", href: "https://example.com/", opens: null },
    {
      name: "https in the same window",
      href: "https://example.com/",
      target: "_self",
      opens: null,
    },
    { name: "file address", href: "file:///etc/passwd", target: "_blank", opens: null },
    { name: "ftp address", href: "ftp://example.com/x", target: "_blank", opens: null },
    { name: "script address", href: "javascript:void(0)", target: "_blank", opens: null },
    {
      name: "host that starts with a dash",
      href: "https://-bad.example/",
      target: "_blank",
      opens: null,
    },
    {
      name: "already cancelled by the page",
      href: "https://example.com/once",
      target: "_blank",
      cancelledEarlier: true,
      opens: null,
    },
  ];

  test.each(cases)("$name", async ({ href, target, cancelledEarlier, viaChild, opens }) => {
    const before = app.host.openedUrls().length;
    const result = await app.page.evaluate(
      ({ href, target, cancelledEarlier, viaChild }) => {
        const link = document.createElement("a");
        link.href = href;
        if (target !== undefined) link.target = target;
        const child = document.createElement("span");
        child.textContent = "链接";
        link.append(child);
        document.body.append(link);
        if (cancelledEarlier) link.addEventListener("click", (event) => event.preventDefault());
        let preventedBeforeLast = false;
        // Registered after the shim's handler on the same target, so it runs after it; it
        // then stops the browser from following the link in the test.
        const last = (event: Event) => {
          preventedBeforeLast = event.defaultPrevented;
          event.preventDefault();
        };
        window.addEventListener("click", last);
        const click = new MouseEvent("click", { bubbles: true, cancelable: true });
        (viaChild ? child : link).dispatchEvent(click);
        window.removeEventListener("click", last);
        link.remove();
        return preventedBeforeLast;
      },
      { href, target, cancelledEarlier: cancelledEarlier ?? false, viaChild: viaChild ?? false },
    );
    if (opens === null) {
      expect(result).toBe(cancelledEarlier ?? false);
      expect(app.host.openedUrls().length).toBe(before);
    } else {
      expect(result).toBe(true);
      expect((await app.host.waitForCall(OPEN_URL, before + 1)).url).toBe(opens);
    }
  });
});
