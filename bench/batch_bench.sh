#!/usr/bin/env bash
# The batch processor on many small jobs: COUNT queued downloads of SIZE bytes
# (500 of 4 KiB by default) from one vsftpd of our own on loopback (anonymous
# login), run by `kavexbatch -D`, against the same files fetched by lftp's
# mirror from the same server. kavexbatch is timed from its start until the
# spool directory is empty (its work); the rest of its run (the final 3-second
# pause, the empty pass and the 1-second exit wait) is reported apart. lftp
# is timed from start to exit. Both run under GNU time for their peak RSS.
# The entries are written with kvspool before each run and not timed. The
# rounds alternate which client goes first; the figures are medians of RUNS
# rounds, and the first round checks every file's bytes.
#
# Usage: bench/batch_bench.sh [BUILD_DIR] [RUNS] [COUNT] [SIZE]
#   BUILD_DIR holds sh_util/kavexbatch and sh_util/kvspool (default: build);
#   RUNS defaults to 3; COUNT (1 to 999) to 500; SIZE (bytes) to 4096
# Needs root (vsftpd chroots and drops to 'daemon'), vsftpd unpacked by
# scripts/setup.sh (KV_FTPD_DIR, default /opt/kavex-ftpd), lftp, cmp, split
# and GNU time (/usr/bin/time). Measuring holds /tmp/kv-bench.lock.
set -euo pipefail

build=${1:-build}
runs=${2:-3}
count=${3:-500}
size=${4:-4096}
batch=$(realpath "$build/sh_util/kavexbatch" 2>/dev/null || true)
spooler=$(realpath "$build/sh_util/kvspool" 2>/dev/null || true)
vsftpd=${KV_FTPD_DIR:-/opt/kavex-ftpd}/usr/sbin/vsftpd
gnutime=/usr/bin/time
[[ -x $batch && -x $spooler ]] || { echo "batch_bench: kavexbatch or kvspool missing in $build; build the project first" >&2; exit 1; }
[[ -x $gnutime ]] || { echo "batch_bench: GNU time missing; run scripts/setup.sh as root" >&2; exit 1; }
((count >= 1 && count <= 999 && size >= 1 && runs >= 1)) || { echo "batch_bench: bad arguments" >&2; exit 2; }
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
need_vsftpd_bench batch_bench lftp cmp split flock

make_bench_tmp batch_bench

serve_small_files "$count" "$size"

# shellcheck source=bench/vsftpd.sh
source "$(dirname "$0")/vsftpd.sh"
start_vsftpd batch_bench NO

# The batch's program directory: a firewall file with an exception list, so
# that start-up writes no default file and looks nothing up.
kd=$tmp/kd
out=$tmp/out
export KAVEXDIR=$kd TZ=UTC0
queue() {
  rm -rf "$kd"
  mkdir -m 700 "$kd"
  echo "firewall-exception-list=127.0.0.1,localhost,localdomain" >"$kd/firewall"
  local f
  for f in "$root"/dir/*.bin; do
    "$spooler" -o get -h 127.0.0.1 -P "$port" -d /dir -r "${f##*/}" -l "${f##*/}" -D "$out" -m 1 >/dev/null
  done
}

check() {  # check DIR: every file, and nothing else, with its bytes
  local f
  [[ $(find "$out" -type f | wc -l) == "$count" ]] || return 1
  for f in "$root"/dir/*.bin; do cmp -s "$f" "$1/${f##*/}" || return 1; done
}

now() { date +%s%N; }
declare -A rates rss
tails=
# Polls the spool directory without starting a process per look.
spool_empty() {
  local e=("$kd"/spool/*)
  [[ ! -e ${e[0]} ]]
}
measure_ours() {  # measure_ours ROUND
  queue
  local t0 t1 t2 pid
  t0=$(now)
  "$gnutime" -f %M -o "$tmp/rss" "$batch" -D >"$tmp/client.out" 2>&1 &
  pid=$!
  until spool_empty; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  t1=$(now)
  wait "$pid" || { echo "batch_bench: kavexbatch failed: $(tail -3 "$tmp/client.out")" >&2; exit 1; }
  t2=$(now)
  spool_empty || { echo "batch_bench: kavexbatch left entries: $(ls "$kd/spool" | head -3)" >&2; exit 1; }
  if [[ $1 == 1 ]] && ! check "$out"; then
    echo "batch_bench: kavexbatch did not deliver all $count files intact" >&2
    exit 1
  fi
  rates[ours]+="$(awk -v n="$count" -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }') "
  tails+="$(awk -v ns=$((t2 - t1)) 'BEGIN { printf "%.2f", ns / 1e9 }') "
  rss[ours]+="$(tail -1 "$tmp/rss") "
}
measure_lftp() {  # measure_lftp ROUND
  local t0 t1
  t0=$(now)
  "$gnutime" -f %M -o "$tmp/rss" lftp --norc -c \
    "set ftp:ssl-allow no; set net:max-retries 1; open -p $port 127.0.0.1; mirror dir $out/dir" \
    >"$tmp/client.out" 2>&1 || { echo "batch_bench: lftp failed: $(tail -3 "$tmp/client.out")" >&2; exit 1; }
  t1=$(now)
  if [[ $1 == 1 ]] && ! check "$out/dir"; then
    echo "batch_bench: lftp did not deliver all $count files intact" >&2
    exit 1
  fi
  rates[lftp]+="$(awk -v n="$count" -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }') "
  rss[lftp]+="$(tail -1 "$tmp/rss") "
}
measure() {  # measure CLIENT ROUND
  rm -rf "$out"
  mkdir "$out"
  "measure_$1" "$2"
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

exec 9>/tmp/kv-bench.lock
flock 9
echo "vsftpd on 127.0.0.1:$port, $count files of $size bytes, median of $runs rounds"
for r in $(seq "$runs"); do
  if ((r % 2)); then measure ours "$r"; measure lftp "$r"; else measure lftp "$r"; measure ours "$r"; fi
  echo "  round $r of $runs done"
done
flock -u 9

printf '%-12s %10s %16s %14s\n' client files/s "min-max" "peak RSS KiB"
for c in ours lftp; do
  printf '%-12s %10s %16s %14s\n' "$([[ $c == ours ]] && echo kavexbatch || echo lftp-mirror)" \
    "$(median "${rates[$c]}")" "$(range "${rates[$c]}")" "$(median "${rss[$c]}")"
done
echo "kavexbatch after the spool was empty (final pause, empty pass, exit wait): $(median "$tails") s"
awk -v s="$(median "${rates[ours]}")" -v b="$(median "${rates[lftp]}")" \
  'BEGIN { printf "kavexbatch/lftp: %.2fx\n", s / b }'
