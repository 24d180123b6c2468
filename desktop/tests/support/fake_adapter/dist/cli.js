#!/usr/bin/env node
// A stand-in for the adapter's command line in tests. It answers `version`, `detect`, `install`,
// `uninstall` and `doctor` with one JSON reply when "--json" comes last, keeps each tool's
// "connected" flag as a file in HALVEX_FAKE_STATE, and logs every call there (argv, whether
// standard input is the null device, leaked NODE_OPTIONS or npm configuration variables).
// HALVEX_FAKE_MODE picks a faulty reply for every command but `version` (except `bad-version`);
// HALVEX_FAKE_MODE_FILE, when set, names a file whose text is the mode, read on every call, so a
// test can change the mode of a running program's adapter.
'use strict';
const fs = require('fs');
const path = require('path');
const childProcess = require('child_process');

const pkg = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'package.json'), 'utf8'));
const TOOLS = ['claude-code', 'codex', 'qoder', 'trae', 'workbuddy'];
function currentMode() {
  const file = process.env.HALVEX_FAKE_MODE_FILE;
  if (file) {
    try {
      return fs.readFileSync(file, 'utf8').trim();
    } catch {
      return '';
    }
  }
  return process.env.HALVEX_FAKE_MODE || '';
}
const mode = currentMode();
const state = process.env.HALVEX_FAKE_STATE || '';
const args = process.argv.slice(2);

function stdinIsNullDevice() {
  try {
    const st = fs.fstatSync(0);
    const nul = fs.statSync('/dev/null');
    return st.isCharacterDevice() && st.rdev === nul.rdev;
  } catch {
    return false;
  }
}

if (state) {
  const record = {
    argv: args,
    script: process.argv[1],
    stdinNull: stdinIsNullDevice(),
    nodeOptions: process.env.NODE_OPTIONS ?? null,
    npmConfig: Object.keys(process.env).filter((k) => /^npm_config_/i.test(k)),
  };
  fs.appendFileSync(path.join(state, 'calls.jsonl'), JSON.stringify(record) + '\n');
}

function reply(document, code = 0) {
  process.stdout.write(typeof document === 'string' ? document : JSON.stringify(document));
  process.exitCode = code;
}

function main() {
  if (args[args.length - 1] !== '--json') {
    return reply({ ok: false, error: { message: 'missing --json' } }, 2);
  }
  const [command, tool] = args;
  if (command === 'version') {
    const version = mode === 'bad-version' ? '0.2.0' : pkg.version;
    return reply({ ok: true, data: { name: pkg.name, version } });
  }
  switch (mode) {
    case 'hang': {
      // A grandchild in the same process group, as a real tool's helper would be.
      const helper = childProcess.spawn(process.execPath, ['-e', 'setTimeout(() => {}, 600000)'], {
        stdio: 'ignore',
      });
      if (state) fs.writeFileSync(path.join(state, 'helper.pid'), String(helper.pid));
      setTimeout(() => reply({ ok: true, data: {} }), 600000);
      return undefined;
    }
    case 'reply-then-hang':
      process.stdout.write(JSON.stringify({ ok: true, data: { early: true } }));
      setTimeout(() => {}, 600000);
      return undefined;
    case 'log-first':
      process.stdout.write('adapter starting\n');
      return reply({ ok: true, data: {} });
    case 'empty':
      return reply('');
    case 'big':
      return reply('[' + '"x",'.repeat(1 << 18) + '"x"]');
    case 'invalid-utf8':
      process.stdout.write(Buffer.from([0x7b, 0x22, 0x6f, 0x6b, 0x22, 0x3a, 0x74, 0x72, 0x75, 0x65,
        0x2c, 0x22, 0x64, 0x61, 0x74, 0x61, 0x22, 0x3a, 0x22, 0xff, 0xfe, 0x22, 0x7d]));
      return undefined;
    case 'deep':
      return reply('['.repeat(10000) + ']'.repeat(10000));
    case 'ok-text':
      return reply({ ok: 'true', data: {} });
    case 'exit1-ok':
      return reply({ ok: true, data: {} }, 1);
    case 'failed':
      process.stderr.write('stderr is not read\n');
      return reply({ ok: false, error: { message: 'hook file is locked' } }, 1);
    case 'markup':
      // Output meant to look like markup and script: a page must show it as text.
      return reply({
        ok: false,
        error: { message: '<img src=x onerror="window.__halvexInjected=1">"quoted" \'single\'\u2028<b>next</b>' },
      }, 1);
    case 'failed-number-message':
      return reply({ ok: false, error: { message: 42 } }, 1);
    case 'no-data':
      return reply({ ok: true });
    case 'padded':
      return reply('\n  {"ok":true,"data":{"z":1,"a":2}}  \n');
    default:
      break;
  }
  const flag = (t) => path.join(state || '.', `connected-${t}`);
  switch (command) {
    case 'doctor':
      return reply({ ok: true, data: { version: pkg.version, checks: [] } });
    case 'detect':
    case 'install':
    case 'uninstall':
      if (!TOOLS.includes(tool)) {
        return reply({ ok: false, error: { message: `unknown tool ${tool}` } }, 1);
      }
      if (state && command === 'install') fs.writeFileSync(flag(tool), '');
      if (state && command === 'uninstall') fs.rmSync(flag(tool), { force: true });
      return reply({
        ok: true,
        data: {
          tool,
          connected: state ? fs.existsSync(flag(tool)) : false,
          path: `/fake/${tool}/settings.json`,
          managedCount: command === 'uninstall' ? 0 : 1,
        },
      });
    default:
      return reply({ ok: false, error: { message: `unknown command ${command}` } }, 1);
  }
}

main();
