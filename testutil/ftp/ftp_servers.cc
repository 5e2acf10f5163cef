#include "testutil/ftp/ftp_servers.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "testutil/files.h"

#ifndef KV_FTPD_DIR
#error "KV_FTPD_DIR must name the folder scripts/setup.sh unpacks the servers into"
#endif

extern char **environ;

namespace kvtest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using detail::ChildProcess;
using detail::UniqueFd;

const std::string kFtpdDir = KV_FTPD_DIR;
// pyftpdlib is installed for Debian's python only; a python3 found on PATH may
// be another one without it.
const std::string kPython = "/usr/bin/python3";

constexpr auto kStartBound = 20s;  // exec to greeting; pyftpdlib alone needs ~0.2 s idle
constexpr auto kStopBound = 5s;
constexpr auto kDrainBound = 2s;  // for sessions to end before their server is stopped
constexpr auto kPollStep = 5ms;
constexpr int kStartAttempts = 8;  // for a control port taken between pick and bind

// Passive ranges lie below the kernel's ephemeral ports (32768 up), so they never
// meet a control port picked with bind(0) or a client's own port.
constexpr unsigned kPassiveFirst = 20000;
constexpr unsigned kPassiveEnd = 32000;  // exclusive
// pure-ftpd admits only half as many clients as its range has ports.
constexpr unsigned kPassiveSpan = 128;

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kAlnum =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kSaltChars =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what); }

[[noreturn]] void FailErrno(const std::string &what) {
  Fail(what + ": " + std::strerror(errno));
}

std::string RandomText(size_t n, std::string_view alphabet) {
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (size_t i = 0; i < n; ++i) text += alphabet[pick(device)];
  return text;
}

// The server's own files: a failure is the server's start failing.
void WriteFile(const std::string &path, std::string_view text, mode_t mode = 0644) {
  if (!WriteText(path, std::string(text), mode)) FailErrno("write " + path);
}

void MakeDir(const std::string &path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) FailErrno("mkdir " + path);
  if (chmod(path.c_str(), mode) != 0) FailErrno("chmod " + path);
}

// SHA-512 crypt, the form pam_pwdfile, proftpd's AuthUserFile and pure-pw's
// database all take.
std::string HashPassword(const std::string &password) {
  auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r requires
  std::string setting = "$6$" + RandomText(16, kSaltChars);
  const char *hash = crypt_r(password.c_str(), setting.c_str(), data.get());
  if (hash == nullptr || hash[0] != '$') Fail("crypt_r refused a SHA-512 setting");
  return hash;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

UniqueFd TcpSocket() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) FailErrno("socket");
  return fd;
}

bool BindLoopback(int fd, uint16_t port) {
  sockaddr_in addr = Loopback(port);
  return bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

// A port nothing holds right now. Another process may take it before the server
// binds it; the server then fails to start and the caller tries again.
uint16_t PickFreePort() {
  UniqueFd fd = TcpSocket();
  if (!BindLoopback(fd.get(), 0)) FailErrno("bind 127.0.0.1:0");
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    FailErrno("getsockname");
  return ntohs(addr.sin_port);
}

bool PortBindable(uint16_t port) {
  UniqueFd fd = TcpSocket();
  int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return BindLoopback(fd.get(), port);
}

// Claims a passive range no other instance on this machine uses. The claim is an
// abstract-namespace socket named after the range: bind() is the atomic test and
// set, and the kernel releases it when the holder closes it or dies, so a killed
// test leaves no stale claim behind.
UniqueFd ClaimPassiveRange(uint16_t *low) {
  constexpr unsigned slots = (kPassiveEnd - kPassiveFirst) / kPassiveSpan;
  std::random_device device;
  unsigned start = std::uniform_int_distribution<unsigned>(0, slots - 1)(device);
  for (unsigned i = 0; i < slots; ++i) {
    auto first = static_cast<uint16_t>(kPassiveFirst + (start + i) % slots * kPassiveSpan);
    UniqueFd claim(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!claim) FailErrno("socket AF_UNIX");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = "kavex-ftpd-passive-" + std::to_string(first);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] stays NUL
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(claim.get(), reinterpret_cast<const sockaddr *>(&addr), len) != 0) {
      if (errno == EADDRINUSE) continue;
      FailErrno("bind @" + name);
    }
    bool usable = true;
    for (unsigned p = first; usable && p < first + kPassiveSpan; ++p)
      usable = PortBindable(static_cast<uint16_t>(p));
    if (!usable) continue;  // something outside the tests sits in this range
    *low = first;
    return claim;
  }
  Fail("no free passive port range left in " + std::to_string(kPassiveFirst) + "-" +
       std::to_string(kPassiveEnd - 1));
}

