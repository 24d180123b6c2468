#!/usr/bin/env bash
# An agent's POST /hook while clients without the token flood the hook-server harness with
# pipelined GETs that they read as fast as the answers come (bench/hook_flood.cpp): the agent's
# latencies, how many of its posts were answered, what the flood got, the harness's CPU time and
# the listen queue's overflows.
# Settings: HOOK_FLOOD_SECONDS (default 20), HOOK_FLOOD_CLIENTS (default 700), HOOK_FLOOD_CHUNK
# (bytes per pipelined write, default 65536), HOOK_FLOOD_HARNESS (another harness binary to
# measure, for comparing builds).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
seconds=${HOOK_FLOOD_SECONDS:-20}
clients=${HOOK_FLOOD_CLIENTS:-700}
chunk=${HOOK_FLOOD_CHUNK:-65536}
token=bench-token-0123456789abcdefghijklmnopqrstuvwxyzAB

cmake --build "$build" --target hook-harness hook-flood >/dev/null
harness=${HOOK_FLOOD_HARNESS:-$build/tools/hook-harness/hook-harness}
# shellcheck source=bench/harness.bash
source "$top/bench/harness.bash"

work=$(mktemp -d)
harness_pid=
cleanup() {
  [[ -n $harness_pid ]] && kill "$harness_pid" 2>/dev/null && wait "$harness_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

start_harness "$harness" 26500 "$token" "$work"

ticks_before=$(cpu_ticks "$harness_pid")
started=$(date +%s.%N)
"$build/bench/hook-flood" --port "$hook_port" --token "$token" --seconds "$seconds" --flooders "$clients" \
  --chunk "$chunk" >"$work/flood.out"
ended=$(date +%s.%N)
ticks_after=$(cpu_ticks "$harness_pid")

echo "hook server under a flood of pipelined GETs: $clients clients, $chunk bytes a write," \
  "${seconds}s, $(nproc) cores"
cat "$work/flood.out"
awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v a="$started" -v b="$ended" \
  'BEGIN { printf "harness CPU: %.1f cores on average\n", t / hz / (b - a) }'
