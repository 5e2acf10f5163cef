// The fake FTP server driven by a raw socket client: what a library test will
// rely on, checked byte for byte.
#include "testutil/ftp/fake_ftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/sockpair.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A blocking loopback connection whose reads give up after kFakeIoTimeout.
class Conn {
 public:
  explicit Conn(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(connect(fd_.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    Bound();
  }
  explicit Conn(Fd fd) : fd_(std::move(fd)) { Bound(); }
  int fd() const { return fd_.get(); }
  void Close() { fd_.reset(); }
  void Send(std::string_view bytes, int flags = 0) {
    ASSERT_EQ(send(fd_.get(), bytes.data(), bytes.size(), flags | MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void Cmd(std::string_view line) { Send(std::string(line) + "\r\n"); }
  // Up to n bytes (fewer at end of file or time-out); counts the reads it took.
  std::string Read(std::size_t n, int *reads = nullptr) {
    while (buf_.size() < n && Fill()) {
      if (reads != nullptr) ++*reads;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, out.size());
    return out;
  }
  std::string ReadToEnd() { return Read(std::string::npos); }
  // One whole reply, line ends kept; "" when the connection ends first.
  std::string Reply() {
    std::string out, code;
    for (;;) {
      std::size_t lf;
      while ((lf = buf_.find('\n')) == std::string::npos)
        if (!Fill()) return "";
      std::string line = buf_.substr(0, lf + 1);
      buf_.erase(0, lf + 1);
      out += line;
      if (code.empty()) {
        code = line.substr(0, 3);
        if (line.size() < 4 || line[3] != '-') return out;
      } else if (line.starts_with(code + " ")) {
        return out;
      }
    }
  }

 private:
  void Bound() {
    timeval tv{kFakeIoTimeout.count() / 1000, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  bool Fill() {
    char b[65536];
    ssize_t n = recv(fd_.get(), b, sizeof(b), 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  Fd fd_;
  std::string buf_;
};

// The port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply.
uint16_t PasvPort(const std::string &reply) {
  unsigned h[4], p1 = 0, p2 = 0;
  std::size_t open = reply.find('(');
  EXPECT_NE(open, std::string::npos) << reply;
  if (open == std::string::npos) return 0;
  EXPECT_EQ(std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2],
                        &h[3], &p1, &p2),
            6)
      << reply;
  return static_cast<uint16_t>(p1 << 8 | p2);
}

TEST(FakeFtpReplies, GreetsAndAnswersAScriptedMultiLineReply) {
  FakeFtp ftp({Greeting({"220-Welcome", "220 Ready."}),
               On("SYST").Reply({"215-First", " continued", "215 UNIX Type: L8"})});
  Conn c(ftp.port());
  EXPECT_EQ(c.Reply(), "220-Welcome\r\n220 Ready.\r\n");
  c.Cmd("syst");  // verbs match in any case
  EXPECT_EQ(c.Reply(), "215-First\r\n continued\r\n215 UNIX Type: L8\r\n");
  c.Cmd("XYZZY");
  EXPECT_EQ(c.Reply(), "500 Unknown command.\r\n");
}

TEST(FakeFtpReplies, DeliveryDirectivesArriveIntact) {
  struct Row {
    const char *name;
    FakeRule rule;
    std::string bytes;
    bool one_read;  // all of it must come with the first read
  };
  const Row rows[] = {
      {"plain", On("STAT").Reply({"211 ok"}), "211 ok\r\n", true},
      {"LF only", On("STAT").Reply({"211-a", "211 b"}).LfOnly(), "211-a\n211 b\n", true},
      {"byte at a time", On("STAT").Reply({"211-a", "211 b"}).ByteAtATime(),
       "211-a\r\n211 b\r\n", false},
      {"delayed", On("STAT").Reply({"211 late"}).Delay(50ms), "211 late\r\n", true},
      {"two replies in one packet", On("STAT").Reply({"211 ok", "331 next"}),
       "211 ok\r\n331 next\r\n", true},
      {"raw bytes without a line end", On("STAT").Reply({"211-a"}).Raw("xyz"),
       "211-a\r\nxyz", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    FakeFtp ftp({Greeting({}), row.rule});
    Conn c(ftp.port());
    c.Cmd("STAT");
    int reads = 0;
    EXPECT_EQ(c.Read(row.bytes.size(), &reads), row.bytes);
    if (row.one_read) {
      EXPECT_EQ(reads, 1);
    }
  }
}

TEST(FakeFtpRules, FirstNTimesThenFallsThroughToTheNextMatch) {
  FakeFtp ftp({OnLine("CWD /a").Times(2).Reply({"550 Not yet."}),
               On("CWD").Reply({"250 Changed."}),
               OnPrefix("SITE UMASK").Reply({"200 Umask set."}),
               On("USER").Reply({"230 No password needed."})});
  Conn c(ftp.port());
  c.Reply();
  const std::pair<const char *, const char *> exchanges[] = {
      {"CWD /a", "550 Not yet.\r\n"},        {"CWD /a", "550 Not yet.\r\n"},
      {"CWD /a", "250 Changed.\r\n"},        {"CWD /b", "250 Changed.\r\n"},
      {"SITE UMASK 022", "200 Umask set.\r\n"}, {"SITE IDLE", "500 Unknown command.\r\n"},
      {"USER me", "230 No password needed.\r\n"},  // a default overridden
      {"PASS x", "230 Logged in.\r\n"},
  };
  for (const auto &[cmd, reply] : exchanges) {
    c.Cmd(cmd);
    EXPECT_EQ(c.Reply(), reply) << cmd;
  }
}

TEST(FakeFtpConnections, CloseDirectivesEndTheConnectionAndTheNextOneIsServed) {
  FakeFtp ftp({Greeting({}).Times(1).CloseBefore(), Greeting({}).Times(1).Reset(),
               On("NOOP").Times(1).Reply({"421 Going away."}).CloseAfter()});
  EXPECT_EQ(Conn(ftp.port()).ReadToEnd(), "");  // closed at once
  EXPECT_EQ(Conn(ftp.port()).ReadToEnd(), "");  // reset at once
  Conn c(ftp.port());
  EXPECT_EQ(c.Reply(), "220 Fake FTP server ready.\r\n");
  c.Cmd("NOOP");
  EXPECT_EQ(c.ReadToEnd(), "421 Going away.\r\n");
  Conn d(ftp.port());
  d.Reply();
  d.Cmd("NOOP");
  EXPECT_EQ(d.Reply(), "200 NOOP ok.\r\n");
  d.Cmd("QUIT");
  EXPECT_EQ(d.ReadToEnd(), "221 Goodbye.\r\n");
  EXPECT_TRUE(ftp.WaitForSessionsEnded(4));
  EXPECT_EQ(ftp.Connections(), 4);
  EXPECT_EQ(ftp.Commands(), (Lines{"NOOP", "NOOP", "QUIT"}));
}

TEST(FakeFtpData, PassiveTransfersSendCutAndRecord) {
  struct Row {
    const char *name;
    FakeRule rule;         // its data directive; the replies are added below
    std::string upload;    // what the client sends on the data connection
    std::string download;  // what it must receive there
    FakeTransfer transfer;
  };
  const Row rows[] = {
      {"send", On("RETR").Send("hello\r\n"), "", "hello\r\n", {"RETR f", true, "", 7}},
      {"cut after 4", On("RETR").Send("0123456789").CutAfter(4), "", "0123",
       {"RETR f", true, "", 4}},
      {"upload", On("STOR").Receive(), "uploaded bytes", "",
       {"STOR f", true, "uploaded bytes", 0}},
      {"upload cut after 3", On("STOR").Receive().CutAfter(3), "uploaded bytes", "",
       {"STOR f", true, "upl", 0}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    FakeRule rule = row.rule;
    FakeFtp ftp({rule.Reply({"150 Opening."}).Then({"226 Done."})});
    Conn c(ftp.port());
    c.Reply();
    c.Cmd("PASV");
    std::string pasv = c.Reply();
    EXPECT_TRUE(pasv.starts_with("227 Entering Passive Mode (127,0,0,1,")) << pasv;
    Conn data(PasvPort(pasv));
    c.Cmd(row.transfer.command);
    EXPECT_EQ(c.Reply(), "150 Opening.\r\n");
    if (!row.upload.empty()) {
      data.Send(row.upload);
      data.Close();
    } else {
      EXPECT_EQ(data.ReadToEnd(), row.download);
    }
    EXPECT_EQ(c.Reply(), "226 Done.\r\n");
    EXPECT_EQ(ftp.Transfers(), std::vector<FakeTransfer>{row.transfer});
  }
}

TEST(FakeFtpData, PasvAddressTextCarriesTheRealListenerPort) {
  FakeFtp ftp({On("PASV").Passive().Reply({"227 Entering Passive Mode (10,9,8,7,{p1},{p2})"}),
               On("LIST").Send("a\r\n").Then({"226 Done."})});
  Conn c(ftp.port());
  c.Reply();
  c.Cmd("PASV");
  std::string pasv = c.Reply();
  EXPECT_TRUE(pasv.starts_with("227 Entering Passive Mode (10,9,8,7,")) << pasv;
  Conn data(PasvPort(pasv));  // the fake's listener, reached on loopback
  c.Cmd("LIST");
  EXPECT_EQ(data.ReadToEnd(), "a\r\n");
  EXPECT_EQ(c.Reply(), "226 Done.\r\n");
}

TEST(FakeFtpData, PortConnectsBackToTheAnnouncedAddress) {
  FakeFtp ftp({OnLine("LIST").Reply({"150 Here."}).Send("one\r\n").Then({"226 Done."}),
               OnLine("LIST -a").Reply({"150 Here."}).Send("two\r\n").Then({"226 Done."})
                   .DataFrom("127.0.0.2")});
  Conn c(ftp.port());
  c.Reply();
  for (const auto &[cmd, bytes, from] : {std::tuple{"LIST", "one\r\n", "127.0.0.1"},
                                         std::tuple{"LIST -a", "two\r\n", "127.0.0.2"}}) {
    SCOPED_TRACE(cmd);
    sockaddr_in a{};
    Fd listener = Listen(1, &a);
    unsigned p = ntohs(a.sin_port);
    c.Cmd("PORT 127,0,0,1," + std::to_string(p >> 8) + "," + std::to_string(p & 255));
    EXPECT_EQ(c.Reply(), "200 PORT command successful.\r\n");
    c.Cmd(cmd);
    EXPECT_EQ(c.Reply(), "150 Here.\r\n");
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    Conn data(Fd(accept(listener.get(), reinterpret_cast<sockaddr *>(&peer), &len)));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    EXPECT_STREQ(text, from);
    EXPECT_EQ(data.ReadToEnd(), bytes);
    EXPECT_EQ(c.Reply(), "226 Done.\r\n");
  }
  EXPECT_EQ(ftp.NormalisedCommands(), (Lines{"PORT <addr>", "LIST", "PORT <addr>", "LIST -a"}));
}

TEST(FakeFtpData, AborAfterTheTelnetInterruptIsMatchedAndEndsAStall) {
  FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Stall(),
               On("ABOR").Reply({"426 Transfer aborted.", "226 Abort successful."})});
  Conn c(ftp.port());
  c.Reply();
  c.Cmd("PASV");
  Conn data(PasvPort(c.Reply()));
  c.Cmd("RETR big");
  EXPECT_EQ(c.Reply(), "150 Opening.\r\n");
  c.Send("\xff\xf4");               // IAC IP
  c.Send("\xff\xf2", MSG_OOB);      // IAC DM, the DM marked urgent
  c.Cmd("ABOR");
  const std::string replies = "426 Transfer aborted.\r\n226 Abort successful.\r\n";
  EXPECT_EQ(c.Read(replies.size()), replies);
  EXPECT_EQ(data.ReadToEnd(), "");  // the stalled connection is closed, not reset
  EXPECT_EQ(ftp.Commands(), (Lines{"PASV", "RETR big", "\xff\xf4\xff\xf2" "ABOR"}));
  EXPECT_EQ(ftp.NormalisedCommands(), (Lines{"PASV", "RETR big", "<IAC IP><IAC DM>ABOR"}));
  EXPECT_EQ(ftp.Transfers(), (std::vector<FakeTransfer>{{"RETR big", true, "", 0}}));
}

TEST(FakeFtpTranscript, RecordsTheDefaultLoginExactly) {
  FakeFtp ftp;
  Conn c(ftp.port());
  EXPECT_EQ(c.Reply(), "220 Fake FTP server ready.\r\n");
  for (const char *cmd : {"USER anonymous", "PASS me@", "TYPE I", "EPRT |1|127.0.0.1|1025|"}) {
    c.Cmd(cmd);
    c.Reply();
  }
  c.Cmd("QUIT");
  EXPECT_EQ(c.ReadToEnd(), "221 Goodbye.\r\n");
  EXPECT_EQ(ftp.Commands(),
            (Lines{"USER anonymous", "PASS me@", "TYPE I", "EPRT |1|127.0.0.1|1025|", "QUIT"}));
  EXPECT_EQ(ftp.NormalisedCommands(),
            (Lines{"USER anonymous", "PASS me@", "TYPE I", "EPRT <addr>", "QUIT"}));
}

TEST(FakeFtpTranscript, NormaliseAndStripHandleDynamicAndTelnetParts) {
  const struct {
    std::string line, normalised, stripped;
  } rows[] = {
      {"PORT 127,0,0,1,4,1", "PORT <addr>", "PORT 127,0,0,1,4,1"},
      {"EPRT |1|127.0.0.1|1025|", "EPRT <addr>", "EPRT |1|127.0.0.1|1025|"},
      {"PORT", "PORT", "PORT"},
      {"\xff\xf4\xff\xf2" "ABOR", "<IAC IP><IAC DM>ABOR", "ABOR"},
      {"\xff\xf4\xf2" "ABOR", "<IAC IP>\xf2" "ABOR", "ABOR"},  // urgent byte without its IAC
      {"\xff\xf1NOOP", "<IAC 241>NOOP", "NOOP"},
      {"RETR caf\xc3\xa9", "RETR caf\xc3\xa9", "RETR caf\xc3\xa9"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(NormaliseCommand(row.line), row.normalised) << row.line;
    EXPECT_EQ(StripTelnet(row.line), row.stripped) << row.line;
  }
}

TEST(FakeFtpLifecycle, StopReturnsPromptlyAndClosesEverything) {
  const int fds_before = OpenFdCount();
  {
    // A client that never reads a large download nor says anything else.
    FakeFtp ftp({On("RETR").Send(std::string(32 << 20, 'x'))});
    Conn c(ftp.port());
    c.Reply();
    c.Cmd("PASV");
    Conn data(PasvPort(c.Reply()));
    c.Cmd("RETR big");
    Conn idle(ftp.port());  // waits in the backlog
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    ftp.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFakeIoTimeout);
    EXPECT_EQ(c.ReadToEnd(), "");  // closed by the stop, nothing more sent
    ftp.Stop();  // idempotent
  }
  EXPECT_EQ(OpenFdCount(), fds_before);
}

}  // namespace
}  // namespace kvtest