// The inode of the socket listening on 127.0.0.1:port, 0 when there is none.
unsigned long ListeningInode(uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", htonl(INADDR_LOOPBACK), unsigned{port});
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string sl, addr, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> sl >> addr >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (addr == local && state == "0A") return inode;  // 0A: LISTEN
  }
  return 0;
}

// Whether process `pid` holds the socket listening on 127.0.0.1:port, which tells
// our server from whatever else answered on that port.
bool HoldsListener(pid_t pid, uint16_t port) {
  unsigned long inode = ListeningInode(port);
  if (inode == 0) return false;
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec).string() == want) return true;
  }
  return false;
}

// Whether single-threaded process `pid` has children (its session processes).
bool HasChildren(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  std::string first;
  return static_cast<bool>(children >> first);
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// How to run one server: its command line and what its private view of the
// file system replaces (source -> target, bind-mounted in a mount namespace of
// its own, so fixed paths such as /etc/pam.d differ per instance and nothing
// under /etc is ever written).
struct Launch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> binds;
  bool stdin_is_log = false;  // vsftpd writes its fatal errors to descriptor 0
};

// Writes "<what> failed, errno N" to descriptor 2 and ends a forked child,
// using only calls that are safe between fork() and exec().
[[noreturn]] void ChildDie(const char *what) {
  int err = errno;
  char digits[16];
  size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + err % 10);
    err /= 10;
  } while (err > 0 && n > 0);
  const char *const parts[] = {"ftp test server: ", what, " failed, errno "};
  for (const char *part : parts) (void)!write(2, part, std::strlen(part));
  (void)!write(2, digits + n, sizeof digits - n);
  (void)!write(2, "\n", 1);
  _exit(127);
}

// Starts `launch` in `cwd` with stdout and stderr going to `log` (truncated).
void StartChild(const Launch &launch, const std::string &log, const std::string &cwd,
                ChildProcess *child) {
  if (access(launch.argv[0].c_str(), X_OK) != 0)
    FailErrno(launch.argv[0] + " cannot be run (scripts/setup.sh, as root, puts it there)");
  std::vector<std::string> args = launch.argv;
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  UniqueFd out(open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  if (!out) FailErrno("open " + log);
  UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in) FailErrno("open /dev/null");
  const int in_fd = launch.stdin_is_log ? out.get() : in.get();
  const pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) FailErrno("fork");
  if (pid == 0) {
    // Own group, so a stop reaches the server's session processes too.
    setpgid(0, 0);
    // A test killed outright (a ctest time-out) must not leave its server running.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildDie("prctl");
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(in_fd, 0) < 0 || dup2(out.get(), 1) < 0 || dup2(out.get(), 2) < 0)
      ChildDie("dup2");
    close_range(3, ~0U, 0);  // the test's own sockets stay with the test
    if (chdir(cwd.c_str()) != 0) ChildDie("chdir");
    if (!launch.binds.empty()) {
      if (unshare(CLONE_NEWNS) != 0) ChildDie("unshare(CLONE_NEWNS)");
      // Private first: a bind mount must not propagate back to the host's /etc.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ChildDie("mount --make-rprivate /");
      for (const auto &[source, target] : launch.binds)
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
          ChildDie("mount --bind");
    }
    execve(argv[0], argv.data(), environ);
    ChildDie("execve");
  }
  setpgid(pid, pid);  // also here, so that Stop() finds the group at once
  child->Adopt(pid);
}

