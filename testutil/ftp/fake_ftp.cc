#include "testutil/ftp/fake_ftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "testutil/sockpair.h"

namespace kvtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kIac = 255;
constexpr unsigned char kIp = 244;
constexpr unsigned char kDm = 242;
// A poll slice: how quickly a wait notices Stop().
constexpr std::chrono::milliseconds kSlice{20};
// A client that sends this much without a line feed gets it taken as one line.
constexpr std::size_t kMaxLine = 64 * 1024;

FakeRule Row(FakeRule::Match m, std::string_view pattern) {
  FakeRule r;
  r.match = m;
  r.pattern = std::string(pattern);
  return r;
}

std::vector<FakeRule> DefaultRules() {
  return {
      Greeting({"220 Fake FTP server ready."}),
      On("USER").Reply({"331 Password required."}),
      On("PASS").Reply({"230 Logged in."}),
      On("TYPE").Reply({"200 Type set."}),
      On("NOOP").Reply({"200 NOOP ok."}),
      On("PORT").Reply({"200 PORT command successful."}),
      On("EPRT").Reply({"200 EPRT command successful."}),
      On("PASV").Passive().Reply({"227 Entering Passive Mode (127,0,0,1,{p1},{p2})."}),
      On("EPSV").Passive().Reply({"229 Entering Extended Passive Mode (|||{port}|)."}),
      On("ABOR").Reply({"226 Abort successful."}),
      On("QUIT").Reply({"221 Goodbye."}).CloseAfter(),
  };
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string_view Verb(std::string_view line) { return line.substr(0, line.find(' ')); }

bool Matches(const FakeRule &r, std::string_view line, bool greeting) {
  if (greeting) return r.match == FakeRule::Match::kGreeting;
  switch (r.match) {
    case FakeRule::Match::kGreeting: return false;
    case FakeRule::Match::kVerb: return EqualNoCase(Verb(line), r.pattern);
    case FakeRule::Match::kLine: return line == r.pattern;
    case FakeRule::Match::kPrefix: return line.starts_with(r.pattern);
  }
  return false;
}

void ReplaceAll(std::string *s, std::string_view from, std::string_view to) {
  for (std::size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void SetInt(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof(value));
}

// "h1,h2,h3,h4,p1,p2" (PORT) or "|1|addr|port|" (EPRT) into an IPv4 address.
std::optional<sockaddr_in> ParseActive(std::string_view line) {
  std::string verb(Verb(line));
  std::string arg(line.size() > verb.size() ? line.substr(verb.size() + 1) : "");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (EqualNoCase(verb, "PORT")) {
    unsigned v[6];
    char end;
    if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &end) != 6 ||
        std::any_of(v, v + 6, [](unsigned x) { return x > 255; }))
      return std::nullopt;
    a.sin_addr.s_addr = htonl(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
    a.sin_port = htons(static_cast<uint16_t>(v[4] << 8 | v[5]));
    return a;
  }
  if (EqualNoCase(verb, "EPRT") && arg.size() > 1) {
    char d = arg[0];
    std::size_t p1 = arg.find(d, 1), p2 = arg.find(d, p1 + 1), p3 = arg.find(d, p2 + 1);
    if (p3 == std::string::npos || arg.substr(1, p1 - 1) != "1") return std::nullopt;
    std::string host = arg.substr(p1 + 1, p2 - p1 - 1);
    unsigned port = 0;
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        std::sscanf(arg.substr(p2 + 1, p3 - p2 - 1).c_str(), "%u", &port) != 1 || port > 65535)
      return std::nullopt;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }
  return std::nullopt;
}

}  // namespace

FakeRule Greeting(std::vector<std::string> lines) {
  return Row(FakeRule::Match::kGreeting, "").Reply(std::move(lines));
}
FakeRule On(std::string_view verb) { return Row(FakeRule::Match::kVerb, verb); }
FakeRule OnLine(std::string_view line) { return Row(FakeRule::Match::kLine, line); }
FakeRule OnPrefix(std::string_view prefix) { return Row(FakeRule::Match::kPrefix, prefix); }

std::string StripTelnet(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) == kIac && i + 1 < line.size()) {
      ++i;  // the command byte goes with it
      continue;
    }
    // The urgent byte may come without its IAC when a client marks it alone.
    if (out.empty() && static_cast<unsigned char>(line[i]) == kDm) continue;
    out += line[i];
  }
  return out;
}

std::string NormaliseCommand(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  for (; i + 1 < line.size() && static_cast<unsigned char>(line[i]) == kIac; i += 2) {
    auto c = static_cast<unsigned char>(line[i + 1]);
    out += c == kIp ? "<IAC IP>" : c == kDm ? "<IAC DM>" : "<IAC " + std::to_string(c) + ">";
  }
  std::string_view rest = line.substr(i);
  std::string_view verb = Verb(rest);
  if ((EqualNoCase(verb, "PORT") || EqualNoCase(verb, "EPRT")) && verb.size() < rest.size())
    return out + std::string(verb) + " <addr>";
  return out + std::string(rest);
}

