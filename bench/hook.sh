#!/usr/bin/env bash
# Throughput and latency of POST /hook with a valid token on loopback, measured with wrk against the
# hook-server harness, next to nginx answering a fixed JSON body with the same wrk settings:
#   (a) the same event repeated (the business state does not change after the first),
#   (b) alternating states (nearly every request changes the state and queues a scene),
# plus the harness's resident memory before and after one million more requests.
# Settings: HOOK_BENCH_SECONDS (default 10) per run, HOOK_BENCH_REQUESTS (default 1000000),
# HOOK_BENCH_HARNESS (another harness binary to measure, for comparing builds).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD:-$top/build/default}
seconds=${HOOK_BENCH_SECONDS:-10}
requests=${HOOK_BENCH_REQUESTS:-1000000}
threads=2
connections=32
token=bench-token-0123456789abcdefghijklmnopqrstuvwxyzAB

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "hook.sh: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
cmake --build "$build" --target hook-harness >/dev/null
harness=${HOOK_BENCH_HARNESS:-$build/tools/hook-harness/hook-harness}
# shellcheck source=bench/harness.bash
source "$top/bench/harness.bash"

work=$(mktemp -d)
harness_pid=
nginx_pid=
cleanup() {
  [[ -n $harness_pid ]] && kill "$harness_pid" 2>/dev/null && wait "$harness_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Whether something answers on 127.0.0.1:$1.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Runs wrk and prints "rps p50 p99" (latencies as wrk prints them).
run_wrk() {
  local url=$1 script=$2; shift 2
  local out=$work/wrk.out
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -s "$script" "$url" -- "$@" >"$out"
  if grep -q 'Non-2xx' "$out"; then
    echo "hook.sh: wrk saw answers other than 2xx:" >&2
    cat "$out" >&2
    exit 1
  fi
  awk '/Requests\/sec:/ { rps = $2 } $1 == "50%" { p50 = $2 } $1 == "99%" { p99 = $2 }
       END { printf "%s %s %s\n", rps, p50, p99 }' "$out"
}

# --- the hook-server harness (no light attached: scenes fail at once and are logged) ---
start_harness "$harness" 26300 "$token" "$work"
hook_url=http://127.0.0.1:$hook_port/hook
rss_start=$(rss_kib "$harness_pid")

read -r ours_same_rps ours_same_p50 ours_same_p99 < <(run_wrk "$hook_url" "$top/bench/hook.lua" "$token")
read -r ours_alt_rps ours_alt_p50 ours_alt_p99 < <(run_wrk "$hook_url" "$top/bench/hook_alternating.lua" "$token")

# Memory: after the runs above, at least one million more requests (in runs of the same settings).
rss_before=$(rss_kib "$harness_pid")
million_requests=0
while ((million_requests < requests)); do
  wrk -t"$threads" -c"$connections" -d"${seconds}s" -s "$top/bench/hook.lua" "$hook_url" -- "$token" >"$work/million.out"
  million_requests=$((million_requests + $(awk '/requests in/ { print $1 }' "$work/million.out")))
done
rss_after=$(rss_kib "$harness_pid")

kill "$harness_pid"
wait "$harness_pid" 2>/dev/null || true
harness_pid=

# --- nginx with 2 workers answering a fixed 200 JSON body ---
nginx_port=26400
while port_in_use "$nginx_port"; do nginx_port=$((nginx_port + 1)); done
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      return 200 '{"ok":true,"applied":false,"detail":"state=WORKING applied=false"}';
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/stderr" &
nginx_pid=$!
for _ in $(seq 100); do
  port_in_use "$nginx_port" && break
  sleep 0.1
done
nginx_url=http://127.0.0.1:$nginx_port/hook
read -r nginx_same_rps nginx_same_p50 nginx_same_p99 < <(run_wrk "$nginx_url" "$top/bench/hook.lua" "$token")
read -r nginx_alt_rps nginx_alt_p50 nginx_alt_p99 < <(run_wrk "$nginx_url" "$top/bench/hook_alternating.lua" "$token")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "POST /hook on loopback, wrk $threads threads, $connections connections, ${seconds}s per run, $(nproc) cores"
printf '%-28s %12s %10s %10s %16s\n' run requests/s p50 p99 "ratio to nginx"
printf '%-28s %12s %10s %10s %16s\n' "(a) same event" "$ours_same_rps" "$ours_same_p50" "$ours_same_p99" \
  "$(ratio "$ours_same_rps" "$nginx_same_rps")"
printf '%-28s %12s %10s %10s %16s\n' "(b) alternating states" "$ours_alt_rps" "$ours_alt_p50" "$ours_alt_p99" \
  "$(ratio "$ours_alt_rps" "$nginx_alt_rps")"
printf '%-28s %12s %10s %10s\n' "nginx, same body as (a)" "$nginx_same_rps" "$nginx_same_p50" "$nginx_same_p99"
printf '%-28s %12s %10s %10s\n' "nginx, same bodies as (b)" "$nginx_alt_rps" "$nginx_alt_p50" "$nginx_alt_p99"
echo "harness resident memory: ${rss_start} KiB at start, ${rss_before} KiB after the runs above," \
  "${rss_after} KiB after ${million_requests} more requests"