// Runs a helper program to its end; fails unless it exits with status 0.
void RunToEnd(const std::vector<std::string> &argv, const std::string &log,
              const std::string &cwd) {
  ChildProcess child;
  StartChild(Launch{argv, {}, false}, log, cwd, &child);
  const auto deadline = Clock::now() + kStartBound;
  while (child.Running() && Clock::now() < deadline) std::this_thread::sleep_for(kPollStep);
  if (child.Running() || child.status() != 0)
    Fail(argv[0] + " failed (" +
         (child.Running() ? std::string("still running") : DescribeStatus(child.status())) +
         "): " + ReadText(log));
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

struct Instance {
  const FtpServer &server;
  const std::string &dir;
  std::string Path(std::string_view name) const { return dir + "/" + std::string(name); }
  std::string Port() const { return std::to_string(server.port()); }
  std::string Low() const { return std::to_string(server.passive_low()); }
  std::string High() const { return std::to_string(server.passive_high()); }
};

// The host's /etc/passwd with an 'ftp' user (uid 65534) whose home is the
// served root, for an instance's own mount namespace: no system user is made.
// Returns the file's path.
std::string WritePasswdWithFtpUser(const Instance &s) {
  std::string text;
  std::istringstream host(ReadText("/etc/passwd"));
  for (std::string line; std::getline(host, line);)
    if (!line.starts_with("ftp:")) text += line + "\n";
  text += "ftp:x:65534:65534:anonymous:" + s.server.root() + ":/usr/sbin/nologin\n";
  WriteFile(s.Path("passwd"), text);
  return s.Path("passwd");
}

// vsftpd authenticates only through PAM, and PAM reads its service from
// /etc/pam.d; each instance gets a pam.d of its own over the real one.
// vsftpd refuses an anonymous chroot its anonymous user could write, so the
// root belongs to 'daemon', as whom the user login writes, and anonymous runs
// as 'ftp', which may read it only.
Launch VsftpdLaunch(const Instance &s) {
  const passwd *owner = getpwnam("daemon");
  if (owner == nullptr) Fail("vsftpd needs the stock user 'daemon'");
  if (chown(s.server.root().c_str(), owner->pw_uid, owner->pw_gid) != 0 ||
      chmod(s.server.root().c_str(), 0755) != 0)
    FailErrno("chown/chmod " + s.server.root());
  MakeDir(s.Path("empty"), 0755);
  MakeDir(s.Path("pam.d"), 0755);
  WriteFile(s.Path("ftpd.passwd"), s.server.user() + ":" + HashPassword(s.server.password()) + "\n",
            0600);
  WriteFile(s.Path("pam.d/kavex-vsftpd"),
            Lines({"auth    required pam_pwdfile.so nodelay pwdfile=" + s.Path("ftpd.passwd"),
                   "account required pam_permit.so", "session required pam_permit.so"}));
  const std::string &root = s.server.root();
  WriteFile(s.Path("vsftpd.conf"),
            Lines({
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
                "listen_port=" + s.Port(), "background=NO",
                // The greeting keeps the product name and carries the token.
                "ftpd_banner=vsFTPd test server " + s.server.token(),
                "anonymous_enable=YES", "anon_root=" + root, "no_anon_password=NO",
                "ftp_username=ftp", "write_enable=YES", "anon_upload_enable=YES",
                "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES",
                "anon_umask=022", "allow_writeable_chroot=YES",
                // the user login: a PAM-checked virtual user mapped onto 'daemon',
                // a stock user whose home exists, as vsftpd needs
                "local_enable=YES", "guest_enable=YES", "guest_username=daemon",
                "virtual_use_local_privs=YES", "local_root=" + root, "chroot_local_user=YES",
                "local_umask=022", "chmod_enable=YES", "pam_service_name=kavex-vsftpd",
                "delay_failed_login=0",
                "pasv_enable=YES", "pasv_min_port=" + s.Low(), "pasv_max_port=" + s.High(),
                "pasv_address=127.0.0.1", "port_enable=YES", "connect_from_port_20=NO",
                "ls_recurse_enable=YES",
                // Outside its packaged layout; with the seccomp sandbox a session dies
                // at its first LIST here.
                "secure_chroot_dir=" + s.Path("empty"), "seccomp_sandbox=NO",
                "use_localtime=NO", "xferlog_enable=NO",
            }),
            0600);
  Launch launch;
  launch.argv = {kFtpdDir + "/usr/sbin/vsftpd", s.Path("vsftpd.conf")};
  launch.binds = {{s.Path("pam.d"), "/etc/pam.d"}, {WritePasswdWithFtpUser(s), "/etc/passwd"}};
  launch.stdin_is_log = true;
  return launch;
}

// proftpd takes its users from a passwd-format file of its own; the 'ftp' entry
// there serves anonymous without a system user.
Launch ProftpdLaunch(const Instance &s) {
  const std::string &root = s.server.root();
  WriteFile(s.Path("ftpd.passwd"),
            Lines({s.server.user() + ":" + HashPassword(s.server.password()) +
                       ":65534:65534::" + root + ":/bin/sh",
                   "ftp:*:65534:65534::" + root + ":/usr/sbin/nologin"}),
            0600);
  WriteFile(s.Path("ftpd.group"), "nogroup:x:65534:\n");
  WriteFile(s.Path("proftpd.conf"),
            Lines({
                "ServerType standalone",
                // The greeting stays "ProFTPD Server (<name>) [127.0.0.1]".
                "ServerName \"kavex-" + s.server.token() + "\"",
                "DefaultAddress 127.0.0.1", "SocketBindTight on", "Port " + s.Port(),
                "PassivePorts " + s.Low() + " " + s.High(), "User nobody", "Group nogroup",
                "Umask 022", "MaxInstances 200",
                "PidFile " + s.Path("proftpd.pid"),
                "ScoreboardFile " + s.Path("proftpd.scoreboard"),
                "DelayTable " + s.Path("proftpd.delay"),
                // else every instance binds the same default control socket
                "ControlsEngine off",
                // no SystemLog: with -n it logs to stderr, into server.log
                "TransferLog none", "WtmpLog off",
                "UseReverseDNS off", "UseIPv6 off", "RequireValidShell off",
                "AuthOrder mod_auth_file.c", "AuthUserFile " + s.Path("ftpd.passwd"),
                "AuthGroupFile " + s.Path("ftpd.group"), "DefaultRoot ~",
                "AllowOverwrite on", "AllowRetrieveRestart on", "AllowStoreRestart on",
                "ModulePath " + kFtpdDir + "/usr/lib/proftpd", "LoadModule mod_site_misc.c",
                "<Anonymous " + root + ">", "  User ftp", "  Group nogroup",
                "  UserAlias anonymous ftp", "  RequireValidShell off",
                "  AnonRequirePassword off", "  <Directory *>", "    <Limit WRITE SITE_CHMOD>",
                "      AllowAll", "    </Limit>", "  </Directory>", "</Anonymous>",
            }),
            0600);
  Launch launch;
  launch.argv = {kFtpdDir + "/usr/sbin/proftpd", "-n", "-q", "-c", s.Path("proftpd.conf")};
  return launch;
}

// pure-ftpd's anonymous login needs a system user 'ftp' whose home is the
// anonymous root; the instance's own /etc/passwd adds it. The user login comes
// from a pure-pw database built from a SHA-512 hash (pure-pw's own argon2 hash
// costs seconds per login).
Launch PureFtpdLaunch(const Instance &s) {
  const std::string &root = s.server.root();
  WriteFile(s.Path("pureftpd.passwd"),
            s.server.user() + ":" + HashPassword(s.server.password()) + ":65534:65534::" +
                root + "/./::::::::::::\n",
            0600);
  RunToEnd({kFtpdDir + "/usr/bin/pure-pw", "mkdb", s.Path("pureftpd.pdb"), "-f",
            s.Path("pureftpd.passwd")},
           s.Path("pure-pw.log"), s.dir);
  Launch launch;
  launch.argv = {kFtpdDir + "/usr/sbin/pure-ftpd",
                 "-S", "127.0.0.1," + s.Port(),
                 "-p", s.Low() + ":" + s.High(),
                 "-P", "127.0.0.1",
                 "-l", "puredb:" + s.Path("pureftpd.pdb"),
                 "-A", "-H", "-M", "-j", "-u", "1", "-f", "none",
                 "-c", "200", "-C", "200",
                 "-O", "clf:" + s.Path("xfer.log")};
  launch.binds = {{WritePasswdWithFtpUser(s), "/etc/passwd"}};
  return launch;
}

// pyftpdlib's command line serves either anonymous or one user; this serves both.
constexpr std::string_view kPyftpdScript = R"(import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, port, low, high, user, password, banner = sys.argv[1:]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm='elradfmwMT')
authorizer.add_anonymous(root, perm='elradfmwMT')
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = range(int(low), int(high) + 1)
handler.masquerade_address = '127.0.0.1'
handler.banner = banner
logging.basicConfig(level=logging.INFO)
server = FTPServer(('127.0.0.1', int(port)), handler)
server.max_cons = 256
server.serve_forever()
)";

