#!/usr/bin/env bash
# Prints the toolchain service's figures: unforced status calls per second from 1 and from 8
# tasks, and the file-metadata calls one such call makes (strace -c -f over 2000 calls, less a
# run of none, divided by 2000); the wall time of a forced resolution with the machine's node and
# npm and a fake adapter, whole and per child run (children counted with strace); and the
# resolutions that 100 concurrent forced calls cost.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target bench_toolchain >/dev/null
bench=$build/bench/bench_toolchain

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" unforced "$work" 200000 1
"$bench" unforced "$work" 200000 8

# Calls of the stat family from an strace -c summary.
stats() {
  awk 'NF >= 5 && $NF ~ /^(stat|lstat|fstat|newfstatat|statx|fstatat64)$/ { n += $4 }
       END { print n + 0 }' "$1"
}
calls=2000
strace -c -f -o "$work/none" "$bench" quiet "$work" 0
strace -c -f -o "$work/some" "$bench" quiet "$work" "$calls"
awk -v a="$(stats "$work/some")" -v b="$(stats "$work/none")" -v n="$calls" \
  'BEGIN { printf "file-metadata calls per unforced call: %.2f\n", (a - b) / n }'

# Children of one forced resolution (the start-up resolution and one forced call, less the start-up
# one alone), then the wall time of forced resolutions.
strace -f -qq -e trace=execve -e signal=none -o "$work/one" "$bench" forced "$work" 0 >/dev/null
strace -f -qq -e trace=execve -e signal=none -o "$work/two" "$bench" forced "$work" 1 >/dev/null
children=$(( $(grep -c '= 0$' "$work/two") - $(grep -c '= 0$' "$work/one") ))
read -r median slowest summary < <("$bench" forced "$work" 10)
awk -v m="$median" -v s="$slowest" -v c="$children" -v what="$summary" 'BEGIN {
  printf "forced resolution (%s): median %.1f ms, slowest %.1f ms over 10; %d child runs, %.1f ms per child run\n",
    what, m, s, c, m / c }'

"$bench" burst "$work" 100
