#!/usr/bin/env bash
# The window's start and idle cost. Over UI_BENCH_RUNS (default 10) cold starts of `halvex`, each
# with a fresh home, started by WebKitWebDriver through a wrapper that notes the launch time:
# p50 and p90 (nearest rank) of launch → runtime.json written and of launch → first contentful
# paint of the dashboard (the page's paint and navigation timing, read over a W3C session), with
# the medians of the page's own steps. Then plain starts, as a user runs it (no automation), one
# with the program's own compositing choice and one with compositing forced on
# (HALVEX_WEBVIEW_COMPOSITING=on), for comparison: the memory of the main process and of the web
# view's processes once the dashboard is shown (resident, private and proportional,
# window-memory.bash), and the CPU share of each over UI_BENCH_IDLE_SECONDS (default 60) with the
# dashboard shown, steady (state IDLE, for which the default theme has no scene: three dim
# lights) and animating (state WORKING posted to the hook API: three breathing curves); with the
# program's choice also after the window was closed to the tray (the window manager's close
# request, WM_DELETE_WINDOW, which the host answers by hiding the window). Aims: first paint p50
# 700 ms; shown and steady, web 15 % and main 5 % of a core; animating, web 35 %; hidden, main
# 0.2 %; private memory of the main process 40 MB. HALVEX_PROGRAM measures another build of the
# program (an earlier one, to compare). Runs on a virtual display and a private session bus when
# there is none.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
runs=${UI_BENCH_RUNS:-10}
idle=${UI_BENCH_IDLE_SECONDS:-60}

if [[ -z ${HALVEX_UI_BENCH_INNER:-} ]]; then
  [[ -n ${HALVEX_PROGRAM:-} ]] || cmake --build "$build" --target halvex >/dev/null
  export HALVEX_UI_BENCH_INNER=1
  exec xvfb-run -a dbus-run-session -- "$0" "$@"
fi

program=${HALVEX_PROGRAM:-$build/desktop/halvex}
# shellcheck source=window-memory.bash
source "$top/bench/window-memory.bash"
driver_binary=/usr/bin/WebKitWebDriver
work=$(mktemp -d)
driver_pid=
app_pid=
stop_pid() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  stop_pid "$app_pid"
  stop_pid "$driver_pid"
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "ui-startup: $*" >&2
  exit 1
}

# The binary WebKitWebDriver starts: notes the launch time in nanoseconds, then becomes the program.
cat >"$work/launch" <<EOF
#!/bin/sh
date +%s%N >"\$UI_BENCH_LAUNCH_FILE"
exec "$program" "\$@"
EOF
chmod +x "$work/launch"

# A fresh home: every directory the program or the web view writes to lies inside it.
home_env() {
  local home=$1
  echo HOME="$home" HALVEX_HOME="$home/halvex" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" NO_COLOR=1
}

free_port() {
  node -e 'const s = require("node:net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port); s.close(); });'
}

# Prints one field of a JSON text on stdin, by a property path such as value.sessionId.
json_field() {
  node -e 'let v = JSON.parse(require("node:fs").readFileSync(0, "utf8"));
    for (const k of process.argv[1].split(".")) v = v == null ? undefined : v[k];
    console.log(v === undefined || v === null ? "" : typeof v === "object" ? JSON.stringify(v) : v);' "$1"
}

wait_for_file() {
  local file=$1
  for _ in $(seq 6000); do [[ -s $file ]] && return 0; sleep 0.01; done
  return 1
}

wait_gone() {
  local pid=$1
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  return 1
}

# Reads the page's timing once its first contentful paint is recorded; empty before.
timing_script='const paint = performance.getEntriesByName("first-contentful-paint")[0];
if (!paint) return null;
const nav = performance.getEntriesByType("navigation")[0];
return { origin: performance.timeOrigin, fcp: paint.startTime,
         response: nav ? nav.responseEnd : null, dcl: nav ? nav.domContentLoadedEventEnd : null };'

