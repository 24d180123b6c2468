// The page's side of the bridge to the native host. The host injects this file at document start,
// in the top frame of the app origin only, before any page script runs. It defines one frozen
// global, window.__HALVEX__, and talks to the host through the script message handler "halvex":
// every request is a JSON text, every reply a JSON text envelope {ok, value} or {ok, error}.
// Event payloads arrive as JSON text arguments and are only ever parsed, never evaluated.
(() => {
  "use strict";

  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__HALVEX__")) {
    return;
  }

  // Taken once, so that page scripts replacing window.webkit later cannot redirect the calls.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.halvex;
  const postToChannel = channel && typeof channel.postMessage === "function"
    ? channel.postMessage.bind(channel)
    : null;

  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;

  function errorText(error) {
    if (typeof error === "string") {
      return error;
    }
    if (error && typeof error.message === "string") {
      return error.message;
    }
    return String(error);
  }

  function readReply(replyText) {
    let envelope;
    try {
      envelope = jsonParse(replyText);
    } catch (error) {
      throw "Invalid reply from the host: " + errorText(error);
    }
    if (envelope !== null && typeof envelope === "object") {
      if (envelope.ok === true) {
        return envelope.value;
      }
      if (envelope.ok === false) {
        throw envelope.error;
      }
    }
    throw "Invalid reply from the host";
  }

  function post(message) {
    if (postToChannel === null) {
      return Promise.reject("The Halvex host is not available");
    }
    let pending;
    try {
      pending = postToChannel(jsonStringify(message));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    // A refusal by the channel itself (not an envelope) rejects with an Error: hand on its text,
    // so that every rejection is either the host's error value or a plain string.
    return Promise.resolve(pending).then(readReply, (error) => {
      throw errorText(error);
    });
  }

  const listeners = new Map();
  let nextListenerId = 1;

  function invoke(name, args) {
    return post({ kind: "invoke", name, args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") {
      return Promise.reject("listen needs a handler function");
    }
    const id = nextListenerId++;
    let forEvent = listeners.get(event);
    if (forEvent === undefined) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return Promise.resolve(id);
  }

  function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent !== undefined) {
      forEvent.delete(id);
      if (forEvent.size === 0) {
        listeners.delete(event);
      }
    }
    return Promise.resolve();
  }

  function openUrl(url) {
    return post({ kind: "openUrl", url: String(url) });
  }

  function relaunch() {
    return post({ kind: "relaunch" });
  }

  function reportLater(error) {
    setTimeout(() => {
      throw error;
    }, 0);
  }

  // Called by the host with the event's name and its payload as JSON text.
  function dispatchEvent(name, payloadText) {
    let payload;
    try {
      payload = jsonParse(payloadText);
    } catch (error) {
      reportLater(new Error("Halvex event " + String(name) + " has a payload that is not JSON"));
      return;
    }
    const forEvent = listeners.get(name);
    if (forEvent === undefined) {
      return;
    }
    // A copy: handlers added or removed while this event is delivered do not change who gets it.
    for (const handler of Array.from(forEvent.values())) {
      try {
        handler(payload);
      } catch (error) {
        reportLater(error);
      }
    }
  }

  // Same rule as the host's own check: http or https with "//", then a letter, digit or
  // underscore and at least one more character; or mailto:; or tel:.
  const allowedAddress = /^(?:https?:\/\/[A-Za-z0-9_].|mailto:|tel:)/;

  function onClick(event) {
    if (event.defaultPrevented) {
      return;
    }
    const start = event.target instanceof Element
      ? event.target
      : event.target && event.target.parentElement;
    if (!start) {
      return;
    }
    const link = start.closest("a[href], area[href]");
    if (!(link instanceof HTMLAnchorElement || link instanceof HTMLAreaElement)) {
      return;
    }
    if (link.target.toLowerCase() !== "_blank") {
      return;
    }
    const address = link.href;
    if (!allowedAddress.test(address)) {
      return;
    }
    event.preventDefault();
    openUrl(address).catch((error) => {
      console.warn("Halvex could not open " + address + ": " + errorText(error));
    });
  }

  window.addEventListener("click", onClick, false);

  const api = { invoke, listen, unlisten, openUrl, relaunch };
  Object.defineProperty(api, "__event", {
    value: dispatchEvent,
    enumerable: false,
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__HALVEX__", {
    value: Object.freeze(api),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
