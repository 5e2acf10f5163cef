#!/usr/bin/env bash
# Compares lineecho with a fork-per-connection peer doing the same job
# (socat forking a tr per connection), on loopback, in one run:
#   connections per second: connect, one line, read the reply, close
#   lines per second:       one line at a time over one connection
#
# Usage: bench/lineecho_bench.sh [BUILD_DIR] [SECONDS_PER_FIGURE]
#   BUILD_DIR holds socketio/lineecho and bench/echo_client (default: build)
#   SECONDS_PER_FIGURE defaults to 3
set -euo pipefail

build=${1:-build}
secs=${2:-3}
lineecho=$build/socketio/lineecho
client=$build/bench/echo_client
for f in "$lineecho" "$client"; do
  [[ -x $f ]] || { echo "lineecho_bench: $f missing; build the project first" >&2; exit 1; }
done
for c in socat stdbuf tr; do
  command -v "$c" >/dev/null || { echo "lineecho_bench: $c not installed" >&2; exit 1; }
done

# Each server runs as the leader of its own process group, so stopping it
# also stops the children it forked.
groups=()
stop_all() {
  for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT

start_server() {  # start_server PORT COMMAND...; prints nothing, records the group
  setsid "${@:2}" >/dev/null 2>&1 &
  groups+=("$!")
  "$client" ready "$1" 15
}

# measure NAME PORT: sets the global result figures for one server
measure() {
  conns=$("$client" conns "$2" "$secs")
  lines=$("$client" lines "$2" "$secs")
  printf '%-10s %16s %12s\n' "$1" "$conns" "$lines"
}

le_port=$("$client" port)
start_server "$le_port" "$lineecho" "$le_port"
so_port=$("$client" port)
# tr writes through a pipe, where it would hold its output back without -o0.
start_server "$so_port" socat "TCP-LISTEN:$so_port,fork,reuseaddr,backlog=3" EXEC:'stdbuf -o0 tr a-z A-Z'

echo "loopback, $secs s per figure"
printf '%-10s %16s %12s\n' server connections/s lines/s
measure lineecho "$le_port"
le_conns=$conns le_lines=$lines
measure socat "$so_port"
so_conns=$conns so_lines=$lines
awk -v a="$le_conns" -v b="$so_conns" -v c="$le_lines" -v d="$so_lines" \
  'BEGIN { printf "lineecho/socat: connections %.2fx, lines %.2fx\n", a / b, c / d }'
