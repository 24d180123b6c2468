#!/usr/bin/env bash
# Prints what the three-light preview costs: one frame of its model in Node (Vitest bench), and
# the renderer's main-thread time per display frame while the status overview shows an animated
# preview (a 10 s Chromium trace; HALVEX_TRACE_SECONDS changes the length). The aim is well under
# 0.1 ms per frame for the animation-frame callback. Builds the UI in the build tree first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target halvex_ui >/dev/null
cd "$top/ui"

json=$(mktemp)
trap 'rm -f "$json"' EXIT
NO_COLOR=1 node node_modules/vitest/vitest.mjs bench --run --project unit \
  tests/bench/preview-model.bench.ts --outputJson "$json" >/dev/null
node - "$json" <<'JS'
const { readFileSync } = require("node:fs");
const report = JSON.parse(readFileSync(process.argv[2], "utf8"));
console.log("model frame (three lights and their styles), Node:");
for (const file of report.files) {
  for (const group of file.groups) {
    for (const b of group.benchmarks) {
      console.log(`  ${b.name.padEnd(34)} mean ${(b.mean * 1000).toFixed(3)} µs  p99 ${(b.p99 * 1000).toFixed(3)} µs  (${b.sampleCount} samples)`);
    }
  }
}
JS
echo "shown preview, Chromium:"
HALVEX_UI_DIST_DIR=$build/ui/dist node node_modules/vite-node/vite-node.mjs tests/bench/preview-trace.ts | sed 's/^/  /'
