#!/usr/bin/env bash
# Prints the integrations screen's status figures: the wall time of one get_integration_status
# path against five concurrent ones (one shared forced resolution, five adapter `detect` runs)
# with the machine's node and npm and the fake adapter in a private npm prefix, and the child
# processes one round of each starts (counted with strace, less a run of no round).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
cmake --build "$build" --target bench_integrations >/dev/null
bench=$build/bench/bench_integrations
support=$top/desktop/tests/support

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" "$work" "$support" 1 10
"$bench" "$work" "$support" 5 10

children() {
  strace -f -qq -e trace=execve -e signal=none -o "$work/trace" "$bench" "$work" "$support" "$@" \
    >/dev/null
  grep -c '= 0$' "$work/trace"
}
none=$(children 1 0)
one=$(children 1 1)
five=$(children 5 1)
echo "child processes: one call $((one - none)), five concurrent calls $((five - none))"
