// Proves the real-server fixtures with a raw socket client of the test's own:
// each server starts, greets, takes both logins, lists and stores through a
// passive data connection, and is gone once its fixture is.
#include "testutil/ftp/ftp_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testutil/files.h"
#include "testutil/skip.h"
#include "testutil/sockpair.h"

namespace {

using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::detail::UniqueFd;
using testing::HasSubstr;
using testing::Not;
using Clock = std::chrono::steady_clock;
using namespace std::literals;

constexpr auto kIoBound = 30s;  // per reply or transfer; a hang fails, it does not block ctest

// Bytes a text-mode transfer would change, so a wrong TYPE shows.
constexpr std::string_view kUpload = "line one\r\nline two\n\0\x80\xff end\r"sv;

[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what); }

UniqueFd ConnectLoopback(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
    Fail("connect 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  if (!kvtest::SendAll(fd, bytes)) Fail(std::string("send: ") + std::strerror(errno));
}

// Appends what one recv() gives within the deadline; false at end of stream.
bool ReceiveSome(int fd, Clock::time_point deadline, std::string *into) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) Fail("no data within the time bound");
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(std::string("recv: ") + std::strerror(errno));
    into->append(buf, static_cast<size_t>(n));
    return n > 0;
  }
}

struct Reply {
  int code = 0;
  std::string text;  // every line, joined with '\n'
};

// Just enough of a control connection to drive a server by hand.
class RawFtp {
 public:
  explicit RawFtp(uint16_t port) : fd_(ConnectLoopback(port)), greeting_(ReadReply()) {}

  const Reply &greeting() const { return greeting_; }

  Reply Command(std::string_view line) {
    SendAll(fd_.get(), std::string(line) + "\r\n");
    return ReadReply();
  }

  // USER, then PASS unless USER alone logged in.
  Reply Login(std::string_view user, std::string_view password) {
    Reply reply = Command("USER " + std::string(user));
    return reply.code == 331 ? Command("PASS " + std::string(password)) : reply;
  }

  std::string List() {
    UniqueFd data = OpenPassive();
    ExpectOpening(Command("LIST"));
    std::string listing;
    const auto deadline = Clock::now() + kIoBound;
    while (ReceiveSome(data.get(), deadline, &listing)) {
    }
    // Closed before the final reply is read: proftpd holds its 226 back for
    // about ten seconds while the client keeps the connection open.
    data.Reset();
    ExpectClosing(ReadReply());
    return listing;
  }

  void Store(std::string_view name, std::string_view bytes) {
    UniqueFd data = OpenPassive();
    ExpectOpening(Command("STOR " + std::string(name)));
    SendAll(data.get(), bytes);
    data.Reset();  // end of file for the server
    ExpectClosing(ReadReply());
  }

 private:
  // Reads one reply: "ddd-" opens a multi-line one, "ddd " ends it.
  Reply ReadReply() {
    Reply reply;
    const auto deadline = Clock::now() + kIoBound;
    for (;;) {
      size_t eol;
      while ((eol = pending_.find('\n')) == std::string::npos)
        if (!ReceiveSome(fd_.get(), deadline, &pending_))
          Fail("control connection closed; reply so far: \"" + reply.text + pending_ + "\"");
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!reply.text.empty()) reply.text += '\n';
      reply.text += line;
      if (line.size() >= 4 && line[3] == ' ' && line.find_first_not_of("0123456789") == 3) {
        reply.code = std::stoi(line.substr(0, 3));
        return reply;
      }
    }
  }

  // PASV, and a connection to the port its reply names.
  UniqueFd OpenPassive() {
    Reply reply = Command("PASV");
    unsigned h1, h2, h3, h4, p1, p2;
    size_t open = reply.text.find('(');
    if (reply.code != 227 || open == std::string::npos ||
        std::sscanf(reply.text.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1,
                    &p2) != 6 ||
        p1 > 255 || p2 > 255)
      Fail("bad PASV reply: " + reply.text);
    return ConnectLoopback(static_cast<uint16_t>(p1 * 256 + p2));
  }

  // pyftpdlib opens with 125, the others with 150.
  static void ExpectOpening(const Reply &reply) {
    if (reply.code != 125 && reply.code != 150) Fail("transfer not started: " + reply.text);
  }

  static void ExpectClosing(const Reply &reply) {
    if (reply.code != 226) Fail("transfer not completed: " + reply.text);
  }

  UniqueFd fd_;
  std::string pending_;
  Reply greeting_;
};

