#!/usr/bin/env bash
# An agent's POST /hook while clients without the token flood the hook-server harness
# (bench/hook_flood.cpp): the agent's latencies, how many of its posts were answered within 1 s and
# 2 s, what the flood got, the harness's CPU time and the system's listen-queue overflows. Each
# attack runs against a harness of its own.
# Settings:
#   HOOK_FLOOD_ATTACKS   the attacks, in turn (default "pipeline churn"): pipeline (pipelined GETs
#                        read as fast as the answers come), churn (connect, GET, read, close),
#                        churn-reset (the same, closing with a reset), burst (bursts of connection
#                        attempts every 100 ms)
#   HOOK_FLOOD_SECONDS   per attack (default 20)
#   HOOK_FLOOD_CLIENTS   the attack's connections (default 700 for pipeline, 400 for the others)
#   HOOK_FLOOD_CHUNK     bytes per pipelined write (default 65536)
#   HOOK_FLOOD_IDLE      connections beside the attack that send nothing (default 0)
#   HOOK_FLOOD_HARNESS   another harness binary to measure, for comparing builds
#   HOOK_FLOOD_HARNESS_CPUS, HOOK_FLOOD_CLIENT_CPUS
#                        CPU lists (as taskset takes them) to hold the harness and the flood to
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
attacks=${HOOK_FLOOD_ATTACKS:-pipeline churn}
seconds=${HOOK_FLOOD_SECONDS:-20}
chunk=${HOOK_FLOOD_CHUNK:-65536}
idle=${HOOK_FLOOD_IDLE:-0}
harness_cpus=${HOOK_FLOOD_HARNESS_CPUS:-}
client_cpus=${HOOK_FLOOD_CLIENT_CPUS:-}
token=bench-token-0123456789abcdefghijklmnopqrstuvwxyzAB

cmake --build "$build" --target hook-harness hook-flood >/dev/null
harness=${HOOK_FLOOD_HARNESS:-$build/tools/hook-harness/hook-harness}
# shellcheck source=bench/harness.bash
source "$top/bench/harness.bash"

work=$(mktemp -d)
harness_pid=
stop_harness() {
  [[ -n $harness_pid ]] && kill "$harness_pid" 2>/dev/null && wait "$harness_pid" 2>/dev/null
  harness_pid=
}
cleanup() {
  stop_harness
  rm -rf "$work"
}
trap cleanup EXIT

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# measure ATTACK: one harness, one flood, the figures.
measure() {
  local attack=$1 clients described
  if [[ $attack == pipeline ]]; then clients=${HOOK_FLOOD_CLIENTS:-700}; else clients=${HOOK_FLOOD_CLIENTS:-400}; fi
  case $attack in
    pipeline) described="pipelined GETs: $clients clients, $chunk bytes a write" ;;
    churn) described="connect, GET, read, close: $clients connections in flight" ;;
    churn-reset) described="connect, GET, read, close with a reset: $clients connections in flight" ;;
    burst) described="bursts of $clients connection attempts every 100 ms" ;;
    *) echo "hook_flood.sh: unknown attack '$attack'" >&2; exit 2 ;;
  esac
  ((idle == 0)) || described+=", and $idle idle connections"
  [[ -z $harness_cpus ]] || described+="; harness on CPUs $harness_cpus"
  [[ -z $client_cpus ]] || described+=", flood on CPUs $client_cpus"

  rm -rf "$work/$attack" && mkdir -p "$work/$attack"
  start_harness "$harness" 26500 "$token" "$work/$attack"
  [[ -z $harness_cpus ]] || taskset -a -p -c "$harness_cpus" "$harness_pid" >/dev/null
  local pin=()
  [[ -z $client_cpus ]] || pin=(taskset -c "$client_cpus")

  local ticks_before ticks_after started ended
  ticks_before=$(cpu_ticks "$harness_pid")
  started=$(date +%s.%N)
  "${pin[@]}" "$build/bench/hook-flood" --port "$hook_port" --token "$token" --seconds "$seconds" \
    --attack "$attack" --flooders "$clients" --chunk "$chunk" --idle "$idle" >"$work/$attack/flood.out"
  ended=$(date +%s.%N)
  ticks_after=$(cpu_ticks "$harness_pid")
  stop_harness

  echo "hook server under a flood of $described; ${seconds}s, $(nproc) cores"
  cat "$work/$attack/flood.out"
  awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v a="$started" -v b="$ended" \
    'BEGIN { printf "harness CPU: %.1f cores on average\n", t / hz / (b - a) }'
}

for attack in $attacks; do measure "$attack"; done
