// The world the real program runs in for the tour: a temporary home, a URL-handler stub that
// records every address the program opens, the light simulator on a private system bus, the fake
// adapter with a package-registry stub, and WebKitWebDriver, which starts the program.
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { WebDriverClient } from "./webdriver.js";

const run = promisify(execFile);

export function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tour through ctest (gui.tour)`);
  return value;
}

// Polls `probe` until it returns a truthy value; fails with `what` and the last value seen.
export async function waitFor(what, probe, timeoutMs = 20000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      throw new Error(`timed out waiting for ${what}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A child that is ended with the rig; its output goes to a log file under the home.
class Child {
  constructor(argv, env, logFile) {
    const log = fs.openSync(logFile, "a");
    this.proc = spawn(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", log] });
    fs.closeSync(log);
    this.exited = new Promise((resolve) => this.proc.once("exit", resolve));
  }

  // The first line the child prints on its standard output.
  firstLine(timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error(`no output from ${this.proc.spawnfile}`)), timeoutMs);
      this.proc.stdout.on("data", (chunk) => {
        text += chunk;
        const end = text.indexOf("\n");
        if (end >= 0) {
          clearTimeout(timer);
          resolve(text.slice(0, end));
        }
      });
    });
  }

  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill("SIGTERM");
    const late = setTimeout(() => this.proc.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(late);
  }
}

// The light simulator behind its own dbus-daemon, scripted through busctl.
export class LightSimulator {
  static async start(dir, simulatorPath) {
    const sim = new LightSimulator();
    fs.mkdirSync(dir, { recursive: true });
    const config = path.join(dir, "bus.conf");
    const allow = ["method_call", "signal", "method_return", "error"];
    fs.writeFileSync(
      config,
      [
        '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"',
        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">',
        "<busconfig>",
        `  <listen>unix:path=${dir}/bus</listen>`,
        "  <auth>EXTERNAL</auth>",
        '  <policy context="default">',
        '    <allow user="*"/>',
        '    <allow own="*"/>',
        ...allow.map((t) => `    <allow send_type="${t}"/>`),
        ...allow.map((t) => `    <allow receive_type="${t}"/>`),
        "  </policy>",
        "</busconfig>",
        "",
      ].join("\n"),
    );
    const env = { PATH: process.env.PATH };
    sim.daemon = new Child(
      ["/usr/bin/dbus-daemon", `--config-file=${config}`, "--nofork", "--nopidfile", "--print-address=1"],
      env,
      path.join(dir, "dbus-daemon.log"),
    );
    sim.address = await sim.daemon.firstLine();
    sim.simulator = new Child([simulatorPath, "--bus", sim.address], env, path.join(dir, "light-sim.log"));
    const ready = await sim.simulator.firstLine();
    if (ready !== "ready") throw new Error(`the light simulator said ${ready}`);
    return sim;
  }

  async control(method, signature, ...args) {
    const { stdout } = await run("busctl", [
      `--address=${this.address}`,
      "--json=short",
      "--",
      "call",
      "halvex.LightSim",
      "/halvex/LightSim",
      "halvex.LightSim1",
      method,
      ...(signature ? [signature, ...args.map(String)] : []),
    ]);
    return stdout.trim() ? JSON.parse(stdout).data : [];
  }

  addLight(address, name, rssi = -48) {
    return this.control("AddLight", "sa{sv}", address, 2, "Name", "s", name, "RSSI", "n", rssi);
  }

  // The frames the light received, oldest first: {seq, cmd, payload}.
  async received(address) {
    const [frames] = await this.control("Received", "s", address);
    return frames.map(([seq, cmd, payload]) => ({ seq, cmd, payload }));
  }

  clear(address) {
    return this.control("ClearRecords", "s", address);
  }

  dropLink(address) {
    return this.control("DropLink", "s", address);
  }

  async stop() {
    await this.simulator?.stop();
    await this.daemon?.stop();
  }
}

