import type { Page } from "playwright-core";
import { configFixture, snapshotFixture } from "./fixtures";
import { offContract, offContractEvent } from "./host-contract";
import { shimPath } from "./paths";

// The native host as the page sees it, for the browser suite: a fake script message handler
// under the production shim. Every message the shim posts reaches this object in the test
// process, where it is recorded and answered by a per-command handler (a value, an error object,
// a plain text, or a reply held back until the test releases it). Events are delivered the way
// the host delivers them: __event(name, payloadText). A result or an event payload whose shape no
// sample of the host contract has is recorded (offContractAnswers, offContractEvents), and the
// session's checks fail on it.

export type HostReply =
  // `unsent`: a value of a shape the host never sends, given on purpose (see reply.unsentShape).
  | { ok: true; value: unknown; unsent?: true }
  | { ok: false; error: unknown }
  // Sent as it is, in place of an envelope: for testing the shim's reading of replies.
  | { raw: string };

export const reply = {
  value: (value: unknown = null): HostReply => ({ ok: true, value }),
  // A result of a shape the host never sends, for a branch the page keeps for it all the same.
  // Every other result of a command whose result the page checks must have the shape of one of
  // the host contract's samples (tests/fixtures/host-contract.json), values aside.
  unsentShape: (value: unknown): HostReply => ({ ok: true, value, unsent: true }),
  // An AppError object as the host's commands reject.
  appError: (code: string, message: string, details?: unknown): HostReply => ({
    ok: false,
    error: details === undefined ? { code, message } : { code, message, details },
  }),
  // A plain-text refusal ("Command … not found", "invalid args …", an open refused).
  text: (message: string): HostReply => ({ ok: false, error: message }),
  raw: (text: string): HostReply => ({ raw: text }),
};

export interface HostCall {
  kind: "invoke" | "openUrl" | "relaunch";
  name: string;
  args?: unknown;
  url?: string;
  // The message exactly as the shim posted it.
  text: string;
}

export type HostHandler = (call: HostCall) => HostReply | Promise<HostReply>;

export interface HeldReply {
  // Resolves with the call once it has arrived.
  arrived: Promise<HostCall>;
  release(answer: HostReply): void;
}

// Special handler names for the two non-command messages.
export const OPEN_URL = "@openUrl";
export const RELAUNCH = "@relaunch";

const BINDING = "__halvexFakeHostPost";

const FAKE_HANDLER_SCRIPT = `(() => {
  const post = (text) => {
    if (typeof text !== "string") {
      return Promise.reject(new Error("the halvex channel takes JSON text only"));
    }
    return window.${BINDING}(text);
  };
  window.webkit = { messageHandlers: { halvex: { postMessage: post } } };
})();`;

interface Waiter {
  name: string;
  count: number;
  resolve: (call: HostCall) => void;
}

export class FakeHost {
  readonly calls: HostCall[] = [];
  // Results given that no command of the host sends in that shape: each names where it differs.
  readonly offContractAnswers: string[] = [];
  // Event payloads sent that the host never sends in that shape: each names where it differs.
  readonly offContractEvents: string[] = [];
  private readonly handlers = new Map<string, HostHandler>();
  private readonly held = new Map<string, Array<(call: HostCall) => Promise<HostReply>>>();
  private waiters: Waiter[] = [];

  private constructor(private readonly page: Page) {
    this.on("get_app_state", () => reply.value(snapshotFixture()));
    this.on("get_config", () => reply.value(configFixture()));
    this.on(OPEN_URL, () => reply.value(null));
    this.on(RELAUNCH, () => reply.value(null));
  }

  // Installs the fake handler and the production shim into every document of the page, before
  // any page script runs.
  static async attach(page: Page): Promise<FakeHost> {
    const host = new FakeHost(page);
    await page.exposeFunction(BINDING, (text: string) => host.receive(text));
    await page.addInitScript({ content: FAKE_HANDLER_SCRIPT });
    await page.addInitScript({ path: shimPath });
    return host;
  }

