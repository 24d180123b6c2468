#!/usr/bin/env bash
# Prints SET_SCENE round trips per second and the median (and p99) round trip through the real BLE
# code over D-Bus to the simulated light: a private dbus-daemon with the light simulator in BlueZ's
# place, one light connected, one request in flight at a time. Two scenes: all outputs off (a
# 68-byte frame, 4 writes) and the largest scene (a 148-byte frame, 8 writes).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
command -v dbus-daemon >/dev/null || { echo "ble.sh: dbus-daemon is not installed (scripts/install-deps)" >&2; exit 1; }
cmake --build "$build" --target bench_ble halvex-light-sim >/dev/null
bench=$build/bench/bench_ble
simulator=$build/tools/light-sim/halvex-light-sim

work=$(mktemp -d)
daemon_pid=
simulator_pid=
# Stops a process started below and waits until it is gone (they are not children of this shell:
# they were started inside a command substitution).
stop() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$simulator_pid"
  stop "$daemon_pid"
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/> <allow send_type="signal"/>
    <allow send_type="method_return"/> <allow send_type="error"/>
    <allow receive_type="method_call"/> <allow receive_type="signal"/>
    <allow receive_type="method_return"/> <allow receive_type="error"/>
  </policy>
</busconfig>
CONF

# Starts "$@" with its output in $work/$name.out and waits until it has written a first line.
start() {
  local name=$1; shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  for _ in $(seq 100); do
    [[ -s $work/$name.out ]] && { echo "$pid"; return; }
    sleep 0.05
  done
  echo "ble.sh: $name did not start:" >&2
  cat "$work/$name.err" >&2
  exit 1
}

daemon_pid=$(start dbus-daemon dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=1)
address=$(head -n1 "$work/dbus-daemon.out")
simulator_pid=$(start simulator "$simulator" --bus "$address")

csv=$(DBUS_SYSTEM_BUS_ADDRESS=$address "$bench" --benchmark_format=csv 2>"$work/bench.err") || {
  cat "$work/bench.err" >&2
  exit 1
}
awk -F, '
  NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i } next }
  {
    printf "SET_SCENE over D-Bus to the simulated light (%d-byte frame): %.0f round trips/s, median %.2f ms, p99 %.2f ms\n",
      $col["frame_bytes"], $col["round_trips_per_s"], $col["p50_us"] / 1000, $col["p99_us"] / 1000
  }' <<<"$csv"