Launch PyftpdlibLaunch(const Instance &s) {
  WriteFile(s.Path("pyftpd.py"), kPyftpdScript);
  Launch launch;
  // -I: no user site, no cwd on sys.path, no PYTHON* variables.
  launch.argv = {kPython, "-I", s.Path("pyftpd.py"), s.server.root(), s.Port(), s.Low(),
                 s.High(), s.server.user(), s.server.password(),
                 "pyftpdlib test server " + s.server.token() + " ready."};
  return launch;
}

Launch Prepare(const Instance &s) {
  switch (s.server.kind()) {
    case FtpServerKind::kVsftpd: return VsftpdLaunch(s);
    case FtpServerKind::kProftpd: return ProftpdLaunch(s);
    case FtpServerKind::kPureFtpd: return PureFtpdLaunch(s);
    case FtpServerKind::kPyftpdlib: return PyftpdlibLaunch(s);
  }
  Fail("unknown server kind");
}

// What each server logs when its control port is taken.
bool SaysPortTaken(std::string_view log) {
  return log.find("Address already in use") != std::string_view::npos ||
         log.find("could not bind listening") != std::string_view::npos;
}

enum class Probe { kNotListening, kGreeting, kFailed };

// Connects to 127.0.0.1:port and reads a greeting up to its final line, then
// says QUIT. kNotListening while the port refuses connections.
Probe ReadGreeting(uint16_t port, Clock::time_point deadline, std::string *greeting,
                   std::string *why) {
  UniqueFd fd = TcpSocket();
  sockaddr_in addr = Loopback(port);
  if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED) return Probe::kNotListening;
    *why = std::string("connect: ") + std::strerror(errno);
    return Probe::kFailed;
  }
  std::string pending;
  greeting->clear();
  for (;;) {
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!greeting->empty()) *greeting += '\n';
      *greeting += line;
      bool last = line.size() >= 4 && line[3] == ' ' &&
                  line.find_first_not_of("0123456789") == 3;
      if (!last) continue;
      if (!line.starts_with("220 ")) {
        *why = "greeting ended with \"" + line + "\"";
        return Probe::kFailed;
      }
      (void)!send(fd.get(), "QUIT\r\n", 6, MSG_NOSIGNAL);
      return Probe::kGreeting;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      *why = "greeting incomplete: \"" + *greeting + pending + "\"";
      return Probe::kFailed;
    }
    pollfd p{fd.get(), POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above reports it
    char buf[512];
    ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = "connection closed during the greeting: \"" + *greeting + pending + "\"";
      return Probe::kFailed;
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view FtpServerKindName(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kVsftpd: return "vsftpd";
    case FtpServerKind::kProftpd: return "proftpd";
    case FtpServerKind::kPureFtpd: return "pure-ftpd";
    case FtpServerKind::kPyftpdlib: return "pyftpdlib";
  }
  return "unknown";
}

