#include "ftplib/internal/reply.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ftplib/session.h"
#include "strn/strn.h"
#include "testutil/ftp/lists.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"

namespace {

using kvtest::gLog;
using kvtest::LinesOf;

struct ReplyCase {
  const char *name;
  std::string wire;
  int codeType;
  int code;
  std::vector<std::string> lines;
};

const ReplyCase kReplyCases[] = {
    {"SingleLine", "220 Service ready\r\n", 2, 220, {"Service ready"}},
    {"LfOnly", "220 ok\n", 2, 220, {"ok"}},
    {"CodeAndHyphenLines",
     "230-Welcome\r\n to the host\r\n230-Enjoy\r\n230 Done\r\n",
     2,
     230,
     {"Welcome", " to the host", "Enjoy", "Done"}},
    {"InnerLineWithAnotherCodeIsKeptWhole", "211-Status\r\n150 x\r\n211 End\r\n", 2, 211, {"Status", "150 x", "End"}},
    {"BareCodeInsideGoesOnCodeAndBlankEnds", "211-a\r\n211\r\n211 \r\n", 2, 211, {"a", "", ""}},
    {"ShortFirstLine", "2\r\n", 2, 2, {""}},
    {"ShortFirstLineLfOnly", "21\n", 2, 21, {""}},
    {"BlankLineInsideIsALine", "220-Welcome\r\n\r\n220 Ready.\r\n", 2, 220, {"Welcome", "", "Ready."}},
    {"BlankLfOnlyLinesInside", "220-a\n\n\n220 b\n", 2, 220, {"a", "", "", "b"}},
    {"LineOfCrAndNulInsideIsBlank", std::string("211-a\r\n\r\0\r\r\n211 b\r\n", 19), 2, 211, {"a", "", "b"}},
    {"PureFtpdGreeting",
     "220---------- Welcome to Pure-FTPd [privsep] [TLS] ----------\r\n"
     "220-You are user number 1 of 50 allowed.\r\n"
     "220-Local time is now 09:15. Server port: 2123.\r\n"
     "220-IPv6 connections are also welcome on this server.\r\n"
     "220 You will be disconnected after 15 minutes of inactivity.\r\n",
     2,
     220,
     {"--------- Welcome to Pure-FTPd [privsep] [TLS] ----------", "You are user number 1 of 50 allowed.",
      "Local time is now 09:15. Server port: 2123.", "IPv6 connections are also welcome on this server.",
      "You will be disconnected after 15 minutes of inactivity."}},
    {"MultiLine226", "226-Options: -l\r\n226 4 matches total\r\n", 2, 226, {"Options: -l", "4 matches total"}},
};

class Replies : public kvtest::PairedSessionTest {};

TEST_F(Replies, AssemblesEveryFormOfReply) {
  for (const auto &c : kReplyCases) {
    SCOPED_TRACE(c.name);
    Feed(c.wire);
    ResponsePtr rp = InitResponse();
    ASSERT_EQ(GetResponse(&conn_, rp), 0);
    EXPECT_EQ(rp->codeType, c.codeType);
    EXPECT_EQ(rp->code, c.code);
    EXPECT_EQ(LinesOf(rp->msg), c.lines);
    DoneWithResponse(&conn_, rp);
    EXPECT_FALSE(ShutDown());
  }
}

TEST_F(Replies, ArrivingOneByteAtATimeChangesNothing) {
  ResponsePtr rp = InitResponse();
  std::thread server([this] {
    for (char c : std::string("250-a\r\n250 b\r\n")) {
      Feed(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ASSERT_EQ(GetResponse(&conn_, rp), 0);
  server.join();
  EXPECT_EQ(LinesOf(rp->msg), (std::vector<std::string>{"a", "b"}));
  DoneWithResponse(&conn_, rp);
}

TEST_F(Replies, OverlongLineKeepsItsStartAndDropsTheRest) {
  // 200 characters: the first 158 make the reply, and the rest must not pass
  // for the beginning of the next one.
  const std::string longLine = "200 " + std::string(196, 'x');
  Feed(longLine + "\r\n250 next\r\n");
  ResponsePtr rp = InitResponse();
  ASSERT_EQ(GetResponse(&conn_, rp), 0);
  EXPECT_EQ(rp->code, 200);
  EXPECT_EQ(LinesOf(rp->msg), (std::vector<std::string>{longLine.substr(4, 154)}));
  ReInitResponse(&conn_, rp);
  ASSERT_EQ(GetResponse(&conn_, rp), 0);
  EXPECT_EQ(rp->code, 250);
  EXPECT_EQ(LinesOf(rp->msg), (std::vector<std::string>{"next"}));
  DoneWithResponse(&conn_, rp);
}

TEST_F(Replies, EndlessReplyIsCutOffAndTheSessionShutDown) {
  conn_.ctrlTimeout = 10;
  std::thread server([fd = peer_] {
    const std::string chunk = "211-" + std::string(150, 'y') + "\r\n";
    std::string block;
    for (int i = 0; i < 64; ++i) block += chunk;
    // Stops once the client has hung up.
    while (send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  ResponsePtr rp = InitResponse();
  EXPECT_EQ(GetResponse(&conn_, rp), kFtpErrInvalidReply);
  EXPECT_TRUE(ShutDown());
  server.join();
  DoneWithResponse(&conn_, rp);
  EXPECT_EQ(conn_.errNo, kFtpErrInvalidReply);
}

// Bytes the line reader drops count against the reply's limit like any other.
TEST_F(Replies, FloodOfDroppedBytesIsCutOffAsTooLong) {
  struct Case {
    const char *name;
    std::string start;
    char flood;
  };
  const Case cases[] = {
      {"CrInsideTheFirstLine", "211-x", '\r'},
      {"NulInsideTheFirstLine", "211-x", '\0'},
      {"CrBeforeTheCode", "", '\r'},
      {"NulInsideALaterLine", "211-a\r\n b", '\0'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(c.start);
    // Twice the limit, then silence: a reader that does not count these bytes
    // ends in its read time-out instead.
    std::thread server([fd = peer_, flood = c.flood] {
      const std::string block(size_t{64} << 10, flood);
      for (size_t sent = 0; sent < 2 * kMaxReplyBytes; sent += block.size())
        if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    });
    ResponsePtr rp = InitResponse();
    EXPECT_FTP_RESULT(GetResponse(&conn_, rp), conn_, kFtpErrInvalidReply);
    EXPECT_TRUE(ShutDown());
    server.join();
    EXPECT_EQ(gLog.error, std::vector<std::string>{"Reply from control connection is too long.\n"});
    DoneWithResponse(&conn_, rp);
  }
}

TEST_F(Replies, WholeReplyHasFourTimesTheControlLimit) {
  struct Case {
    const char *name;
    uint32_t ctrlTimeout;
    int readLimit;  // the line reader's limit of each wait
    int dripLines;  // each ~0.6 s after the one before, within readLimit
    int result;
  };
  const Case cases[] = {
      {"DripPastTheWholeLimit", 1, 1, 20, kFtpErrControlTimedOut},
      {"DripWithinTheWholeLimit", 2, 2, 3, 0},
      {"CtrlTimeoutZeroSetsNoWholeLimit", 0, 1, 3, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    conn_.ctrlTimeout = c.ctrlTimeout;
    conn_.ctrlSrl.timeoutLen = c.readLimit;
    Feed("211-start\r\n");
    std::thread server([fd = peer_, lines = c.dripLines] {
      const std::string drip = "211-more\r\n", last = "211 End\r\n";
      for (int i = 0; i < lines; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        if (send(fd, drip.data(), drip.size(), MSG_NOSIGNAL) <= 0) return;
      }
      (void)send(fd, last.data(), last.size(), MSG_NOSIGNAL);
    });
    ResponsePtr rp = InitResponse();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FTP_RESULT(GetResponse(&conn_, rp), conn_, c.result);
    const auto took = std::chrono::steady_clock::now() - start;
    server.join();
    if (c.result == 0) {
      EXPECT_EQ(rp->msg.nLines, c.dripLines + 2);
      EXPECT_FALSE(ShutDown());
    } else {
      // 4 s, and at most a second more while the last wait runs out.
      EXPECT_LT(took, std::chrono::seconds(7));
      EXPECT_TRUE(ShutDown());
      EXPECT_EQ(gLog.error, std::vector<std::string>{"Could not read reply from control connection -- timed out.\n"});
    }
    DoneWithResponse(&conn_, rp);
  }
}

TEST_F(Replies, InvalidFirstLineIsRefusedAndTheSessionStays) {
  struct Case {
    const char *wire;
    const char *error;
  };
  const Case cases[] = {
      {"Hello\r\n", "Invalid reply: \"Hello\"\n"},
      {"\r\n", "Invalid reply: \"\"\n"},  // a blank line, not the end of the connection
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.wire);
    gLog = {};
    Feed(c.wire);
    ResponsePtr rp = InitResponse();
    EXPECT_FTP_RESULT(GetResponse(&conn_, rp), conn_, kFtpErrInvalidReply);
    EXPECT_FALSE(ShutDown());
    EXPECT_EQ(gLog.error, std::vector<std::string>{c.error});
    DoneWithResponse(&conn_, rp);
  }
}

TEST_F(Replies, ClosingServerShutsTheSessionDown) {
  struct Case {
    const char *name;
    std::string wire;
    bool eofOkay;
    std::vector<std::string> lines;
    bool errorLine;
  };
  const Case cases[] = {
      {"Reply421", "421 Timeout\r\n", false, {"Timeout"}, true},
      {"EndOfFileMidReply", "211-one\r\n", false, {"one"}, true},
      {"EndOfFileExpected", "", true, {}, false},
      {"FirstLineCutOff", "21", false, {}, true},
      {"WholeCodeLineCutOff", "220 Ready", false, {}, true},
      {"OverlongFirstLineCutOff", "200 " + std::string(300, 'x'), false, {}, true},
      {"LastLineCutOff", "211-one\r\n211 End", false, {"one"}, true},
      {"CutOffLineExpected", "221 Bye", true, {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(c.wire);
    if (c.name != std::string("Reply421")) shutdown(peer_, SHUT_WR);
    ResponsePtr rp = InitResponse();
    rp->eofOkay = c.eofOkay ? 1 : 0;
    EXPECT_FTP_RESULT(GetResponse(&conn_, rp), conn_, kFtpErrControlClosed);
    EXPECT_TRUE(ShutDown());
    EXPECT_EQ(LinesOf(rp->msg), c.lines);
    EXPECT_EQ(gLog.error, c.errorLine ? std::vector<std::string>{"Remote host has closed the connection.\n"}
                                      : std::vector<std::string>{});
    EXPECT_EQ(rp->hadEof, c.name != std::string("Reply421") ? 1 : 0);
    DoneWithResponse(&conn_, rp);
    // A shut-down session sends nothing more.
    EXPECT_EQ(FTPCmd(&conn_, "NOOP"), kFtpErrNotConnected);
  }
}

TEST_F(Replies, SilentServerTimesOut) {
  conn_.ctrlSrl.timeoutLen = 1;
  Feed("220-half");
  ResponsePtr rp = InitResponse();
  EXPECT_FTP_RESULT(GetResponse(&conn_, rp), conn_, kFtpErrControlTimedOut);
  EXPECT_TRUE(ShutDown());
  ASSERT_EQ(gLog.error.size(), 1u);
  EXPECT_EQ(gLog.error[0], "Could not read reply from control connection -- timed out.\n");
  DoneWithResponse(&conn_, rp);
}

class Commands : public kvtest::PairedSessionTest {};

TEST_F(Commands, TraceMasksPasswordsAndAccounts) {
  struct Case {
    const char *user;
    int firewallType;
    const char *command;
    const char *trace;
  };
  // The library's own anonymous password; any other is the user's.
  Strncpy(lib_.defaultAnonPassword, "me@here", sizeof(lib_.defaultAnonPassword));
  const Case cases[] = {
      {"anonymous", kFirewallNone, "PASS me@here", "Cmd: PASS me@here\n"},
      {"Anonymous", kFirewallNone, "PASS me@here", "Cmd: PASS xxxxxxxx\n"},
      {"anonymous", kFirewallUserAtHost, "PASS me@here", "Cmd: PASS xxxxxxxx\n"},
      {"joe", kFirewallNone, "PASS secret", "Cmd: PASS xxxxxxxx\n"},
      {"joe", kFirewallNone, "PASS me@here", "Cmd: PASS xxxxxxxx\n"},
      {"anonymous", kFirewallNone, "PASS users-own-secret", "Cmd: PASS xxxxxxxx\n"},
      {"anonymous", kFirewallNone, "PASS me@here.too", "Cmd: PASS xxxxxxxx\n"},
      {"anonymous", kFirewallNone, "PASS me@her", "Cmd: PASS xxxxxxxx\n"},
      {"anonymous", kFirewallNone, "PASS", "Cmd: PASS xxxxxxxx\n"},
      {"anonymous", kFirewallNone, "PASSme@here", "Cmd: PASS xxxxxxxx\n"},
      {"anonymous", kFirewallNone, "ACCT budget", "Cmd: ACCT xxxxxxxx\n"},
      {"joe", kFirewallNone, "pass lower", "Cmd: pass lower\n"},  // case-sensitive
      {"joe", kFirewallNone, "USER joe", "Cmd: USER joe\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    gLog.debug.clear();
    Strncpy(conn_.user, c.user, sizeof(conn_.user));
    conn_.firewallType = c.firewallType;
    EXPECT_EQ(FTPCmdNoResponse(&conn_, "%s", c.command), 0);
    EXPECT_EQ(Sent(), std::string(c.command) + "\r\n");
    ASSERT_EQ(gLog.debug.size(), 1u);
    EXPECT_EQ(gLog.debug[0], c.trace);
  }
}

TEST_F(Commands, CommandThatCouldCarryASecondIsRefusedUnsentAndUntraced) {
  const std::string fits = "SITE " + std::string(504, 'a');  // 509 characters
  EXPECT_EQ(FTPCmdNoResponse(&conn_, "%s", fits.c_str()), 0);
  EXPECT_EQ(Sent(), fits + "\r\n");
  gLog.debug.clear();

  const std::string tooLong = fits + "a";
  EXPECT_EQ(FTPCmdNoResponse(&conn_, "%s", tooLong.c_str()), kFtpErrBadParameter);
  EXPECT_EQ(FTPCmdNoResponse(&conn_, "CWD %s", "dir\r\nDELE x"), kFtpErrBadParameter);
  EXPECT_EQ(FTPCmdNoResponse(&conn_, "RETR %s", "a\nb"), kFtpErrBadParameter);
  EXPECT_EQ(FTPCmdNoResponse(&conn_, "RETR a%cb", 0), kFtpErrBadParameter);
  EXPECT_FTP_RESULT(FTPCmd(&conn_, "MKD %s", "x\r"), conn_, kFtpErrBadParameter);
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(gLog.debug.empty());
}

TEST_F(Commands, LastReplyIsPendingWhileACommandRunsThenStored) {
  Feed("200 Type set to I\r\n");
  EXPECT_EQ(FTPCmd(&conn_, "TYPE I"), 2);
  EXPECT_STREQ(conn_.lastFTPCmdResultStr, "Type set to I");
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 200);
  EXPECT_EQ(conn_.lastFTPCmdResultLL.nLines, 1);

  EXPECT_EQ(FTPCmdNoResponse(&conn_, "NOOP"), 0);
  EXPECT_STREQ(conn_.lastFTPCmdResultStr, "");
  EXPECT_EQ(conn_.lastFTPCmdResultNum, -1);
  EXPECT_EQ(conn_.lastFTPCmdResultLL.nLines, 1);  // kept until replaced

  Feed("550-No\r\n550 such file\r\n");
  ResponsePtr rp = InitResponse();
  EXPECT_EQ(RCmd(&conn_, rp, "SIZE x"), 5);
  DoneWithResponse(&conn_, rp);
  EXPECT_STREQ(conn_.lastFTPCmdResultStr, "No");
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 550);
  EXPECT_EQ(conn_.lastFTPCmdResultLL.nLines, 2);
  EXPECT_EQ(Sent(), "TYPE I\r\nNOOP\r\nSIZE x\r\n");
}

int gPrinted = 0;
void CountPrinted(const FTPConnectionInfo *, ResponsePtr) { ++gPrinted; }

TEST_F(Commands, NoSaveReplyIsNeitherShownNorStored) {
  gPrinted = 0;
  conn_.printResponseProc = CountPrinted;
  Feed("200 first\r\n");
  EXPECT_EQ(FTPCmd(&conn_, "NOOP"), 2);
  EXPECT_EQ(gPrinted, 1);
  Feed("211-Features:\r\n MDTM\r\n211 End\r\n");
  ResponsePtr rp = InitResponse();
  rp->printMode = kResponseNoSave | kResponseNoDisplay;
  EXPECT_EQ(RCmd(&conn_, rp, "FEAT"), 2);
  DoneWithResponse(&conn_, rp);
  EXPECT_EQ(gPrinted, 1);
  EXPECT_EQ(conn_.lastFTPCmdResultNum, -1);  // still pending from the FEAT send
  EXPECT_EQ(conn_.lastFTPCmdResultLL.nLines, 1);
  EXPECT_STREQ(conn_.lastFTPCmdResultLL.first->line, "first");
}

TEST_F(Commands, TraceShowsEachReplyLine) {
  Feed("230-Hi\r\n there\r\n230 In\r\n");
  EXPECT_EQ(FTPCmd(&conn_, "USER x"), 2);
  EXPECT_EQ(gLog.debug, (std::vector<std::string>{"Cmd: USER x\n", "230: Hi\n", "      there\n", "     In\n"}));
}

TEST_F(Commands, NotConnectedSendsNothingAndKeepsTheLastReply) {
  Feed("200 ok\r\n");
  ASSERT_EQ(FTPCmd(&conn_, "NOOP"), 2);
  close(conn_.ctrlSocketW);
  conn_.ctrlSocketW = conn_.ctrlSocketR = -1;
  EXPECT_EQ(FTPCmd(&conn_, "NOOP"), kFtpErrNotConnected);
  EXPECT_STREQ(conn_.lastFTPCmdResultStr, "ok");
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 200);
}

TEST_F(Commands, WriteFailureIsReportedWithoutSigpipe) {
  signal(SIGPIPE, SIG_DFL);
  close(peer_);
  peer_ = -1;
  EXPECT_FTP_RESULT(FTPCmd(&conn_, "NOOP"), conn_, kFtpErrSocketWrite);
  ASSERT_EQ(gLog.error.size(), 1u);
  EXPECT_EQ(gLog.error[0].rfind("Could not write to control stream: ", 0), 0u) << gLog.error[0];
}

// Whether nothing or only a part went out, the server's view of the command
// stream is broken: the next command must not be sent on it.
TEST_F(Commands, UnsentCommandShutsTheSessionDown) {
  struct Case {
    const char *name;
    bool peerGone;  // else the peer stops reading and the send times out
    const char *errorStart;
  };
  const Case cases[] = {
      {"PeerClosed", true, "Could not write to control stream: "},
      {"PeerStopsReading", false, "Could not write to control stream: Connection timed out"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    conn_.ctrlTimeout = 1;
    if (c.peerGone) {
      close(peer_);
      peer_ = -1;
    } else {
      const std::string block(4096, 'z');
      while (send(conn_.ctrlSocketW, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      }
    }
    EXPECT_FTP_RESULT(FTPCmd(&conn_, "NOOP"), conn_, kFtpErrSocketWrite);
    EXPECT_TRUE(ShutDown());
    EXPECT_EQ(conn_.connected, 0);
    ASSERT_EQ(gLog.error.size(), 1u);
    EXPECT_EQ(gLog.error[0].rfind(c.errorStart, 0), 0u) << gLog.error[0];
    EXPECT_EQ(FTPCmd(&conn_, "NOOP"), kFtpErrNotConnected);
    EXPECT_EQ(FTPCmdNoResponse(&conn_, "NOOP"), kFtpErrNotConnected);
  }
}

TEST_F(Commands, RecordChecksComeFirst) {
  EXPECT_EQ(FTPCmd(nullptr, "NOOP"), kFtpErrBadParameter);
  conn_.magic[0] = 'X';
  conn_.errNo = 0;
  EXPECT_EQ(FTPCmd(&conn_, "NOOP"), kFtpErrBadMagic);
  EXPECT_EQ(RCmd(&conn_, nullptr, "NOOP"), kFtpErrBadMagic);
  EXPECT_EQ(FTPCmdNoResponse(&conn_, "NOOP"), kFtpErrBadMagic);
  EXPECT_EQ(conn_.errNo, 0);
  conn_.magic[0] = 'L';
  EXPECT_EQ(Sent(), "");
}

TEST_F(Commands, WaitResponseTellsWhetherAReplyIsWaiting) {
  EXPECT_EQ(WaitResponse(&conn_, 0), 0);
  Feed("200 x\r\n");
  EXPECT_GT(WaitResponse(&conn_, 1), 0);
  conn_.ctrlSocketR = -1;
  EXPECT_EQ(WaitResponse(&conn_, 0), -1);
}

TEST(BufferGets, ReadsLinesThroughTheCallersBuffer) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(write(fds[1], "ab\r\nc", 5), 5);
  close(fds[1]);
  char buf[16], line[16];
  char *bp = buf, *end = buf;
  EXPECT_EQ(BufferGets(line, sizeof(line), fds[0], buf, &bp, &end, sizeof(buf)), 2);
  EXPECT_STREQ(line, "ab");
  EXPECT_EQ(BufferGets(line, sizeof(line), fds[0], buf, &bp, &end, sizeof(buf)), 1);
  EXPECT_STREQ(line, "c");
  EXPECT_EQ(BufferGets(line, sizeof(line), fds[0], buf, &bp, &end, sizeof(buf)), -1);
  close(fds[0]);
}

}  // namespace
