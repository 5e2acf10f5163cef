// lineecho as a black box: every case starts its own server on a free
// loopback port, talks to it as clients would, and reads what it logs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testutil/sockpair.h"

namespace {

using kvtest::Fd;
using kvtest::Loopback;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char *kLineecho = LINEECHO_PATH;

// Generous bounds on waits; none of them measures speed.
constexpr auto kStartLimit = 25s;  // covers the bind retries (about 9 s)
constexpr auto kReplyLimit = 30s;
constexpr auto kIdleLimit = 15s;  // the server's idle period is 5 s

int MsUntil(Clock::time_point deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1:port (0: any free port).
Fd Listen(uint16_t port) {
  Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = Loopback(port);
  if (!s.ok() || bind(s.get(), reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0 || listen(s.get(), 8) != 0)
    return Fd();
  return s;
}

uint16_t FreePort() { return LocalPort(Listen(0).get()); }

// A non-blocking client connection to 127.0.0.1:port; on failure an empty
// Fd and the connect's errno in *err.
Fd Connect(uint16_t port, Clock::time_point deadline, int *err) {
  *err = 0;
  Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_in a = Loopback(port);
  if (connect(s.get(), reinterpret_cast<const sockaddr *>(&a), sizeof(a)) == 0) return s;
  if (errno != EINPROGRESS) {
    *err = errno;
    return Fd();
  }
  pollfd p{s.get(), POLLOUT, 0};
  if (poll(&p, 1, MsUntil(deadline)) <= 0) {
    *err = ETIMEDOUT;
    return Fd();
  }
  socklen_t len = sizeof(*err);
  getsockopt(s.get(), SOL_SOCKET, SO_ERROR, err, &len);
  return *err == 0 ? std::move(s) : Fd();
}

bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, MsUntil(deadline)) <= 0) return false;
  }
  return true;
}

// Up to `n` bytes; fewer when the peer closes or the deadline passes.
std::string Receive(int fd, size_t n, Clock::time_point deadline) {
  std::string got;
  char buf[4096];
  while (got.size() < n) {
    const ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - got.size()), 0);
    if (r > 0) {
      got.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, MsUntil(deadline)) <= 0) break;
  }
  return got;
}

