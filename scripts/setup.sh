#!/usr/bin/env bash
# Installs, from Debian's packages and only when missing, what the build, the
# tests and the benchmarks need. Unattended; run as root. Does nothing when
# everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config
  libgtest-dev libgmock-dev
  libncurses-dev
  tmux tzdata procps netbase libcrypt-dev
  # clang and its libFuzzer and sanitizer runtimes for scripts/fuzz.sh; the
  # unversioned pair follows Debian's default clang (14 on Debian 12).
  clang libclang-rt-dev
  # The real FTP servers the tests run: pyftpdlib and PAM's password-file
  # module are installed, the others are unpacked below.
  python3-pyftpdlib libpam-pwdfile openssl util-linux
  # Shared libraries of the unpacked vsftpd, proftpd and pure-ftpd.
  libwrap0 libhiredis0.14 libmemcached11 libmemcachedutil2 libhashkit2
  libpcre2-posix3 libsodium23 libssl3
  # Peers of the benchmarks, and GNU time for their peak memory.
  lftp curl wget time
)

# vsftpd, proftpd-core and pure-ftpd all conflict as "ftp-server" packages, so
# they are unpacked side by side here instead of being installed. The tests
# look for them in this folder (KV_FTPD_DIR in testutil/ftp/CMakeLists.txt).
ftpd_dir=/opt/kavex-ftpd
# package -> a file it unpacks, relative to $ftpd_dir
declare -A ftpd_packages=(
  [vsftpd]=usr/sbin/vsftpd
  [proftpd-core]=usr/sbin/proftpd
  [pure-ftpd]=usr/sbin/pure-ftpd
)

need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: $1; run this script as root" >&2
    exit 1
  fi
}

# Whatever this run puts in place only for itself, removed on every exit.
cleanup=()
trap 'rm -rf "${cleanup[@]}"' EXIT

export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_update_once() {
  if ((!apt_updated)); then
    apt-get update -qq
    apt_updated=1
  fi
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  need_root "missing packages: ${missing[*]}"
  # A package's maintainer script may try to start a service; the policy
  # hook refuses that. Put one in place only for this run if there is none.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    cleanup+=("$policy")
  fi
  echo "setup: installing ${missing[*]}"
  apt_update_once
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

unpack=()
for p in "${!ftpd_packages[@]}"; do
  [[ -x $ftpd_dir/${ftpd_packages[$p]} ]] || unpack+=("$p")
done

if ((${#unpack[@]})); then
  need_root "servers not unpacked in $ftpd_dir: ${unpack[*]}"
  echo "setup: unpacking ${unpack[*]} into $ftpd_dir"
  work=$(mktemp -d)
  cleanup+=("$work")
  chmod 755 "$work"
  mkdir -p "$work/debs" "$work/tree"
  # apt downloads as the _apt user when it can write the target folder.
  if id _apt >/dev/null 2>&1; then chown _apt "$work/debs"; fi
  if ! (cd "$work/debs" && apt-get download -qq "${unpack[@]}"); then
    apt_update_once
    (cd "$work/debs" && apt-get download -qq "${unpack[@]}")
  fi
  # dpkg-deb -x runs no maintainer script: no users, no service, no conflict.
  for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$work/tree"
  done
  # Copied in only once every package unpacked, so an interrupted run leaves
  # the programs missing and the next run starts over.
  mkdir -p "$ftpd_dir"
  cp -a "$work/tree/." "$ftpd_dir/"
  for p in "${unpack[@]}"; do
    if [[ ! -x $ftpd_dir/${ftpd_packages[$p]} ]]; then
      echo "setup: $p did not unpack $ftpd_dir/${ftpd_packages[$p]}" >&2
      exit 1
    fi
  done
fi