class RealFtpServerTest : public testing::TestWithParam<FtpServerKind> {};

// The greeting proves the instance is ours where the server carries a token, and
// proftpd's must still begin with its product name.
void ExpectOwnGreeting(const FtpServer &server, const Reply &greeting) {
  EXPECT_EQ(greeting.code, 220) << greeting.text;
  EXPECT_THAT(greeting.text, HasSubstr(server.token()));
  if (server.kind() == FtpServerKind::kProftpd) {
    EXPECT_THAT(greeting.text, testing::StartsWith("220 ProFTPD ")) << greeting.text;
  }
}

TEST_P(RealFtpServerTest, UserListsStoresAndStopLeavesNothing) {
  auto server = std::make_unique<FtpServer>(GetParam());
  ASSERT_TRUE(kvtest::WriteText(server->root() + "/hello.txt", "hello, world\n"));
  {
    RawFtp ftp(server->port());
    ExpectOwnGreeting(*server, ftp.greeting());
    Reply login = ftp.Login(server->user(), server->password());
    ASSERT_EQ(login.code, 230) << login.text;
    EXPECT_THAT(ftp.List(), HasSubstr("hello.txt"));
    ASSERT_EQ(ftp.Command("TYPE I").code, 200);
    ftp.Store("upload.bin", kUpload);
    EXPECT_EQ(kvtest::ReadText(server->root() + "/upload.bin"), kUpload);
    EXPECT_EQ(ftp.Command("QUIT").code, 221);
  }
  const pid_t pid = server->pid();
  const std::string folder = server->folder();
  server.reset();
  errno = 0;
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "server process " << pid << " outlived its fixture";
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_P(RealFtpServerTest, AnonymousListsTheRoot) {
  FtpServer server(GetParam());
  if (!server.anonymous()) KV_SKIP_OR_FAIL(server.name() << " takes no anonymous login");
  ASSERT_TRUE(kvtest::WriteText(server.root() + "/hello.txt", "hello, world\n"));
  RawFtp ftp(server.port());
  Reply login = ftp.Login("anonymous", "tester@example.com");
  ASSERT_EQ(login.code, 230) << login.text;
  EXPECT_THAT(ftp.List(), HasSubstr("hello.txt"));
  EXPECT_EQ(ftp.Command("QUIT").code, 221);
}

TEST_P(RealFtpServerTest, TwoInstancesServeTheirOwnRoots) {
  FtpServer first(GetParam());
  FtpServer second(GetParam());
  EXPECT_NE(first.port(), second.port());
  EXPECT_TRUE(first.passive_high() < second.passive_low() ||
              second.passive_high() < first.passive_low());
  ASSERT_TRUE(kvtest::WriteText(first.root() + "/first.txt", "1\n"));
  ASSERT_TRUE(kvtest::WriteText(second.root() + "/second.txt", "2\n"));
  RawFtp to_first(first.port());
  RawFtp to_second(second.port());
  ExpectOwnGreeting(first, to_first.greeting());
  ExpectOwnGreeting(second, to_second.greeting());
  ASSERT_EQ(to_first.Login(first.user(), first.password()).code, 230);
  ASSERT_EQ(to_second.Login(second.user(), second.password()).code, 230);
  std::string first_listing = to_first.List();
  EXPECT_THAT(first_listing, HasSubstr("first.txt"));
  EXPECT_THAT(first_listing, Not(HasSubstr("second.txt")));
  std::string second_listing = to_second.List();
  EXPECT_THAT(second_listing, HasSubstr("second.txt"));
  EXPECT_THAT(second_listing, Not(HasSubstr("first.txt")));
}

std::string KindTestName(const testing::TestParamInfo<FtpServerKind> &info) {
  std::string name;
  for (char c : kvtest::FtpServerKindName(info.param))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Servers, RealFtpServerTest,
                         testing::ValuesIn(kvtest::kAllFtpServerKinds), KindTestName);

}  // namespace

namespace kvtest {
// Names the server in gtest's messages rather than its enum's bytes.
void PrintTo(FtpServerKind kind, std::ostream *out) { *out << FtpServerKindName(kind); }
}  // namespace kvtest