// What the server sends back for `sent`: the line reader drops CR and NUL,
// and only a to z change.
std::string Echoed(std::string_view sent) {
  std::string out;
  for (char c : sent) {
    if (c == '\r' || c == '\0') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

struct Client {
  Fd fd;
  uint16_t port = 0;  // the client's own port, as the server logs it

  bool Send(std::string_view data) const { return SendAll(fd.get(), data, Clock::now() + kReplyLimit); }
  std::string Receive(size_t n, std::chrono::seconds limit = kReplyLimit) const {
    return ::Receive(fd.get(), n, Clock::now() + limit);
  }
  // Sends `line` and returns the reply of the same length as its echo.
  std::string Exchange(std::string_view line) const {
    return Send(line) ? Receive(Echoed(line).size()) : "<send failed>";
  }
};

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int CountLines(const std::string &text, const std::string &line) {
  const auto lines = Lines(text);
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

struct ProcEntry {
  pid_t pid;
  char state;
};

// The processes whose parent is `parent`, from /proc.
std::vector<ProcEntry> ChildrenOf(pid_t parent) {
  std::vector<ProcEntry> kids;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    const size_t paren = stat.rfind(')');  // the command name may hold anything
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) kids.push_back({static_cast<pid_t>(std::stol(name)), state});
  }
  return kids;
}

// One lineecho process with its stdout and stderr on pipes. It runs in its
// own process group, so the destructor kills its children with it.
class LineEcho {
 public:
  explicit LineEcho(const std::vector<std::string> &args) {
    // Orphaned children of a stopped server come to us, to be reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> words{kLineecho};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    out_fd_ = Fd(out_pipe[0]);
    const Fd out_w(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
    err_fd_ = Fd(err_pipe[0]);
    const Fd err_w(err_pipe[1]);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
      if (getppid() != parent) _exit(127);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      execv(kLineecho, argv.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    fcntl(out_fd_.get(), F_SETFL, O_NONBLOCK);
    fcntl(err_fd_.get(), F_SETFL, O_NONBLOCK);
  }

  LineEcho(const LineEcho &) = delete;
  LineEcho &operator=(const LineEcho &) = delete;

  ~LineEcho() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    if (!status_) waitpid(pid_, nullptr, 0);
    for (;;) {  // children that were handed to us when the server died
      if (waitpid(-pid_, nullptr, 0) > 0) continue;
      if (errno != EINTR) break;
    }
  }

  pid_t pid() const { return pid_; }
  const std::string &out() const { return out_; }
  const std::string &err() const { return err_; }
  std::string ServerLine(const char *what) const { return "server[" + std::to_string(pid_) + "]: " + what; }

  // Reads output until `done` holds or `limit` passes; the result of `done`.
  bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (Clock::now() >= deadline) return done();
      Pump(MsUntil(deadline));
    }
  }
  bool WaitForLine(const std::string &line, std::chrono::milliseconds limit) {
    return WaitFor([&] { return CountLines(out_, line) > 0; }, limit);
  }

  // The exit status once the server has ended within `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    WaitFor(
        [&] {
          int st = 0;
          if (!status_ && waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
          return status_.has_value();
        },
        limit);
    if (status_) WaitFor([&] { return out_eof_ && err_eof_; }, 1s);  // the rest of its output
    return status_;
  }

  // The pid of the child serving the client on `client_port`, from its
  // "started" line; nullopt when that line has not come within `limit`.
  std::optional<pid_t> ChildFor(uint16_t client_port, std::chrono::milliseconds limit) {
    static const std::regex started(
        R"(subserver\[(\d+)\]: started, connected to <(localhost|127\.0\.0\.1):(\d+)>\.)");
    std::optional<pid_t> child;
    WaitFor(
        [&] {
          for (const auto &l : Lines(out_)) {
            std::smatch m;
            if (std::regex_match(l, m, started) && std::stoi(m[3]) == client_port) child = std::stoi(m[1]);
          }
          return child.has_value();
        },
        limit);
    return child;
  }

 private:
  // Waits a short while (at most `ms`) for output and appends it. Once both
  // pipes have ended it only lets the time pass: the process may still be
  // on its way to being reapable.
  void Pump(int ms) {
    pollfd p[2] = {{out_eof_ ? -1 : out_fd_.get(), POLLIN, 0}, {err_eof_ ? -1 : err_fd_.get(), POLLIN, 0}};
    if (poll(p, 2, std::min(ms, out_eof_ && err_eof_ ? 50 : 200)) <= 0) return;
    Drain(out_fd_.get(), out_, out_eof_);
    Drain(err_fd_.get(), err_, err_eof_);
  }

  static void Drain(int fd, std::string &to, bool &eof) {
    char buf[4096];
    for (ssize_t n; !eof && (n = read(fd, buf, sizeof(buf))) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) eof = true;
        return;
      }
      to.append(buf, static_cast<size_t>(n));
    }
    eof = true;
  }

  pid_t pid_ = -1;
  Fd out_fd_, err_fd_;
  std::string out_, err_;
  bool out_eof_ = false, err_eof_ = false;
  std::optional<int> status_;
};