struct FakeFtp::Impl {
  std::vector<FakeRule> rules;  // the test's, then the defaults; server thread only
  Fd listener;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::string> commands;
  std::vector<FakeTransfer> transfers;
  int accepted = 0;
  int ended = 0;

  // One control connection's state; server thread only.
  Fd ctrl;
  std::string inbuf;
  Fd pasv;                           // the passive listener
  std::optional<sockaddr_in> active; // the last PORT/EPRT address
  Fd stalled;                        // a data connection kept open by Stall()

  void Run();
  void Serve();
  bool Answer(const std::string &line, bool greeting);
  const FakeRule *Pick(std::string_view line, bool greeting);
  bool Wait(int fd, short events, Clock::time_point deadline) const;
  bool Pause(std::chrono::milliseconds d) const;
  std::size_t SendAll(int fd, std::string_view bytes) const;
  std::optional<std::string> ReadLine();
  bool Write(const FakeRule &r, const std::vector<std::string> &lines, std::string_view raw);
  void OpenPassive();
  Fd OpenData(const FakeRule &r);
  void RunData(const FakeRule &r, const std::string &line);
  void Record(FakeTransfer t);
};

// Waits for `events` on fd in short slices; false on time-out, Stop() or error.
bool FakeFtp::Impl::Wait(int fd, short events, Clock::time_point deadline) const {
  while (!stopping.load()) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(kSlice.count()));
    if (n > 0) return true;  // errors and hang-ups surface in the next read or write
    if (n < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

// Sleeps `d`, cut short by Stop(); false when stopped.
bool FakeFtp::Impl::Pause(std::chrono::milliseconds d) const {
  auto deadline = Clock::now() + d;
  while (!stopping.load()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kSlice));
  }
  return false;
}

// Writes all of `bytes` unless the peer goes, Stop() comes or no progress is made
// within kFakeIoTimeout; returns the count written.
std::size_t FakeFtp::Impl::SendAll(int fd, std::string_view bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(fd, POLLOUT, Clock::now() + kFakeIoTimeout)) break;
    } else {
      break;
    }
  }
  return done;
}

