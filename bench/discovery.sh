#!/usr/bin/env bash
# Prints the cost of candidate discovery over a large fake home: the median and p99 time to build
# and deduplicate the Node.js, npm and adapter lists, and the file-system calls one such build
# makes (strace -c -f over 20 builds, less a run of none, divided by 20).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target bench_discovery >/dev/null
bench=$build/bench/bench_discovery

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" make-home "$work/machine"
"$bench" time "$work/machine" 300

# Calls per syscall name from an strace -c summary.
calls() {
  awk 'NF >= 5 && $NF != "total" && $NF != "syscall" && $1 ~ /^[0-9.]+$/ {
         print $NF, $4 }' "$1"
}
runs=20
strace -c -f -o "$work/none" "$bench" runs "$work/machine" 0
strace -c -f -o "$work/some" "$bench" runs "$work/machine" "$runs"
per_call=$(join -a1 -e0 -o 0,1.2,2.2 <(calls "$work/some" | sort) <(calls "$work/none" | sort) |
  awk -v runs="$runs" '{ d = ($2 - $3) / runs; if (d >= 0.5) printf "%s %.0f\n", $1, d }' | sort -k2,2nr)
total=$(awk '{ t += $2 } END { print t }' <<<"$per_call")
echo "file-system calls per build: $total ($(awk '{ printf "%s%s %s", sep, $1, $2; sep = ", " }' <<<"$per_call"))"
