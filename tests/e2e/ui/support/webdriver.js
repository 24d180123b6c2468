// A small W3C WebDriver client over fetch, enough to drive the app's one window through
// WebKitWebDriver: sessions, navigation, scripts, screenshots and the window rectangle.

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status}: ${value?.error ?? "?"}: ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.error = value?.error;
  }
}

export class WebDriverClient {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }

  async request(method, path, body, timeoutMs = 30000) {
    const init = { method, signal: AbortSignal.timeout(timeoutMs), headers: {} };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers["Content-Type"] = "application/json";
    }
    const response = await fetch(this.base + path, init);
    const text = await response.text();
    const json = text ? JSON.parse(text) : {};
    if (!response.ok) throw new WebDriverError(response.status, json.value);
    return json.value;
  }

  async ready() {
    try {
      const status = await this.request("GET", "/status", undefined, 1000);
      return Boolean(status);
    } catch {
      return false;
    }
  }

  // A session on the app binary; the driver starts the program itself with its own environment.
  async newSession(binary) {
    const value = await this.request(
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary } } } },
      60000,
    );
    return new Session(this, value.sessionId);
  }
}

export class Session {
  constructor(client, id) {
    this.client = client;
    this.id = id;
  }

  call(method, path, body, timeoutMs) {
    return this.client.request(method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  // Runs a function body in the page; a returned promise is awaited by the driver.
  execute(script, ...args) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  url() {
    return this.call("GET", "/url");
  }

  navigate(url) {
    return this.call("POST", "/url", { url });
  }

  windowHandles() {
    return this.call("GET", "/window/handles");
  }

  getRect() {
    return this.call("GET", "/window/rect");
  }

  // PNG bytes of the page as the web view renders it.
  async screenshot() {
    const base64 = await this.call("GET", "/screenshot");
    return Buffer.from(base64, "base64");
  }

  async findCss(selector) {
    const found = await this.call("POST", "/elements", { using: "css selector", value: selector });
    return found.map((entry) => entry[ELEMENT_KEY]);
  }

  click(elementId) {
    return this.call("POST", `/element/${elementId}/click`, {});
  }

  async close() {
    await this.call("DELETE", "", undefined, 30000);
  }
}