runtime_ms=()
paint_ms=()
nav_ms=()
response_ms=()
dcl_ms=()
for ((i = 1; i <= runs; i++)); do
  home=$work/home-$i
  mkdir -p "$home"
  port=$(free_port)
  # shellcheck disable=SC2046
  env $(home_env "$home") HALVEX_TEST_AUTOMATION=1 UI_BENCH_LAUNCH_FILE="$home/launched" \
    "$driver_binary" --port="$port" >"$work/driver.log" 2>&1 &
  driver_pid=$!
  for _ in $(seq 200); do curl -fs "http://127.0.0.1:$port/status" >/dev/null && break; sleep 0.05; done
  capabilities='{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"'$work/launch'"}}}}'
  session=$(curl -fs --max-time 60 -H 'Content-Type: application/json' -d "$capabilities" \
    "http://127.0.0.1:$port/session" | json_field value.sessionId) || true
  [[ -n $session ]] || fail "no WebDriver session (run $i)"
  wait_for_file "$home/halvex/runtime.json" || fail "no runtime.json (run $i)"
  app_pid=$(json_field pid <"$home/halvex/runtime.json")
  timing=
  for _ in $(seq 400); do
    timing=$(curl -fs --max-time 10 -H 'Content-Type: application/json' \
      -d "$(node -e 'console.log(JSON.stringify({ script: process.argv[1], args: [] }))' "$timing_script")" \
      "http://127.0.0.1:$port/session/$session/execute/sync" | json_field value) || true
    [[ -n $timing ]] && break
    sleep 0.05
  done
  [[ -n $timing ]] || fail "no first contentful paint recorded (run $i)"
  launched=$(cat "$home/launched")
  written=$(stat -c %.9Y "$home/halvex/runtime.json" | tr -d .)
  read -r paint nav response dcl < <(node -e '
    const t = JSON.parse(process.argv[1]);
    const launch = Number(BigInt(process.argv[2]) / 1000n) / 1000;
    const at = (ms) => (ms == null ? "-" : (t.origin + ms - launch).toFixed(0));
    console.log(at(t.fcp), at(0), at(t.response), at(t.dcl));' "$timing" "$launched")
  runtime_ms+=($(((written - launched) / 1000000)))
  paint_ms+=("$paint")
  nav_ms+=("$nav")
  response_ms+=("$response")
  dcl_ms+=("$dcl")
  # Closing the session closes the view, which ends the program.
  curl -fs --max-time 30 -X DELETE "http://127.0.0.1:$port/session/$session" >/dev/null || true
  wait_gone "$app_pid" || stop_pid "$app_pid"
  app_pid=
  stop_pid "$driver_pid"
  wait "$driver_pid" 2>/dev/null || true
  driver_pid=
done

# Nearest-rank percentile of a list of whole numbers.
percentile() {
  local q=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v q="$q" '{ v[NR] = $1 } END { r = int(q * NR + 0.999999); if (r < 1) r = 1; print v[r] }'
}

echo "ui: cold starts: ${runs}, fresh home each, page cache warm"
echo "ui: launch → runtime.json: p50 $(percentile 0.5 "${runtime_ms[@]}") ms, p90 $(percentile 0.9 "${runtime_ms[@]}") ms (${runtime_ms[*]} ms)"
paint50=$(percentile 0.5 "${paint_ms[@]}")
paint90=$(percentile 0.9 "${paint_ms[@]}")
verdict() { if awk -v v="$1" -v aim="$2" 'BEGIN { exit !(v <= aim) }'; then echo met; else echo missed; fi; }
echo "ui: launch → first contentful paint: p50 ${paint50} ms, p90 ${paint90} ms (${paint_ms[*]} ms); aim (p50) 700 ms: $(verdict "$paint50" 700)"
echo "ui:   medians of the steps: navigation start $(percentile 0.5 "${nav_ms[@]}") ms, page received $(percentile 0.5 "${response_ms[@]}") ms, DOMContentLoaded done $(percentile 0.5 "${dcl_ms[@]}") ms"

# The process of the main window and the web view's processes, with a name for each.
processes() {
  echo "main $app_pid"
  local child name
  for child in $(pgrep -P "$app_pid" || true); do
    name=$(tr '\0' ' ' <"/proc/$child/cmdline" | awk '{ print $1 }')
    name=${name##*/}
    case $name in
      WebKitWebProcess) echo "web $child" ;;
      WebKitNetworkProcess) echo "network $child" ;;
    esac
  done
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
# The CPU time of each thread of the main process: "tid name ticks" (the main thread named so).
thread_ticks() {
  local task
  for task in /proc/"$app_pid"/task/*; do
    awk -v tid="${task##*/}" -v pid="$app_pid" '{
      sub(/^[^(]*\(/, ""); name = substr($0, 1, index($0, ") ") - 1); sub(/^.*\) /, "")
      if (tid == pid) name = "main thread"; gsub(/ /, "_", name)
      print tid, name, $12 + $13 }' "$task/stat" 2>/dev/null || true
  done | sort
}
# CPU share in percent of one core of each process over the idle time.
cpu_share() {
  local label=$1 name pid total=0
  declare -A before
  while read -r name pid; do before[$name]="$pid $(ticks "$pid")"; done < <(processes)
  thread_ticks >"$work/threads-before"
  sleep "$idle"
  thread_ticks >"$work/threads-after"
  local line=
  for name in main web network; do
    [[ -n ${before[$name]:-} ]] || continue
    read -r pid start <<<"${before[$name]}"
    local used=$(($(ticks "$pid") - start))
    total=$((total + used))
    line+=" $name $(awk -v t="$used" -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * t / hz / s }') %,"
  done
  main_share=$(awk -v t="$(($(ticks "$app_pid") - ${before[main]#* }))" -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.3f", 100 * t / hz / s }')
  web_share=
  if [[ -n ${before[web]:-} ]]; then
    read -r pid start <<<"${before[web]}"
    web_share=$(awk -v t="$(($(ticks "$pid") - start))" -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * t / hz / s }')
  fi
  echo "ui: CPU over ${idle} s, ${label}:${line} all $(awk -v t="$total" -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * t / hz / s }') %"
  # Where the main process's time went, by thread name (the runtime's workers share one name).
  local threads
  threads=$(join "$work/threads-before" "$work/threads-after" |
    awk -v hz="$hz" -v s="$idle" '{ used[$2] += $5 - $3 } END {
      for (n in used) if (used[n] > 0) printf "%s %.2f %%\n", n, 100 * used[n] / hz / s }' |
    sort -k2 -n -r | head -5 | paste -sd, - | sed 's/,/, /g')
  echo "ui:   main process by thread: ${threads:-none above one clock tick}"
}

