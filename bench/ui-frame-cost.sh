#!/usr/bin/env bash
# What the shown status overview costs per display frame, in the browser suite's Chromium with
# its flags: steady (no scene, three dim lights) and animating (three breathing curves). Per frame:
# script, style and layout time and the renderer's CPU (untraced), all Chromium processes' share of
# a core, and from a trace the main thread's work by phase, raster and the display compositor's
# draws, with the layers that repaint. Builds the UI in the build tree first.
#
#   bench/ui-frame-cost.sh [BASELINE_DIST]
#
# With BASELINE_DIST (a built UI, as ui/dist, for instance a copy of an earlier build's
# build/default/ui/dist), that build is measured in the same run, taking turns with the current
# one, and the two stand side by side. HALVEX_FRAME_COST_ROUNDS (default 3),
# HALVEX_FRAME_COST_SECONDS (untraced window, default 5) and HALVEX_FRAME_COST_TRACE_SECONDS
# (default 3) set the length.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target halvex_ui >/dev/null

builds="current=$build/ui/dist"
if [[ $# -ge 1 ]]; then
  [[ -f $1/index.html ]] || { echo "ui-frame-cost: no built UI in $1" >&2; exit 1; }
  builds="before=$(cd "$1" && pwd),$builds"
fi
cd "$top/ui"
HALVEX_FRAME_COST_BUILDS=$builds node node_modules/vite-node/vite-node.mjs tests/bench/frame-cost.ts
