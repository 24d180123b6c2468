#!/usr/bin/env bash
# Prints the size of every file of the built web UI: raw, gzip (level 9) and brotli (quality 11,
# as the host embeds them), then the totals. Builds the UI in the build tree first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target halvex_ui >/dev/null
dist=$build/ui/dist

node - "$dist" <<'JS'
const { readdirSync, readFileSync, statSync } = require("node:fs");
const { join, relative } = require("node:path");
const zlib = require("node:zlib");

const root = process.argv[2];
const files = [];
const walk = (dir) => {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    // csp.txt travels as the scheme's header, not as a served file.
    else if (name !== "csp.txt") files.push(path);
  }
};
walk(root);

const rows = files.map((path) => {
  const bytes = readFileSync(path);
  return {
    file: "/" + relative(root, path),
    raw: bytes.length,
    gzip: zlib.gzipSync(bytes, { level: 9 }).length,
    brotli: zlib.brotliCompressSync(bytes, {
      params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    }).length,
  };
});
rows.sort((a, b) => b.brotli - a.brotli);
const width = Math.max(...rows.map((r) => r.file.length), 5);
const line = (file, raw, gzip, brotli) =>
  console.log(`${file.padEnd(width)}  ${String(raw).padStart(9)}  ${String(gzip).padStart(9)}  ${String(brotli).padStart(9)}`);
line("file", "raw", "gzip", "brotli");
for (const r of rows) line(r.file, r.raw, r.gzip, r.brotli);
const sum = (key) => rows.reduce((total, r) => total + r[key], 0);
line(`total (${rows.length} files)`, sum("raw"), sum("gzip"), sum("brotli"));
JS
