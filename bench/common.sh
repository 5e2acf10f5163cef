# Sourced by the benchmarks that serve files from a vsftpd of their own:
# the checks of what they need, their scratch folder with its clean-up, and
# the served folder of small files. Each function takes the benchmark's name
# first, for its messages.

# need_vsftpd_bench NAME COMMAND...: exits unless running as root with the
# stock user 'daemon', $vsftpd executable and every COMMAND installed.
need_vsftpd_bench() {
  local name=$1
  shift
  [[ -x $vsftpd ]] || { echo "$name: $vsftpd missing; run scripts/setup.sh as root" >&2; exit 1; }
  for c in "$@"; do
    command -v "$c" >/dev/null || { echo "$name: $c not installed" >&2; exit 1; }
  done
  [[ $(id -u) == 0 ]] || { echo "$name: needs root (vsftpd chroots)" >&2; exit 1; }
  id daemon >/dev/null 2>&1 || { echo "$name: needs the stock user 'daemon'" >&2; exit 1; }
}

# make_bench_tmp NAME: sets $tmp to a new scratch folder and $server to ""
# (the caller's server process group, once started); both are removed and
# stopped when the script ends.
make_bench_tmp() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  server=
  trap stop_bench EXIT
  trap 'exit 130' INT TERM
}
stop_bench() {
  if [[ -n $server ]]; then kill -- "-$server" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}

# serve_small_files COUNT SIZE: $root/dir holds COUNT files of SIZE bytes of
# random data, f001.bin on. The served root belongs to root, so the
# anonymous user ('daemon') cannot write it, as vsftpd demands of an
# anonymous chroot.
serve_small_files() {
  root=$tmp/root
  mkdir -p "$root/dir" "$tmp/empty"
  chmod 755 "$tmp" "$root" "$root/dir" "$tmp/empty"
  head -c $(($1 * $2)) /dev/urandom |
    split -b "$2" -a 3 --numeric-suffixes=1 --additional-suffix=.bin - "$root/dir/f"
  chmod 644 "$root"/dir/*.bin
}
