#!/usr/bin/env bash
# Prints the process runner's figures: children per second through run_captured beside a bare
# posix_spawn + waitpid of the same program in the same run (the cost of the 10 ms status poll
# and the reader threads), and MB/s drained from a child writing 64 MiB, with the resident set
# size before and after (flat: only the 64 KiB cap is kept).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target bench_runner >/dev/null
bench=$build/bench/bench_runner

# Prints column $2 of the row whose name starts with $3 in CSV $1 (the benchmark's output).
column() {
  awk -F, -v want="$2" -v row="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); if ($i == want) col = i } next }
    col && index($1, row) == 2 { print $col }' <<<"$1"
}

# The two spawn benchmarks run in one invocation, one after the other.
spawns=$("$bench" --benchmark_filter='BM_RunCaptured|BM_BareSpawnWait' --benchmark_format=csv 2>/dev/null)
drains=$("$bench" --benchmark_filter=BM_Drain64MiB --benchmark_format=csv 2>/dev/null)
captured=$(column "$spawns" children_per_s BM_RunCaptured)
bare=$(column "$spawns" children_per_s BM_BareSpawnWait)
drain=$(column "$drains" MB_per_s BM_Drain64MiB)
rss_before=$(column "$drains" rss_before_kib BM_Drain64MiB)
rss_after=$(column "$drains" rss_after_kib BM_Drain64MiB)
peak_before=$(column "$drains" peak_rss_before_kib BM_Drain64MiB)
peak_after=$(column "$drains" peak_rss_after_kib BM_Drain64MiB)
printf 'run_captured: %.0f children/s; bare posix_spawn+waitpid: %.0f children/s (same run)\n' \
  "$captured" "$bare"
awk -v mb="$drain" -v a="$rss_before" -v b="$rss_after" -v c="$peak_before" -v d="$peak_after" 'BEGIN {
  printf "drain of a 64 MiB writer: %.0f MB/s; RSS %.1f -> %.1f MiB (peak %.1f -> %.1f MiB)\n",
    mb, a / 1024, b / 1024, c / 1024, d / 1024 }'
