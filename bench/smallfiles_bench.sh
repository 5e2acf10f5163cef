#!/usr/bin/env bash
# Many small files: COUNT files of SIZE bytes of random data (500 of 4 KiB by
# default) in one folder of a vsftpd of our own on loopback (anonymous login),
# fetched over one session by our driver (bench/files_bench) in two ways, one
# download call per file ("each") and the recursive download of the folder
# ("tree"), and by lftp's mirror and curl's URL glob (one connection, reused).
# Every client is timed from outside the same way (start to exit, login
# included) and runs under GNU time for its peak RSS. The rounds go round all
# the clients, each round starting with the next client, so that drift on the
# machine spreads over all of them; the figures are medians of RUNS rounds.
# The first round checks that every client got every file with its bytes.
#
# Usage: bench/smallfiles_bench.sh [BUILD_DIR] [RUNS] [COUNT] [SIZE]
#   BUILD_DIR holds bench/files_bench (default: build); RUNS defaults to 5;
#   COUNT (1 to 999) to 500; SIZE (bytes) to 4096
# Needs root (vsftpd chroots and drops to 'daemon'), vsftpd unpacked by
# scripts/setup.sh (KV_FTPD_DIR, default /opt/kavex-ftpd), curl, lftp, cmp
# and GNU time (/usr/bin/time).
set -euo pipefail

build=${1:-build}
runs=${2:-5}
count=${3:-500}
size=${4:-4096}
driver=$build/bench/files_bench
vsftpd=${KV_FTPD_DIR:-/opt/kavex-ftpd}/usr/sbin/vsftpd
gnutime=/usr/bin/time
[[ -x $driver ]] || { echo "smallfiles_bench: $driver missing; build the project first" >&2; exit 1; }
[[ -x $gnutime ]] || { echo "smallfiles_bench: GNU time missing; run scripts/setup.sh as root" >&2; exit 1; }
((count >= 1 && count <= 999 && size >= 1 && runs >= 1)) || { echo "smallfiles_bench: bad arguments" >&2; exit 2; }
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
need_vsftpd_bench smallfiles_bench curl lftp cmp split

make_bench_tmp smallfiles_bench

serve_small_files "$count" "$size"
last=$(printf %03d "$count")

# shellcheck source=bench/vsftpd.sh
source "$(dirname "$0")/vsftpd.sh"
start_vsftpd smallfiles_bench NO
url=ftp://127.0.0.1:$port

# Each client writes into a fresh $out; where its files land there, for the check.
out=$tmp/out
clients=(ours-each ours-tree lftp curl)
declare -A landed=([ours-each]=$out [ours-tree]=$out/dir [lftp]=$out/dir [curl]=$out)
# run CLIENT: the client's command line, under GNU time (peak RSS into $tmp/rss).
# Configuration files and proxies are kept out of every peer.
run() {
  local t=("$gnutime" -f %M -o "$tmp/rss")
  case $1 in
    ours-each) "${t[@]}" "$driver" 127.0.0.1 "$port" anonymous bench@example.com each dir "$count" "$out" ;;
    ours-tree) "${t[@]}" "$driver" 127.0.0.1 "$port" anonymous bench@example.com tree dir "$out" ;;
    lftp) "${t[@]}" lftp --norc -c "set ftp:ssl-allow no; set net:max-retries 1; open -p $port 127.0.0.1; mirror dir $out/dir" ;;
    curl) no_proxy='*' "${t[@]}" curl -q -sS --noproxy '*' "$url/dir/f[001-$last].bin" -o "$out/f#1.bin" ;;
  esac
}

# Every file, and nothing else, with its bytes.
check() {  # check CLIENT
  local dir=${landed[$1]} f
  [[ $(find "$out" -type f | wc -l) == "$count" ]] || return 1
  for f in "$root"/dir/*.bin; do
    cmp -s "$f" "$dir/${f##*/}" || return 1
  done
}

declare -A rates rss
now() { date +%s%N; }
measure() {  # measure CLIENT ROUND
  rm -rf "$out"
  mkdir "$out"
  local t0 t1
  t0=$(now)
  if ! run "$1" >"$tmp/client.out" 2>&1; then
    echo "smallfiles_bench: $1 failed: $(tail -3 "$tmp/client.out")" >&2
    exit 1
  fi
  t1=$(now)
  if [[ $2 == 1 ]] && ! check "$1"; then
    echo "smallfiles_bench: $1 did not deliver all $count files intact" >&2
    exit 1
  fi
  rates[$1]+="$(awk -v n="$count" -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }') "
  rss[$1]+="$(tail -1 "$tmp/rss") "
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

echo "vsftpd on 127.0.0.1:$port, $count files of $size bytes, median of $runs rounds"
n=${#clients[@]}
for r in $(seq "$runs"); do
  for i in $(seq 0 $((n - 1))); do measure "${clients[$(((r - 1 + i) % n))]}" "$r"; done
  echo "  round $r of $runs done"
done

declare -A med
printf '%-10s %12s %16s %14s\n' client files/s "min-max" "peak RSS KiB"
for c in "${clients[@]}"; do
  med[$c]=$(median "${rates[$c]}")
  printf '%-10s %12s %16s %14s\n' "$c" "${med[$c]}" "$(range "${rates[$c]}")" "$(median "${rss[$c]}")"
done
best=lftp
awk -v a="${med[curl]}" -v b="${med[lftp]}" 'BEGIN { exit !(a > b) }' && best=curl
for c in ours-each ours-tree; do
  awk -v c="$c" -v s="${med[$c]}" -v b="${med[$best]}" -v p="$best" \
    'BEGIN { printf "%s/best peer (%s): %.2fx\n", c, p, s / b }'
done