  // Answers every later call of `name` (a command, OPEN_URL or RELAUNCH).
  on(name: string, handler: HostHandler | HostReply): this {
    this.handlers.set(name, typeof handler === "function" ? handler : () => handler);
    return this;
  }

  // Holds the next call of `name` until the test releases it.
  hold(name: string): HeldReply {
    let arrivedResolve!: (call: HostCall) => void;
    let releaseResolve!: (answer: HostReply) => void;
    const arrived = new Promise<HostCall>((resolve) => (arrivedResolve = resolve));
    const answer = new Promise<HostReply>((resolve) => (releaseResolve = resolve));
    const queue = this.held.get(name) ?? [];
    queue.push((call) => {
      arrivedResolve(call);
      return answer;
    });
    this.held.set(name, queue);
    return { arrived, release: releaseResolve };
  }

  // The argument objects of every invocation of a command, in order.
  invocations(name: string): unknown[] {
    return this.calls.filter((c) => c.kind === "invoke" && c.name === name).map((c) => c.args);
  }

  openedUrls(): string[] {
    return this.calls.filter((c) => c.kind === "openUrl").map((c) => c.url ?? "");
  }

  // Resolves when `name` (a command, OPEN_URL or RELAUNCH) has been called `count` times.
  waitForCall(name: string, count = 1): Promise<HostCall> {
    const matching = this.calls.filter((c) => c.name === name);
    if (matching.length >= count) {
      return Promise.resolve(matching[count - 1]);
    }
    return new Promise((resolve) => this.waiters.push({ name, count, resolve }));
  }

  // Delivers an event as the host does: the payload as JSON text. Its payload must have the shape
  // of one of the host contract's samples of that event, values aside.
  emit(name: string, payload: unknown = null): Promise<void> {
    const off = offContractEvent(name, payload);
    if (off !== null) {
      this.offContractEvents.push(off);
    }
    return this.emitText(name, JSON.stringify(payload));
  }

  // Delivers a payload of a shape the host never sends, on purpose: a hostile or malformed one
  // that the page must refuse or keep as data.
  emitUnsentShape(name: string, payload: unknown): Promise<void> {
    return this.emitText(name, JSON.stringify(payload));
  }

  // Delivers the text as it is, unchecked: for testing the page's reading of payload texts.
  emitText(name: string, payloadText: string): Promise<void> {
    return this.page.evaluate(
      ([event, text]) => {
        const bridge = window.__HALVEX__ as unknown as {
          __event(name: string, payloadText: string): void;
        };
        bridge.__event(event, text);
      },
      [name, payloadText] as const,
    );
  }

  private async receive(text: string): Promise<string> {
    const message = JSON.parse(text) as {
      kind: HostCall["kind"];
      name?: string;
      args?: unknown;
      url?: string;
    };
    const name =
      message.kind === "invoke"
        ? String(message.name)
        : message.kind === "openUrl"
          ? OPEN_URL
          : RELAUNCH;
    const call: HostCall = { kind: message.kind, name, args: message.args, url: message.url, text };
    this.calls.push(call);
    this.notifyWaiters(name);
    const queue = this.held.get(name);
    const heldHandler = queue?.shift();
    const handler =
      heldHandler ?? this.handlers.get(name) ?? (() => reply.text(`Command ${name} not found`));
    const answer = await handler(call);
    if ("raw" in answer) {
      return answer.raw;
    }
    if (answer.ok && call.kind === "invoke" && answer.unsent !== true) {
      const off = offContract(name, answer.value);
      if (off !== null) {
        this.offContractAnswers.push(off);
      }
    }
    return JSON.stringify(answer.ok ? { ok: true, value: answer.value } : answer);
  }

  private notifyWaiters(name: string) {
    const count = this.calls.filter((c) => c.name === name).length;
    const matching = this.calls.filter((c) => c.name === name);
    this.waiters = this.waiters.filter((waiter) => {
      if (waiter.name === name && count >= waiter.count) {
        waiter.resolve(matching[waiter.count - 1]);
        return false;
      }
      return true;
    });
  }
}