bool ExitedWith(const std::optional<int> &status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class LineEchoServer : public testing::Test {
 protected:
  void SetUp() override {
    // A free port can be taken by someone else before the server binds it;
    // then the server says so and we try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreePort();
      ASSERT_NE(port_, 0);
      server_ = std::make_unique<LineEcho>(std::vector<std::string>{std::to_string(port_)});
      ASSERT_GT(server_->pid(), 0);
      const std::string started = server_->ServerLine("started.");
      if (server_->WaitFor([&] { return CountLines(server_->out(), started) > 0 || !server_->err().empty(); },
                           kStartLimit) &&
          server_->err().empty())
        return;
      ASSERT_NE(server_->err().find("Server setup failed"), std::string::npos) << server_->err();
    }
    FAIL() << "no free port could be bound";
  }

  Client Open() const {
    Client c;
    int err = 0;
    c.fd = Connect(port_, Clock::now() + kReplyLimit, &err);
    EXPECT_TRUE(c.fd.ok()) << strerror(err);
    c.port = LocalPort(c.fd.get());
    return c;
  }

  // `n` clients, all open at once. The listen backlog is 3, so a burst of
  // connects would be dropped and retried only after seconds: open a few at
  // a time and wait until each is served (its first line came back).
  std::vector<Client> OpenMany(int n) const {
    constexpr int kBatch = 3;
    std::vector<Client> clients;
    for (int first = 0; first < n; first += kBatch) {
      const int last = std::min(n, first + kBatch);
      for (int i = first; i < last; ++i) {
        clients.push_back(Open());
        EXPECT_TRUE(clients.back().Send("hello " + std::to_string(i) + "\n"));
      }
      for (int i = first; i < last; ++i) {
        const std::string want = "HELLO " + std::to_string(i) + "\n";
        EXPECT_EQ(clients[static_cast<size_t>(i)].Receive(want.size()), want) << "client " << i;
      }
    }
    return clients;
  }

  std::string ChildLine(pid_t child, const char *what) const {
    return "subserver[" + std::to_string(child) + "]: " + what;
  }

  uint16_t port_ = 0;
  std::unique_ptr<LineEcho> server_;
};

TEST(LineEchoUsage, MissingOrInvalidPortPrintsUsageAndExits2) {
  const std::vector<std::vector<std::string>> rows = {
      {}, {"0"}, {"65536"}, {"abc"}, {"12x"}, {""}, {"-1"}, {"99999999999999999999"},
  };
  for (const auto &args : rows) {
    SCOPED_TRACE(args.empty() ? "(no argument)" : "port \"" + args[0] + "\"");
    LineEcho server(args);
    ASSERT_GT(server.pid(), 0);
    EXPECT_TRUE(ExitedWith(server.WaitExit(10s), 2));
    EXPECT_EQ(server.err(), std::string("Usage: ") + kLineecho + " <port>\n");
    EXPECT_EQ(server.out(), "");
  }
}

TEST(LineEchoSetup, BusyPortFailsAfterBindRetries) {
  const Fd holder = Listen(0);
  ASSERT_TRUE(holder.ok());
  const auto start = Clock::now();
  LineEcho server({std::to_string(LocalPort(holder.get()))});
  ASSERT_GT(server.pid(), 0);
  EXPECT_TRUE(ExitedWith(server.WaitExit(kStartLimit), 1));
  // Three attempts with 3 and 6 seconds of sleep between them.
  EXPECT_GE(Clock::now() - start, 8s);
  EXPECT_EQ(server.err(), std::string("Server setup failed: ") + strerror(EADDRINUSE) + "\n");
  EXPECT_EQ(server.out(), "");
}

TEST(LineEchoSetup, PortFreedDuringBindRetriesIsBound) {
  Fd holder = Listen(0);
  ASSERT_TRUE(holder.ok());
  const uint16_t port = LocalPort(holder.get());
  LineEcho server({std::to_string(port)});
  ASSERT_GT(server.pid(), 0);
  server.WaitFor([] { return false; }, 1s);
  holder.reset();
  EXPECT_TRUE(server.WaitForLine(server.ServerLine("started."), kStartLimit)) << server.err();
  EXPECT_EQ(server.err(), "");

  int err = 0;
  const Fd c = Connect(port, Clock::now() + kReplyLimit, &err);
  ASSERT_TRUE(c.ok()) << strerror(err);
  ASSERT_TRUE(SendAll(c.get(), "abc\n", Clock::now() + kReplyLimit));
  EXPECT_EQ(Receive(c.get(), 4, Clock::now() + kReplyLimit), "ABC\n");
}

