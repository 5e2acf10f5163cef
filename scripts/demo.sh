#!/usr/bin/env bash
# A demonstration of kavexbatch that touches nothing of the user's own: a
# pyftpdlib serves one file from a temporary folder on loopback, kvspool
# queues its download in a temporary program directory, and kavexbatch -D
# carries it out there, echoing its log. Everything is removed at the end.
#   scripts/demo.sh [BUILD-DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d /tmp/kavex-demo-XXXXXX)
ftpd=
cleanup() {
  if [[ -n $ftpd ]]; then kill "$ftpd" 2>/dev/null || true; wait "$ftpd" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/served" "$work/downloads"
mkdir -m 700 "$work/kavex"
echo "Hello from the demonstration server." >"$work/served/hello.txt"
# An exception list of its own: start-up then writes no default firewall
# file and looks up nothing.
(umask 077 && echo "firewall-exception-list=localhost,localdomain" >"$work/kavex/firewall")

# Debian's python3, which has pyftpdlib (scripts/setup.sh installs it).
py=/usr/bin/python3
port=$("$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$py" -m pyftpdlib -i 127.0.0.1 -p "$port" -d "$work/served" >"$work/ftpd.log" 2>&1 &
ftpd=$!
up=0
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then up=1; break; fi
  sleep 0.1
done
if [[ $up -ne 1 ]]; then
  echo "demo: the FTP server did not start:" >&2
  cat "$work/ftpd.log" >&2
  exit 1
fi

export KAVEXDIR="$work/kavex"
echo "--- queued:"
"$build/sh_util/kvspool" -o get -h 127.0.0.1 -P "$port" -d / -r hello.txt -D "$work/downloads" -l hello.txt
"$build/sh_util/kavexbatch" -l
echo "--- kavexbatch -D:"
"$build/sh_util/kavexbatch" -D
echo "--- downloaded:"
cat "$work/downloads/hello.txt"
echo "--- its batch log:"
cat "$work/kavex/batchlog"
