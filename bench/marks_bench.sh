#!/usr/bin/env bash
# Measures kavexmarks on a bookmarks file of 10000 generated bookmarks, in a
# tmux pane of 80x25 on a private tmux server, with a temporary KAVEXDIR:
#   start:  from starting the program until the pane shows the count and
#           the list's first page
#   /new:   from sending "/new" and Enter until the pane shows the new count
#           (the save of 10001 bookmarks, the reload and the redraw)
#   RSS:    the program's peak resident set (GNU time's %M)
# Each run starts from the same generated file. Printed: every run, then the
# median and min-max of each figure. There is no peer program for a
# bookmark editor, so the figures are ours alone. The times include tmux's
# polling of the pane (every 5 ms) and its own drawing.
#
# Usage: bench/marks_bench.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR holds vis/kavexmarks (default: build); RUNS defaults to 5
set -euo pipefail

build=${1:-build}
runs=${2:-5}
marks=$(realpath "$build/vis/kavexmarks")
[[ -x $marks ]] || { echo "marks_bench: $marks missing; build the project first" >&2; exit 1; }
command -v tmux >/dev/null || { echo "marks_bench: tmux missing" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "marks_bench: GNU time (/usr/bin/time) missing" >&2; exit 1; }

n=10000
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-marks-bench.XXXXXX")
sock=kv-marks-bench-$$
stop_all() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The bookmarks, in the file's own format; every tenth with a comment.
awk -v n="$n" 'BEGIN {
  printf "Kavex bookmark-file version: 8\nNumber of bookmarks: %d\n", n
  for (i = 0; i < n; i++) {
    c = i % 10 == 0 ? sprintf("mirror number %d", i) : ""
    printf "site%05d,ftp%05d.mirrors.example.net,,,,/pub/%d,,I,0,0,-1,-1,-1,1,,%s,,,,S,-1,\n", i, i, i, c
  }
}' >"$work/bookmarks.gen"
cat >"$work/tmux.conf" <<'EOF'
set -g status off
set -g remain-on-exit on
set -g default-terminal tmux-256color
set -g default-shell /bin/sh
EOF

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# wait_for TEXT: polls the pane until it shows TEXT (60 s at most).
wait_for() {
  local end=$(($(now_ms) + 60000))
  until tmux -L "$sock" capture-pane -p -t b | grep -qF -- "$1"; do
    (($(now_ms) < end)) || { echo "marks_bench: \"$1\" did not appear" >&2; exit 1; }
    sleep 0.005
  done
}

one_run() {  # prints "start_ms new_ms rss_kib"
  local home=$work/home
  rm -rf "$home"
  mkdir -p "$home"
  cp "$work/bookmarks.gen" "$home/bookmarks"
  chmod 600 "$home/bookmarks"
  # An exception list: nothing is looked up for this machine's name.
  echo "firewall-exception-list=localdomain" >"$home/firewall"
  rm -f "$work/rss" "$work/done"
  local t0 t1 t2
  t0=$(now_ms)
  tmux -L "$sock" -f "$work/tmux.conf" new-session -d -s b -x 80 -y 25 \
    "cd '$home' && env HOME='$home' KAVEXDIR='$home' /usr/bin/time -f %M -o '$work/rss' '$marks'; touch '$work/done'"
  wait_for "Number of bookmarks: $n"
  wait_for "site00017        ftp00017.mirrors"
  t1=$(now_ms)
  tmux -L "$sock" send-keys -t b -l "/new"
  tmux -L "$sock" send-keys -t b Enter
  wait_for "Number of bookmarks: $((n + 1))"
  t2=$(now_ms)
  tmux -L "$sock" send-keys -t b x
  local end=$(($(now_ms) + 30000))
  until [[ -e $work/done ]]; do
    (($(now_ms) < end)) || { echo "marks_bench: kavexmarks did not end" >&2; exit 1; }
    sleep 0.02
  done
  tmux -L "$sock" kill-server 2>/dev/null || true
  grep -q "^(untitled)," "$home/bookmarks" || { echo "marks_bench: /new was not saved" >&2; exit 1; }
  echo "$((t1 - t0)) $((t2 - t1)) $(tail -n 1 "$work/rss")"
}

# stats VALUES...: "median min max"
stats() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.0f %.0f %.0f\n", m, v[1], v[NR] }'
}

starts=() news=() rsss=()
{
  flock 9
  echo "kavexmarks, $n bookmarks, tmux 80x25, $runs runs"
  printf '%-5s %10s %10s %14s\n' run "start ms" "/new ms" "peak RSS KiB"
  for ((r = 1; r <= runs; r++)); do
    out=$(one_run)
    read -r s w m <<<"$out"
    starts+=("$s") news+=("$w") rsss+=("$m")
    printf '%-5s %10s %10s %14s\n' "$r" "$s" "$w" "$m"
  done
} 9>/tmp/kv-bench.lock

echo
printf '%-14s %24s\n' figure "median (min-max)"
for f in start new rss; do
  case $f in
    start) label="start ms" vals=("${starts[@]}") ;;
    new) label="/new ms" vals=("${news[@]}") ;;
    rss) label="peak RSS KiB" vals=("${rsss[@]}") ;;
  esac
  read -r med lo hi < <(stats "${vals[@]}")
  printf '%-14s %24s\n' "$label" "$med ($lo-$hi)"
done