TEST_F(LineEchoServer, EchoesLinesWithLowerCaseLettersRaised) {
  std::string high1, high2;
  for (int b = 128; b < 192; ++b) high1 += static_cast<char>(b);
  for (int b = 192; b < 256; ++b) high2 += static_cast<char>(b);
  const struct {
    std::string sent, reply;
  } rows[] = {
      {"abc\r\n", "ABC\n"},
      {"Hello, World! 0-9 [a-z] {~}\n", "HELLO, WORLD! 0-9 [A-Z] {~}\n"},
      {"\n", "\n"},
      {"\r\n", "\n"},
      {std::string("a\0b\rc\n", 6), "ABC\n"},
      {"caf\xc3\xa9 \xe4\xf6\xfc\n", "CAF\xc3\xa9 \xe4\xf6\xfc\n"},
      {high1 + "\n", high1 + "\n"},
      {high2 + "x\n", high2 + "X\n"},
      {std::string(200, 'q') + "z\n", std::string(200, 'Q') + "Z\n"},
  };
  const Client c = Open();
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.sent));
    ASSERT_TRUE(c.Send(row.sent));
    EXPECT_EQ(c.Receive(row.reply.size()), row.reply);
  }
  // Nothing beyond the replies: after our end the server sends only its close.
  shutdown(c.fd.get(), SHUT_WR);
  EXPECT_EQ(c.Receive(1), "");
}

TEST_F(LineEchoServer, SendsAnOverlongLineBackInPiecesAsTheyAreRead) {
  const Client c = Open();
  // 79 bytes fill the line buffer: they come back before the line ends and
  // well before the reader's 5-second limit could pass. Fewer would wait.
  ASSERT_TRUE(c.Send(std::string(79, 'a')));
  EXPECT_EQ(c.Receive(79, 4s), std::string(79, 'A'));
  ASSERT_TRUE(c.Send("bc\n"));
  EXPECT_EQ(c.Receive(3), "BC\n");
}

TEST_F(LineEchoServer, LogsStartAndDoneWithServerAndChildPids) {
  Client c = Open();
  EXPECT_EQ(c.Exchange("abc\r\n"), "ABC\n");
  const auto child = server_->ChildFor(c.port, kReplyLimit);
  ASSERT_TRUE(child) << server_->out();
  EXPECT_NE(*child, server_->pid());
  const auto kids = ChildrenOf(server_->pid());
  EXPECT_TRUE(std::any_of(kids.begin(), kids.end(), [&](const ProcEntry &k) { return k.pid == *child; }));

  c.fd.reset();
  EXPECT_TRUE(server_->WaitForLine(ChildLine(*child, "done."), kReplyLimit));

  std::vector<std::string> lines = Lines(server_->out());
  std::erase(lines, server_->ServerLine("idle"));
  ASSERT_EQ(lines.size(), 3u) << server_->out();
  EXPECT_EQ(lines[0], server_->ServerLine("started."));
  EXPECT_TRUE(lines[1].starts_with(ChildLine(*child, "started, connected to <"))) << lines[1];
  EXPECT_EQ(lines[2], ChildLine(*child, "done."));
  EXPECT_EQ(server_->err(), "");
}

TEST_F(LineEchoServer, KeepsALineWholeAcrossIdlePauses) {
  const Client c = Open();
  const auto child = server_->ChildFor(c.port, kReplyLimit);
  ASSERT_TRUE(child);
  const std::string idle = ChildLine(*child, "idle");
  const auto idles = [&](int n) {
    return server_->WaitFor([&] { return CountLines(server_->out(), idle) >= n; }, kIdleLimit);
  };
  ASSERT_TRUE(c.Send("par"));
  ASSERT_TRUE(idles(1));
  // The second pause leaves the held part two bytes short of a full piece.
  const std::string middle = "tial" + std::string(70, 'x');
  ASSERT_TRUE(c.Send(middle));
  ASSERT_TRUE(idles(2));
  const std::string tail = std::string(10, 'y') + "\n";
  ASSERT_TRUE(c.Send(tail));
  EXPECT_EQ(c.Receive(3 + middle.size() + tail.size()), Echoed("par" + middle + tail));
  EXPECT_EQ(c.Exchange("still here\n"), "STILL HERE\n");
  EXPECT_EQ(server_->err(), "");
}

