#!/usr/bin/env bash
# The desktop program's start and idle cost: the time from starting `halvex` until GET
# /api/health answers (median of APP_BENCH_RUNS, default 10, each with a fresh home), the main
# process's CPU use while idle over APP_BENCH_IDLE_SECONDS (default 60), and the memory of the main
# process and of the web view's processes: resident, private and proportional (window-memory.bash).
# HALVEX_PROGRAM measures another build of the program (an earlier one, to compare). Runs on a
# virtual display and a private session bus when there is none.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
runs=${APP_BENCH_RUNS:-10}
idle=${APP_BENCH_IDLE_SECONDS:-60}

if [[ -z ${HALVEX_APP_BENCH_INNER:-} ]]; then
  [[ -n ${HALVEX_PROGRAM:-} ]] || cmake --build "$build" --target halvex >/dev/null
  export HALVEX_APP_BENCH_INNER=1
  exec xvfb-run -a dbus-run-session -- "$0" "$@"
fi

program=${HALVEX_PROGRAM:-$build/desktop/halvex}
# shellcheck source=window-memory.bash
source "$top/bench/window-memory.bash"
work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Starts the program with a fresh home; `elapsed` gets the milliseconds until /api/health
# answered.
elapsed=
start_once() {
  local home=$work/home-$1 began port
  mkdir -p "$home"
  began=$(now_ms)
  HOME=$home HALVEX_HOME=$home/halvex XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
    XDG_CACHE_HOME=$home/cache NO_COLOR=1 "$program" >/dev/null 2>&1 &
  pid=$!
  until [[ -s $home/halvex/runtime.json ]]; do sleep 0.002; done
  port=$(sed -n 's/.*"port": \([0-9]*\).*/\1/p' "$home/halvex/runtime.json")
  until curl -fs "http://127.0.0.1:$port/api/health" >/dev/null; do sleep 0.002; done
  elapsed=$(($(now_ms) - began))
}

stop() {
  kill "$pid"
  wait "$pid" || true
  pid=
}

times=()
for ((i = 1; i <= runs; i++)); do
  start_once "$i"
  times+=("$elapsed")
  if ((i < runs)); then stop; fi
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')

# The last one stays up: idle CPU once the page has loaded, then the memory of each process.
sleep 5
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$idle"
after=$(ticks)
cpu=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.3f", 100 * t / hz / s }')

echo "app: start until /api/health answers: median ${median} ms over ${runs} starts (${times[*]} ms)"
echo "app: idle CPU of the main process over ${idle} s: ${cpu} %"
echo "app: memory: main $(memory_of "$pid")"
for child in $(pgrep -P "$pid" || true); do
  name=$(tr '\0' ' ' <"/proc/$child/cmdline" | awk '{ print $1 }')
  echo "app: memory: ${name##*/} $(memory_of "$child")"
done
