# Sourced by the hook benchmarks: starts the hook-server harness in the background and waits for
# its first line.
#   start_harness HARNESS PORT TOKEN WORK
# Sets harness_pid, and hook_port to the port it bound (the first free one from PORT on). Its
# data home and output go under WORK. Exits when it does not start.
start_harness() {
  local harness=$1 port=$2 token=$3 work=$4 line
  mkdir -p "$work/home"
  "$harness" --port "$port" --token "$token" --home "$work/home" >"$work/harness.out" 2>"$work/harness.err" &
  harness_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/harness.out ]] && break
    sleep 0.1
  done
  line=$(head -n1 "$work/harness.out")
  [[ $line == "listening on 127.0.0.1:"* ]] || {
    echo "$(basename "$0"): the harness did not start: $line" >&2
    cat "$work/harness.err" >&2
    exit 1
  }
  hook_port=${line##*:}
}
