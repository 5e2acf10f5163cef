# Sourced by the benchmarks: starts a vsftpd of the benchmark's own on
# loopback, serving $root to anonymous logins (as 'daemon'), with its files
# in $tmp. Needs $vsftpd, $tmp and $root; sets $port and $server (the
# server's process group, for the caller's clean-up).
#
# start_vsftpd NAME WRITABLE: NAME tags the banner and the error message;
# WRITABLE YES lets anonymous users upload (umask 022), NO serves read-only.
# Exits with status 1 when no instance starts.

# Ports 32000-32767 lie between the test fixtures' passive ranges (20000-31999)
# and the kernel's ephemeral ports (32768 up): control port below 32100,
# passive ports above.
start_vsftpd_on() {  # start_vsftpd_on PORT BANNER WRITABLE; 0 once our own instance greets on PORT
  local write="write_enable=NO"
  if [[ $3 == YES ]]; then
    write=$'write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_umask=022'
  fi
  cat >"$tmp/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$1
background=NO
ftpd_banner=$2
anonymous_enable=YES
anon_root=$root
no_anon_password=NO
ftp_username=daemon
$write
local_enable=NO
pasv_enable=YES
pasv_min_port=32100
pasv_max_port=32767
pasv_address=127.0.0.1
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$tmp/empty
seccomp_sandbox=NO
use_localtime=NO
xferlog_enable=NO
CONF
  chmod 600 "$tmp/vsftpd.conf"
  # vsftpd writes its fatal errors to descriptor 0, so 0 and 1 share its log.
  : >"$tmp/vsftpd.err"
  # shellcheck disable=SC2094
  setsid "$vsftpd" "$tmp/vsftpd.conf" 0<>"$tmp/vsftpd.err" >>"$tmp/vsftpd.err" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    kill -0 "$server" 2>/dev/null || { server=; return 1; }
    if { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null; then
      local line=
      IFS= read -r -t 2 line <&3 || true
      exec 3>&-
      [[ $line == "220 $2"* ]] && return 0
    fi
    sleep 0.05
  done
  kill -- "-$server" 2>/dev/null || true
  server=
  return 1
}

start_vsftpd() {
  local banner="${1%_bench} bench bench-$RANDOM$RANDOM" p
  port=
  for _ in 1 2 3 4 5 6 7 8; do
    p=$((32000 + RANDOM % 100))
    if start_vsftpd_on "$p" "$banner" "$2"; then
      port=$p
      break
    fi
  done
  [[ -n $port ]] || { echo "$1: vsftpd did not start: $(cat "$tmp/vsftpd.err")" >&2; exit 1; }
}