namespace detail {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool ChildProcess::Running() {
  if (pid_ < 0 || reaped_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == EINTR) return true;
  reaped_ = true;
  status_ = r == pid_ ? status : 0;
  return false;
}

void ChildProcess::Stop() {
  if (pid_ < 0) return;
  // Sessions whose clients have gone end on their own; waiting for them lets
  // the server reap them, where stopping it first would orphan them to an init
  // that may leave them as zombies for a while.
  const auto drained = Clock::now() + kDrainBound;
  while (Running() && HasChildren(pid_) && Clock::now() < drained)
    std::this_thread::sleep_for(kPollStep);
  if (Running()) {
    // The whole group: sessions still open go with the server.
    kill(-pid_, SIGTERM);
    const auto deadline = Clock::now() + kStopBound;
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(kPollStep);
    if (!reaped_) {
      kill(-pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      status_ = status;
    }
  }
  pid_ = -1;
  reaped_ = false;
}

}  // namespace detail

FtpServer::FtpServer(FtpServerKind kind)
    : dir_("kavex-" + std::string(FtpServerKindName(kind)) + "-"), kind_(kind) {
  if (geteuid() != 0)
    Fail(std::string(name()) + " needs root: the tests start their FTP servers as root");
  // The folder is passed through, and the root written, by the servers'
  // unprivileged users (daemon, nobody).
  MakeDir(dir_.path(), 0755);
  root_ = dir_.path() + "/root";
  MakeDir(root_, 0777);
  log_ = dir_.path() + "/server.log";
  password_ = RandomText(16, kAlnum);
  if (kind_ != FtpServerKind::kPureFtpd) token_ = RandomText(16, kHexDigits);
  passive_lock_ = ClaimPassiveRange(&passive_low_);
  passive_high_ = static_cast<uint16_t>(passive_low_ + kPassiveSpan - 1);

  for (int attempt = 1;; ++attempt) {
    std::string why;
    StartResult result = TryStart(&why);
    if (result == StartResult::kReady) return;
    std::string log = LogTail();
    child_.Stop();
    if (result == StartResult::kFailed || attempt == kStartAttempts)
      Fail(std::string(name()) + " did not start on 127.0.0.1:" + std::to_string(port_) +
           " (attempt " + std::to_string(attempt) + "): " + why + "\n--- its output:\n" + log);
  }
}

FtpServer::StartResult FtpServer::TryStart(std::string *why) {
  port_ = PickFreePort();
  StartChild(Prepare(Instance{*this, dir_.path()}), log_, dir_.path(), &child_);
  pid_ = child_.pid();
  const auto deadline = Clock::now() + kStartBound;
  for (;;) {
    if (!child_.Running()) {
      *why = "it ended (" + DescribeStatus(child_.status()) + ")";
      return SaysPortTaken(LogTail()) ? StartResult::kPortTaken : StartResult::kFailed;
    }
    Probe probe = ReadGreeting(port_, deadline, &greeting_, why);
    if (probe == Probe::kFailed)
      return HoldsListener(pid_, port_) ? StartResult::kFailed : StartResult::kPortTaken;
    if (probe == Probe::kGreeting) break;
    if (Clock::now() >= deadline) {
      *why = "nothing listened within " + std::to_string(kStartBound.count()) + " s";
      return StartResult::kFailed;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // Some other listener on the port could have answered (pure-ftpd, which
  // keeps its own greeting, even exits with status 0 when the port is taken).
  if (!child_.Running() || !HoldsListener(pid_, port_)) {
    *why = "another process answered on the port";
    return StartResult::kPortTaken;
  }
  if (greeting_.find(token_) == std::string::npos) {
    *why = "its greeting lacks the instance's token: \"" + greeting_ + "\"";
    return StartResult::kFailed;
  }
  return StartResult::kReady;
}

std::string FtpServer::LogTail() const {
  constexpr size_t kTail = 4000;
  std::string log = ReadText(log_);
  return log.size() > kTail ? log.substr(log.size() - kTail) : log;
}

}  // namespace kvtest