# The main window: the 1000×600 top-level window named Halvex (the tray icon's window carries the
# name too); sends it what a window manager sends when its close button is pressed.
close_main_window() {
  local window
  window=$(xwininfo -root -tree | awk '/"Halvex": \("halvex" "Halvex"\)/ && / 1000x600\+/ { print $1; exit }')
  [[ -n $window ]] || fail "no main window on the display"
  python3 - "$window" <<'PY'
# Sends the window what a window manager sends when its close button is pressed.
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
event = Event()
event.xclient.type = CLIENT_MESSAGE
event.xclient.window = int(sys.argv[1], 16)
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x11.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
  for _ in $(seq 100); do
    xwininfo -id "$window" | grep -q 'IsUnMapped' && break
    sleep 0.05
  done
  xwininfo -id "$window" | grep -q 'IsUnMapped' || fail "the window stayed on the display after the close request"
}

# Posts a state to the hook API as an agent's hook does.
post_state() {
  local runtime=$1 state=$2 port token
  port=$(json_field transport.port <"$runtime")
  token=$(json_field authToken <"$runtime")
  curl -fs --max-time 10 -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"source":"codex","event":"state_change","state":"'"$state"'"}' \
    "http://127.0.0.1:$port/hook" >/dev/null || fail "the hook API refused state $state"
}

for mode in auto on; do
  case $mode in
    auto) label="compositing as the program chooses" ;;
    on) label="compositing forced on" ;;
  esac
  home=$work/home-$mode
  mkdir -p "$home"
  # shellcheck disable=SC2046
  env $(home_env "$home") HALVEX_WEBVIEW_COMPOSITING=$mode "$program" >/dev/null 2>&1 &
  app_pid=$!
  wait_for_file "$home/halvex/runtime.json" || fail "no runtime.json (plain start, $mode)"
  sleep 5
  echo "ui: ${label}: $(grep -ho '网页视图的加速合成.*' "$home"/halvex/logs/desktop/* 2>/dev/null | head -1)"
  while read -r name pid; do
    echo "ui: memory, dashboard shown, ${label}: $name $(memory_of "$pid")"
  done < <(processes)
  main_private=$(private_mb_of "$app_pid")

  cpu_share "dashboard shown, steady (IDLE), ${label}"
  steady_main=$main_share steady_web=$web_share
  post_state "$home/halvex/runtime.json" WORKING
  sleep 2
  cpu_share "dashboard shown, animating (WORKING), ${label}"
  animating_web=$web_share
  if [[ $mode == auto ]]; then
    echo "ui: aims, ${label}: steady web ${steady_web} % ≤ 15 %: $(verdict "${steady_web:-0}" 15), steady main ${steady_main} % ≤ 5 %: $(verdict "$steady_main" 5), animating web ${animating_web} % ≤ 35 %: $(verdict "${animating_web:-0}" 35), main private ${main_private} MB ≤ 40 MB: $(verdict "$main_private" 40)"
    close_main_window
    sleep 5
    cpu_share "window hidden (WORKING), ${label}"
    echo "ui: idle CPU of the main process with the window hidden: ${main_share} %; aim 0.2 %: $(verdict "$main_share" 0.2)"
  fi
  stop_pid "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
done
