#!/usr/bin/env bash
# Prints the engine's figures: events per second through process_event (every event a change of
# state, built-in theme "default" active, the engine task draining into an in-memory link), and
# the time from process_event to the SET_SCENE frame handed to that link (median and p99), once
# confined to one CPU and once on all CPUs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target bench_engine >/dev/null
bench=$build/bench/bench_engine

# Prints column $2 of every row of CSV $1 (the benchmark's output), keyed by the header's names.
column() {
  awk -F, -v want="$2" '
    NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); if ($i == want) col = i } next }
    col { print $col }' <<<"$1"
}

# Runs the benchmarks (under the given CPU restriction, if any) and prints one summary line.
report() {
  local title=$1; shift
  local events latency
  events=$("$@" "$bench" --benchmark_filter=BM_ProcessEvent --benchmark_format=csv 2>/dev/null)
  latency=$("$@" "$bench" --benchmark_filter=BM_EventToFrameLatency --benchmark_format=csv 2>/dev/null)
  local cpus p50 p99 rates threads
  cpus=$(column "$latency" cpus)
  p50=$(column "$latency" p50_us)
  p99=$(column "$latency" p99_us)
  mapfile -t rates < <(column "$events" events_per_s)
  mapfile -t threads < <(column "$events" name | sed -E 's/.*threads:([0-9]+).*/\1/')
  printf '%s (%s CPU): process_event %.0f events/s from 1 thread' "$title" "$cpus" "${rates[0]}"
  if ((${#rates[@]} > 1 && threads[1] > 1)); then
    printf ', %.0f events/s from %s threads' "${rates[1]}" "${threads[1]}"
  fi
  printf '; event to frame median %.1f us, p99 %.1f us\n' "$p50" "$p99"
}

report "one core" taskset -c 0
report "all cores" env
