#include "testutil/tmux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char **environ;

namespace kvtest {

namespace {

constexpr char kSession[] = "kv";

// The program's status and output; -1 when it could not be started.
std::pair<int, std::string> Spawn(const std::vector<std::string> &args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  if (rc != 0) return {-1, ""};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// arg quoted for sh.
std::string Quote(const std::string &arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string UniqueSocketName(const TempDir &dir) {
  static std::atomic<unsigned> counter{0};
  return "kvtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + dir.tag();
}

}  // namespace

bool HaveTmux() { return Spawn({"tmux", "-V"}).first == 0; }

Tmux::Tmux(const std::vector<std::string> &argv, const Options &options) : socket_(UniqueSocketName(dir_)) {
  // Where tmux puts the socket of -L; the server leaves it behind when it is
  // killed or fails to start.
  const char *tmp = std::getenv("TMUX_TMPDIR");
  socketPath_ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tmux-" + std::to_string(geteuid()) +
                "/" + socket_;
  // The server's own settings only: the pane keeps its program's last screen
  // and status, and no status line takes a row.
  const std::string conf = dir_ / "tmux.conf";
  std::ofstream(conf) << "set -g remain-on-exit on\n"
                         "set -g status off\n"
                         "set -g default-terminal tmux-256color\n"
                         "set -g default-shell /bin/sh\n"
                         "set -g history-limit 0\n";
  // The pane's shell waits for the program and writes its status to a file
  // (tmux's own record of a dead pane's status is not always filled in). A
  // trap, not an ignored signal, so that the program starts with the
  // dispositions it would have had; a signal to the terminal's group does
  // not end the shell before it has written the status.
  statusPath_ = dir_ / "status";
  std::string cmd = "cd " + Quote(options.cwd.empty() ? options.home : options.cwd) +
                    " && trap : INT TERM QUIT && env -u LINES -u COLUMNS";
  cmd += " HOME=" + Quote(options.home) + " KAVEXDIR=" + Quote(options.home);
  for (const auto &[name, value] : options.env) cmd += " " + Quote(name + "=" + value);
  for (const std::string &a : argv) cmd += " " + Quote(a);
  if (options.stdinNull) cmd += " </dev/null";
  cmd += "; echo $? >" + Quote(statusPath_ + ".tmp") + " && mv " + Quote(statusPath_ + ".tmp") + " " +
         Quote(statusPath_);

  const auto started = Spawn({"tmux", "-L", socket_, "-f", conf, "new-session", "-d", "-s", kSession, "-x",
                              std::to_string(options.columns), "-y", std::to_string(options.lines), cmd});
  ok_ = started.first == 0;
  if (!ok_) error_ = "tmux new-session failed: " + started.second;
}

Tmux::~Tmux() {
  (void)Spawn({"tmux", "-L", socket_, "kill-server"});
  unlink(socketPath_.c_str());
}

std::optional<std::string> Tmux::Run(const std::vector<std::string> &args) {
  if (!ok_) return std::nullopt;
  std::vector<std::string> all = {"tmux", "-L", socket_};
  all.insert(all.end(), args.begin(), args.end());
  auto [status, out] = Spawn(all);
  if (status != 0) return std::nullopt;
  return out;
}

bool Tmux::Type(const std::string &text) { return Run({"send-keys", "-t", kSession, "-l", text}).has_value(); }

bool Tmux::Keys(std::initializer_list<std::string> names) {
  std::vector<std::string> args = {"send-keys", "-t", kSession};
  args.insert(args.end(), names.begin(), names.end());
  return Run(args).has_value();
}

bool Tmux::Resize(int columns, int lines) {
  return Run({"resize-window", "-t", kSession, "-x", std::to_string(columns), "-y", std::to_string(lines)}).has_value();
}

std::string Tmux::Screen(bool attributes) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", kSession};
  if (attributes) args.push_back("-e");
  return Run(args).value_or("");
}

bool Tmux::WaitFor(const std::string &text, int timeoutMs, bool attributes) {
  if (!ok_) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    lastScreen_ = Screen(attributes);
    if (lastScreen_.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

pid_t Tmux::Pid() {
  const auto out = Run({"display-message", "-p", "-t", kSession, "#{pane_pid}"});
  if (!out) return 0;
  // The program is the one child of the pane's shell.
  const std::string shell = std::to_string(std::atol(out->c_str()));
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  long pid = 0;
  return children >> pid ? static_cast<pid_t>(pid) : 0;
}

std::optional<int> Tmux::WaitExit(int timeoutMs) {
  if (!ok_) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::ifstream in(statusPath_);
    if (int status = 0; in >> status) return status;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kvtest