// The next command line without CR LF; nullopt at end of file, error or Stop().
std::optional<std::string> FakeFtp::Impl::ReadLine() {
  for (;;) {
    std::size_t lf = inbuf.find('\n');
    if (lf != std::string::npos || inbuf.size() >= kMaxLine) {
      std::size_t len = lf == std::string::npos ? inbuf.size() : lf;
      std::string line = inbuf.substr(0, len);
      inbuf.erase(0, lf == std::string::npos ? len : len + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // A client may idle as long as it likes; only Stop() ends this wait.
    if (!Wait(ctrl.get(), POLLIN, Clock::time_point::max())) return std::nullopt;
    char buf[4096];
    ssize_t n = recv(ctrl.get(), buf, sizeof(buf), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::nullopt;
    inbuf.append(buf, static_cast<std::size_t>(n));
  }
}

const FakeRule *FakeFtp::Impl::Pick(std::string_view line, bool greeting) {
  for (FakeRule &r : rules) {
    if (r.times == 0 || !Matches(r, line, greeting)) continue;
    if (r.times > 0) --r.times;
    return &r;
  }
  return nullptr;
}

bool FakeFtp::Impl::Write(const FakeRule &r, const std::vector<std::string> &lines,
                          std::string_view raw) {
  std::string out;
  for (const std::string &l : lines) out += l + (r.lf_only ? "\n" : "\r\n");
  out += raw;
  if (pasv.get() >= 0) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(pasv.get(), reinterpret_cast<sockaddr *>(&a), &len);
    unsigned p = ntohs(a.sin_port);
    ReplaceAll(&out, "{p1}", std::to_string(p >> 8));
    ReplaceAll(&out, "{p2}", std::to_string(p & 255));
    ReplaceAll(&out, "{port}", std::to_string(p));
  }
  if (!r.byte_at_a_time) return SendAll(ctrl.get(), out) == out.size();
  for (char c : out) {
    if (SendAll(ctrl.get(), std::string_view(&c, 1)) != 1) return false;
    if (!Pause(std::chrono::milliseconds(1))) return false;
  }
  return true;
}

void FakeFtp::Impl::OpenPassive() {
  active.reset();
  pasv = Listen(4, nullptr);
  SetNonBlocking(pasv.get());
}

// The data connection for a transfer, or an empty Fd when it was not made in time.
Fd FakeFtp::Impl::OpenData(const FakeRule &r) {
  auto deadline = Clock::now() + kFakeIoTimeout;
  if (active) {
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    if (!r.data_from.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      if (inet_pton(AF_INET, r.data_from.c_str(), &from.sin_addr) != 1 ||
          bind(s.get(), reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0)
        return Fd();
    }
    SetNonBlocking(s.get());
    if (connect(s.get(), reinterpret_cast<const sockaddr *>(&*active), sizeof(*active)) != 0) {
      int err = 0;
      socklen_t len = sizeof(err);
      if (errno != EINPROGRESS || !Wait(s.get(), POLLOUT, deadline) ||
          getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return Fd();
    }
    return s;
  }
  if (pasv.get() < 0) return Fd();
  while (Wait(pasv.get(), POLLIN, deadline)) {
    Fd s(accept(pasv.get(), nullptr, nullptr));
    if (s.get() >= 0) {
      SetNonBlocking(s.get());
      return s;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
  return Fd();
}

void FakeFtp::Impl::Record(FakeTransfer t) {
  std::lock_guard<std::mutex> lock(mu);
  transfers.push_back(std::move(t));
}

void FakeFtp::Impl::RunData(const FakeRule &r, const std::string &line) {
  stalled.reset();
  FakeTransfer t;
  t.command = line;
  Fd s = OpenData(r);
  t.connected = s.get() >= 0;
  if (!t.connected) return Record(std::move(t));
  switch (r.data) {
    case FakeRule::Data::kNone:
      break;
    case FakeRule::Data::kSend:
      t.sent = SendAll(s.get(), std::string_view(r.data_bytes).substr(0, r.cut_after));
      break;
    case FakeRule::Data::kReceive:
      // Until the client's end of file, the cut, or kFakeIoTimeout without a byte.
      while (t.received.size() < r.cut_after &&
             Wait(s.get(), POLLIN, Clock::now() + kFakeIoTimeout)) {
        char buf[16384];
        std::size_t want = std::min(sizeof(buf), r.cut_after - t.received.size());
        ssize_t n = recv(s.get(), buf, want, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        t.received.append(buf, static_cast<std::size_t>(n));
      }
      break;
    case FakeRule::Data::kStall:
      stalled = std::move(s);
      break;
  }
  Record(std::move(t));
}

// Answers one command (or the greeting); false when the connection is to end.
bool FakeFtp::Impl::Answer(const std::string &line, bool greeting) {
  std::string seen = StripTelnet(line);
  if (!greeting) {
    if (auto a = ParseActive(seen)) {
      active = a;
      pasv.reset();
    }
    if (EqualNoCase(Verb(seen), "ABOR")) stalled.reset();
  }
  const FakeRule *r = Pick(seen, greeting);
  static const FakeRule kUnknown = On("").Reply({"500 Unknown command."});
  if (r == nullptr) r = &kUnknown;
  if (r->close == FakeRule::Close::kBefore) return false;
  if (r->close == FakeRule::Close::kReset) {
    linger off{1, 0};
    setsockopt(ctrl.get(), SOL_SOCKET, SO_LINGER, &off, sizeof(off));
    return false;
  }
  if (!Pause(r->delay)) return false;
  if (r->passive) OpenPassive();
  if (!Write(*r, r->lines, r->raw)) return false;
  if (r->data != FakeRule::Data::kNone) RunData(*r, line);
  if (!r->then_lines.empty() && !Write(*r, r->then_lines, "")) return false;
  return r->close != FakeRule::Close::kAfter;
}

void FakeFtp::Impl::Serve() {
  SetNonBlocking(ctrl.get());
  // The client's urgent byte (the Telnet DM of an abort) stays in the stream.
  SetInt(ctrl.get(), SOL_SOCKET, SO_OOBINLINE, 1);
  // Byte-at-a-time writes must leave as separate segments.
  SetInt(ctrl.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  if (Answer("", true)) {
    while (std::optional<std::string> line = ReadLine()) {
      {
        std::lock_guard<std::mutex> lock(mu);
        commands.push_back(*line);
      }
      if (!Answer(*line, false)) break;
    }
  }
  ctrl.reset();
  inbuf.clear();
  pasv.reset();
  active.reset();
  stalled.reset();
}

void FakeFtp::Impl::Run() {
  while (Wait(listener.get(), POLLIN, Clock::time_point::max())) {
    ctrl = Fd(accept(listener.get(), nullptr, nullptr));
    if (ctrl.get() < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu);
      ++accepted;
    }
    Serve();
    {
      std::lock_guard<std::mutex> lock(mu);
      ++ended;
    }
    changed.notify_all();
  }
}

FakeFtp::FakeFtp(std::vector<FakeRule> rules) : impl_(std::make_unique<Impl>()) {
  impl_->rules = std::move(rules);
  for (FakeRule &r : DefaultRules()) impl_->rules.push_back(std::move(r));
  sockaddr_in a{};
  impl_->listener = Listen(8, &a);
  SetNonBlocking(impl_->listener.get());
  impl_->port = ntohs(a.sin_port);
  impl_->thread = std::thread([this] { impl_->Run(); });
}

FakeFtp::~FakeFtp() { Stop(); }

uint16_t FakeFtp::port() const { return impl_->port; }

void FakeFtp::Stop() {
  impl_->stopping.store(true);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->listener.reset();
}

std::vector<std::string> FakeFtp::Commands() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->commands;
}

std::vector<std::string> FakeFtp::NormalisedCommands() const {
  std::vector<std::string> out = Commands();
  for (std::string &c : out) c = NormaliseCommand(c);
  return out;
}

std::vector<FakeTransfer> FakeFtp::Transfers() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transfers;
}

int FakeFtp::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->accepted;
}

bool FakeFtp::WaitForSessionsEnded(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->ended >= n; });
}

}  // namespace kvtest
