#!/usr/bin/env bash
# Compares lineecho with bench/echo_peer, a fork-per-connection server doing
# the same job with plain blocking read() and write(), on loopback, in one run:
#   connections per second: connect, one line, read the reply, close
#   lines per second:       one line at a time over one connection
# Both servers run side by side; each round measures both figures of both,
# the round's first server taking turns, so that drift on the machine spreads
# over both. Printed: every round, then per figure the median and min-max, and
# lineecho's figures over the peer's: the ratio of the medians, and the median
# and min-max of the rounds' ratios.
#
# Usage: bench/lineecho_bench.sh [BUILD_DIR] [SECONDS_PER_FIGURE] [ROUNDS]
#   BUILD_DIR holds socketio/lineecho, bench/echo_peer and bench/echo_client
#   (default: build); SECONDS_PER_FIGURE defaults to 3, ROUNDS to 5
set -euo pipefail

build=${1:-build}
secs=${2:-3}
rounds=${3:-5}
lineecho=$build/socketio/lineecho
peer=$build/bench/echo_peer
client=$build/bench/echo_client
for f in "$lineecho" "$peer" "$client"; do
  [[ -x $f ]] || { echo "lineecho_bench: $f missing; build the project first" >&2; exit 1; }
done

# Each server runs as the leader of its own process group, so stopping it
# also stops the children it forked.
groups=()
stop_all() {
  for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

start_server() {  # start_server PORT COMMAND...; prints nothing, records the group
  setsid "${@:2}" >/dev/null 2>&1 &
  groups+=("$!")
  "$client" ready "$1" 15
}

names=(lineecho peer)
declare -A port conns lines
port[lineecho]=$("$client" port)
start_server "${port[lineecho]}" "$lineecho" "${port[lineecho]}"
port[peer]=$("$client" port)
start_server "${port[peer]}" "$peer" "${port[peer]}"

echo "loopback, $secs s per figure, $rounds rounds"
printf '%-6s %-10s %14s %10s\n' round server connections/s lines/s
for ((r = 1; r <= rounds; r++)); do
  order=("${names[@]}")
  ((r % 2)) || order=("${names[1]}" "${names[0]}")
  for s in "${order[@]}"; do
    c=$("$client" conns "${port[$s]}" "$secs")
    l=$("$client" lines "${port[$s]}" "$secs")
    conns[$s]+="$c "
    lines[$s]+="$l "
    printf '%-6s %-10s %14s %10s\n' "$r" "$s" "$c" "$l"
  done
done

# stats VALUES...: "median min max"
stats() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.0f %.0f %.0f\n", m, v[1], v[NR] }'
}
echo
printf '%-10s %26s %26s\n' server "connections/s median (min-max)" "lines/s median (min-max)"
declare -A med_c med_l
for s in "${names[@]}"; do
  # shellcheck disable=SC2086
  read -r mc lo_c hi_c < <(stats ${conns[$s]})
  # shellcheck disable=SC2086
  read -r ml lo_l hi_l < <(stats ${lines[$s]})
  med_c[$s]=$mc med_l[$s]=$ml
  printf '%-10s %26s %26s\n' "$s" "$mc ($lo_c-$hi_c)" "$ml ($lo_l-$hi_l)"
done
# ratios NAME FIGURES_OF_LINEECHO FIGURES_OF_PEER: the ratio of the medians, and
# the median and min-max of the rounds' own ratios
ratios() {
  local -a a b q
  read -ra a <<<"$2"
  read -ra b <<<"$3"
  for i in "${!a[@]}"; do q+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { printf "%.4f", x / y }')"); done
  printf '%s\n' "${q[@]}" | sort -n | awk -v name="$1" -v ma="$4" -v mb="$5" '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "lineecho/peer %-12s %.2fx of the medians; per round %.2fx (%.2f-%.2f)\n", name, ma / mb, m, v[1], v[NR] }'
}
echo
ratios connections "${conns[lineecho]}" "${conns[peer]}" "${med_c[lineecho]}" "${med_c[peer]}"
ratios lines "${lines[lineecho]}" "${lines[peer]}" "${med_l[lineecho]}" "${med_l[peer]}"