TEST_F(LineEchoServer, ServesFiftyConcurrentClientsByteForByte) {
  constexpr int kClients = 50;
  constexpr int kLines = 200;
  constexpr int kLinesPerWrite = 10;
  const std::vector<Client> clients = OpenMany(kClients);
  ASSERT_FALSE(HasFailure());

  std::vector<std::string> errors(kClients);
  std::vector<std::thread> threads;
  const auto deadline = Clock::now() + 120s;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 rng(static_cast<unsigned>(i));
      const std::string alphabet = std::string("abcxyzABCXYZ019 .,;:!?-_/\\\t\x80\xc3\xa9\xff") + '\r' + '\0';
      const int fd = clients[static_cast<size_t>(i)].fd.get();
      for (int line = 0; line < kLines && errors[static_cast<size_t>(i)].empty(); line += kLinesPerWrite) {
        std::string burst;
        for (int k = 0; k < kLinesPerWrite; ++k) {
          const size_t len = std::uniform_int_distribution<size_t>(0, 170)(rng);
          for (size_t j = 0; j < len; ++j) burst += alphabet[rng() % alphabet.size()];
          burst += "\n";
        }
        const std::string want = Echoed(burst);
        if (!SendAll(fd, burst, deadline)) {
          errors[static_cast<size_t>(i)] = "send failed";
        } else if (const std::string got = Receive(fd, want.size(), deadline); got != want) {
          errors[static_cast<size_t>(i)] = "lines " + std::to_string(line) + "+: got " + testing::PrintToString(got) +
                                           ", want " + testing::PrintToString(want);
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(errors[static_cast<size_t>(i)], "") << "client " << i;

  for (const auto &c : clients) EXPECT_TRUE(server_->ChildFor(c.port, 1s)) << "client port " << c.port;
  EXPECT_EQ(server_->err(), "");
}

TEST_F(LineEchoServer, ReapsChildrenSoonAfterClientsLeave) {
  constexpr int kClients = 5;
  std::vector<Client> clients = OpenMany(kClients);
  std::vector<pid_t> children;
  for (const auto &c : clients) {
    const auto child = server_->ChildFor(c.port, kReplyLimit);
    ASSERT_TRUE(child);
    children.push_back(*child);
  }
  EXPECT_EQ(ChildrenOf(server_->pid()).size(), static_cast<size_t>(kClients));

  clients.clear();
  for (pid_t child : children) EXPECT_TRUE(server_->WaitForLine(ChildLine(child, "done."), kReplyLimit));
  // The server collects children at the top of its accept loop, which a
  // 5-second accept limit brings round at least that often.
  const auto deadline = Clock::now() + 8s;
  while (!ChildrenOf(server_->pid()).empty() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  const auto left = ChildrenOf(server_->pid());
  EXPECT_TRUE(left.empty()) << left.size() << " children left, first in state " << left.front().state;
}

TEST_F(LineEchoServer, StoppedServerLeavesNoPortAcceptingConnections) {
  const Client c = Open();
  ASSERT_EQ(c.Exchange("before\n"), "BEFORE\n");
  ASSERT_TRUE(server_->ChildFor(c.port, kReplyLimit));
  ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
  const auto status = server_->WaitExit(10s);
  ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);

  // The child goes on serving its client, but holds no listening socket.
  EXPECT_EQ(c.Exchange("after\n"), "AFTER\n");
  int err = 0;
  const Fd late = Connect(port_, Clock::now() + 10s, &err);
  EXPECT_FALSE(late.ok());
  EXPECT_EQ(err, ECONNREFUSED) << strerror(err);
}

TEST_F(LineEchoServer, LogsEachLineOnceAndAtOnce) {
  // The started line was read before any client came (SetUp waited for it).
  EXPECT_EQ(server_->out(), server_->ServerLine("started.") + "\n");

  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i) {
    Client c = Open();
    ASSERT_EQ(c.Exchange("x\n"), "X\n");
    const auto child = server_->ChildFor(c.port, kReplyLimit);
    ASSERT_TRUE(child);
    children.push_back(*child);
    c.fd.reset();
    ASSERT_TRUE(server_->WaitForLine(ChildLine(*child, "done."), kReplyLimit));
  }
  const std::string &out = server_->out();
  EXPECT_EQ(CountLines(out, server_->ServerLine("started.")), 1) << out;
  for (pid_t child : children) {
    const auto lines = Lines(out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string &l) { return l.starts_with(ChildLine(child, "started, ")); }),
              1)
        << out;
    EXPECT_EQ(CountLines(out, ChildLine(child, "done.")), 1) << out;
  }
}

}  // namespace