// The temporary home with its URL-handler stub, npm settings and the fake adapter.
export class TourHome {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "halvex-tour-"));
    this.halvexHome = path.join(this.root, "halvex");
    this.openedFile = path.join(this.root, "opened-urls.txt");
    this.adapterState = path.join(this.root, "adapter-state");
    fs.mkdirSync(this.adapterState);
    this.installUrlStub();
  }

  // A desktop entry registered as the default handler of http, https and mailto; its program
  // appends each address it is given to opened-urls.txt.
  installUrlStub() {
    const bin = path.join(this.root, "bin", "url-stub");
    fs.mkdirSync(path.dirname(bin), { recursive: true });
    fs.writeFileSync(bin, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${this.openedFile}'; done\n`, { mode: 0o755 });
    const apps = path.join(this.root, ".local", "share", "applications");
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(
      path.join(apps, "halvex-url-stub.desktop"),
      [
        "[Desktop Entry]",
        "Type=Application",
        "Name=URL stub",
        `Exec=${bin} %u`,
        "NoDisplay=true",
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;",
        "",
      ].join("\n"),
    );
    const config = path.join(this.root, ".config");
    fs.mkdirSync(config, { recursive: true });
    const schemes = ["http", "https", "mailto"];
    fs.writeFileSync(
      path.join(config, "mimeapps.list"),
      [
        "[Default Applications]",
        ...schemes.map((s) => `x-scheme-handler/${s}=halvex-url-stub.desktop`),
        "[Added Associations]",
        ...schemes.map((s) => `x-scheme-handler/${s}=halvex-url-stub.desktop;`),
        "",
      ].join("\n"),
    );
  }

  opened() {
    return fs.existsSync(this.openedFile) ? fs.readFileSync(this.openedFile, "utf8").split("\n").filter(Boolean) : [];
  }

  // The fake adapter as a copy of its own (HALVEX_ADAPTER_BIN), and npm pointed at a prefix in
  // this home and at the registry stub.
  installAdapter(fakeAdapterDir, registryUrl) {
    this.adapterDir = path.join(this.root, "adapter");
    fs.cpSync(fakeAdapterDir, this.adapterDir, { recursive: true });
    fs.chmodSync(path.join(this.adapterDir, "dist", "cli.js"), 0o755);
    const prefix = path.join(this.root, "npm-global");
    fs.mkdirSync(prefix, { recursive: true });
    fs.writeFileSync(path.join(this.root, ".npmrc"), `registry=${registryUrl}/\nprefix=${prefix}\n`);
  }

  // Every line the program logged so far (its log files under the data home).
  logText() {
    const dir = path.join(this.halvexHome, "logs", "desktop");
    if (!fs.existsSync(dir)) return "";
    return fs.readdirSync(dir).map((name) => fs.readFileSync(path.join(dir, name), "utf8")).join("");
  }

  file(...parts) {
    return path.join(this.halvexHome, ...parts);
  }

  readJson(...parts) {
    try {
      return JSON.parse(fs.readFileSync(this.file(...parts), "utf8"));
    } catch {
      return null;
    }
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The package-registry stub serving the fake adapter, packed here with tar.
export async function startRegistry(dir, fakeAdapterDir, registryScript) {
  const staging = path.join(dir, "pack");
  fs.cpSync(fakeAdapterDir, path.join(staging, "package"), { recursive: true });
  const tarball = path.join(dir, "adapter.tgz");
  execFileSync("tar", ["--format=ustar", "-czf", tarball, "-C", staging, "package"]);
  const versions = path.join(dir, "versions.json");
  fs.writeFileSync(versions, JSON.stringify(["0.1.8"]));
  const portFile = path.join(dir, "registry.port");
  const child = new Child(["node", registryScript, tarball, versions, portFile], { PATH: process.env.PATH }, path.join(dir, "registry.log"));
  const port = await waitFor("the registry stub", () => fs.existsSync(portFile) && fs.readFileSync(portFile, "utf8").trim());
  return { url: `http://127.0.0.1:${port}`, stop: () => child.stop() };
}

// WebKitWebDriver with the program's environment; sessions start the program.
export async function startDriver(env, logFile) {
  const port = await freePort();
  const child = new Child(["/usr/bin/WebKitWebDriver", `--port=${port}`], env, logFile);
  const client = new WebDriverClient(port);
  await waitFor("WebKitWebDriver", () => client.ready(), 20000);
  return { client, stop: () => child.stop() };
}

// Whether a process still runs.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
