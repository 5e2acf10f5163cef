#!/usr/bin/env bash
# Transfer speed of the library against curl, wget and lftp, on loopback, in
# one run: a 1 GiB file of random data from a vsftpd of our own (anonymous
# login), downloaded to /dev/null and to a file, and uploaded. Our driver
# (bench/ftp_bench) runs with the programs' buffer (4096 bytes) and with a
# large one. Every figure is the median of RUNS runs, in MB/s (10^6 bytes),
# timed from outside the same way for every client (start to exit, login
# included); the runs go round all the clients in turn so that drift on the
# machine spreads over all of them.
#
# Usage: bench/transfer_bench.sh [BUILD_DIR] [RUNS] [LARGE_BUFFER] [SIZE]
#   BUILD_DIR holds bench/ftp_bench (default: build)
#   RUNS defaults to 5 (loopback figures vary by tens of per cent here); LARGE_BUFFER to 1048576 (the library's largest);
#   SIZE, as head -c takes it, to 1G (smaller only to try the script out)
# Needs root (vsftpd chroots and drops to 'daemon'), vsftpd unpacked by
# scripts/setup.sh (KV_FTPD_DIR, default /opt/kavex-ftpd), curl, wget, lftp,
# and about 3 GiB free in TMPDIR.
set -euo pipefail

build=${1:-build}
runs=${2:-5}
large=${3:-1048576}
bytes=${4:-1G}
driver=$build/bench/ftp_bench
vsftpd=${KV_FTPD_DIR:-/opt/kavex-ftpd}/usr/sbin/vsftpd
[[ -x $driver ]] || { echo "transfer_bench: $driver missing; build the project first" >&2; exit 1; }
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
need_vsftpd_bench transfer_bench curl wget lftp cmp

make_bench_tmp transfer_bench

# The served root belongs to root, so the anonymous user ('daemon') cannot
# write it, as vsftpd demands of an anonymous chroot; uploads go to up/.
root=$tmp/root
mkdir -p "$root/up" "$tmp/empty" "$tmp/out"
chmod 755 "$tmp" "$root" "$tmp/empty"
chown daemon: "$root/up"
echo "creating $bytes of random data in $tmp ..."
head -c "$bytes" /dev/urandom >"$root/big.bin"
chmod 644 "$root/big.bin"
size=$(stat -c %s "$root/big.bin")

# shellcheck source=bench/vsftpd.sh
source "$(dirname "$0")/vsftpd.sh"
start_vsftpd transfer_bench YES
url=ftp://127.0.0.1:$port

# The clients, each given a target ("null" or a file) or, for put, the source.
# Configuration files and proxies are kept out of every peer.
ours() {  # ours BUFSIZE get|put TARGET
  "$driver" 127.0.0.1 "$port" anonymous bench@example.com \
    "$([[ $2 == put ]] && echo up/upload.bin || echo big.bin)" "$3" "$1" "$2" >/dev/null
}
peer_curl() {  # peer_curl get|put TARGET
  if [[ $1 == get ]]; then
    curl -q -sS --noproxy '*' -o "$2" "$url/big.bin"
  else
    curl -q -sS --noproxy '*' -T "$2" "$url/up/upload.bin"
  fi
}
peer_wget() { no_proxy='*' wget --no-config -q -O "$2" "$url/big.bin"; }
peer_lftp() {
  local cmd="get big.bin -o $2"
  [[ $1 == put ]] && cmd="put $2 -o up/upload.bin"
  lftp --norc -c "set ftp:ssl-allow no; set net:max-retries 1; set xfer:clobber on; open -p $port 127.0.0.1; $cmd"
}

# case NAME: the command line of one measured case (name: client-direction-target)
declare -A cmd
cases=()
add() { cases+=("$1"); cmd[$1]=$2; }
for t in null file; do
  add "ours-4096-get-$t" "ours 4096 get \$target"
  add "ours-$large-get-$t" "ours $large get \$target"
  add "curl-get-$t" "peer_curl get \$target"
  add "wget-get-$t" "peer_wget get \$target"
  add "lftp-get-$t" "peer_lftp get \$target"
done
add "ours-4096-put" "ours 4096 put $root/big.bin"
add "ours-$large-put" "ours $large put $root/big.bin"
add "curl-put" "peer_curl put $root/big.bin"
add "lftp-put" "peer_lftp put $root/big.bin"

declare -A figures
now() { date +%s%N; }
# measure CASE ROUND: runs one case once; a transfer that fails or delivers
# anything but the whole file ends the benchmark.
# shellcheck disable=SC2034  # target is read by the command line eval runs
measure() {
  local c=$1 target=/dev/null
  [[ $c == *-file ]] && target=$tmp/out/big.bin
  # Every client starts from no file and a quiet disk.
  rm -f "$tmp/out/big.bin" "$root/up/upload.bin"
  [[ $c == *-file || $c == *-put ]] && sync
  local t0 t1
  t0=$(now)
  if ! eval "${cmd[$c]}"; then
    echo "transfer_bench: $c failed" >&2
    exit 1
  fi
  t1=$(now)
  local got=
  [[ $c == *-file ]] && got=$tmp/out/big.bin
  [[ $c == *-put ]] && got=$root/up/upload.bin
  if [[ -n $got && $2 == 1 ]] && ! cmp -s "$got" "$root/big.bin"; then
    echo "transfer_bench: $c delivered a wrong file" >&2
    exit 1
  fi
  figures[$c]+="$(awk -v b="$size" -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }') "
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "vsftpd on 127.0.0.1:$port, $bytes of random data, median of $runs runs, MB/s (10^6 bytes)"
for r in $(seq "$runs"); do
  for c in "${cases[@]}"; do measure "$c" "$r"; done
  echo "  round $r of $runs done"
done

declare -A med
for c in "${cases[@]}"; do med[$c]=$(median "${figures[$c]}"); done

printf '%-22s %14s %10s %10s\n' client "get /dev/null" "get file" put
row() {  # row LABEL GETKEY PUTKEY
  printf '%-22s %14s %10s %10s\n' "$1" "${med[$2-get-null]:--}" "${med[$2-get-file]:--}" "${med[$3-put]:--}"
}
row "ours (4096 buffer)" ours-4096 ours-4096
row "ours ($large buffer)" "ours-$large" "ours-$large"
row curl curl curl
row wget wget none
row lftp lftp lftp

# Our ratio to the best peer in each column.
best() {  # best SUFFIX: the highest peer median for one column
  local b=0 v
  for p in curl wget lftp; do
    v=${med[$p-$1]:-0}
    b=$(awk -v a="$b" -v c="$v" 'BEGIN { print (c > a) ? c : a }')
  done
  echo "$b"
}
for col in get-null get-file put; do
  b=$(best "$col")
  awk -v col="$col" -v b="$b" -v s="${med[ours-4096-$col]}" -v l="${med[ours-$large-$col]}" -v big="$large" \
    'BEGIN { printf "ours/best peer, %-8s: 4096 %.2fx, %s %.2fx\n", col, s / b, big, l / b }'
done
