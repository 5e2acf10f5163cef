#include "ftplib/internal/data.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ftplib/init.h"
#include "ftplib/internal/control.h"
#include "ftplib/internal/reply.h"
#include "ftplib/session.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/sockpair.h"
#include "testutil/ticker.h"

namespace {

using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::gLog;
using kvtest::On;

constexpr char kData[] = "hello over the data connection\n";
const char kDefaultPasv[] = "227 Entering Passive Mode (127,0,0,1,{p1},{p2}).";
const std::string kBogusPort =
    "Server sent back a bogus port number.\nI will fall back to PORT instead of PASV mode.\n";
const std::string kRefusedLine = "connect failed: Connection refused.\n";
const std::string kFallingBack = "Falling back to PORT instead of PASV mode.\n";

FakeRule RetrRule() { return On("RETR").Reply({"150 Opening."}).Send(kData).Then({"226 Done."}); }

// A loopback port nobody listens on (held a moment, then released).
int DeadPort() {
  sockaddr_in a{};
  kvtest::Fd l = kvtest::Listen(1, &a);
  return ntohs(a.sin_port);
}

// A PASV reply naming `port` on the loopback host; `highExtra` is added to the
// high byte, so 256 keeps the port but puts that number out of byte range.
std::string PasvReplyFor(int port, int highExtra = 0) {
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string((port >> 8) + highExtra) + "," +
         std::to_string(port & 255) + ").";
}

std::string Dotted(const in_addr &a) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

bool DebugMentions(const std::string &text) {
  for (const std::string &l : gLog.debug)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// The record of a session that connects without logging in.
constexpr kvtest::FakeLoginOptions kNoLogin{.connTimeout = 2, .ctrlTimeout = 5};

// Gives s a control connection to `ftp`, without a login (the fake needs none).
void Connect(kvtest::FakeSession &s, const FakeFtp &ftp) {
  ASSERT_EQ(FTPAllocateHost(&s.conn), 0);
  ASSERT_EQ(OpenControlConnection(&s.conn, "127.0.0.1", ftp.port()), 0);
  gLog = {};
}

// Ends the session and waits until the fake has closed its side, so that only
// descriptors the library lost remain open.
void Hangup(FTPConnectionInfo *conn, const FakeFtp &ftp) {
  FTPShutdownHost(conn);
  EXPECT_TRUE(ftp.WaitForSessionsEnded(1));
}

// Reads one reply left on the connection; its code, or the reader's error.
int NextReplyCode(FTPCIPtr cip) {
  ResponsePtr rp = InitResponse();
  const int r = GetResponse(cip, rp);
  const int code = r < 0 ? r : rp->code;
  DoneWithResponse(cip, rp);
  return code;
}

// "RETR f" over the open data connection: the bytes that arrived, or a note
// of the step that failed.
std::string Retrieve(FTPCIPtr cip) {
  ResponsePtr rp = InitResponse();
  const int r = RCmd(cip, rp, "RETR f");
  DoneWithResponse(cip, rp);
  if (r != 1) return "<RETR gave " + std::to_string(r) + ">";
  if (const int a = AcceptDataConnection(cip); a != 0) return "<accept gave " + std::to_string(a) + ">";
  std::string got = kvtest::ReadToEnd(cip->dataSocket);
  CloseDataConnection(cip);
  if (const int code = NextReplyCode(cip); code != 226) return "<final reply " + std::to_string(code) + ">";
  return got;
}

// The PORT line that announces the session's data socket.
std::string PortLineFor(const FTPConnectionInfo &conn) {
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (getsockname(conn.dataSocket, reinterpret_cast<sockaddr *>(&bound), &len) != 0) return "<no socket>";
  const auto *a = reinterpret_cast<const unsigned char *>(&conn.ourCtlAddr.sin_addr);
  const unsigned port = ntohs(bound.sin_port);
  char line[64];
  std::snprintf(line, sizeof(line), "PORT %u,%u,%u,%u,%u,%u", a[0], a[1], a[2], a[3], port >> 8, port & 255);
  return line;
}

std::string LastPortCommand(const FakeFtp &ftp) {
  std::string last;
  for (const std::string &c : ftp.Commands())
    if (c.starts_with("PORT ")) last = c;
  return last;
}

// ---- Opening a data connection against the fake server ----

struct OpenCase {
  const char *name;
  int mode;
  std::vector<FakeRule> rules;  // before RetrRule() and the defaults
  int result;
  std::vector<std::string> commands;  // normalised, RETR included when it worked
  std::vector<std::string> errors;
  int dataPortMode;  // afterwards; the row's mode before
  int hasPASV;       // afterwards; unknown before unless hasPASVBefore says
  const char *otherAddr = nullptr;  // the address a PASV reply named instead of the peer
  int hasPASVBefore = kCapabilityUnknown;
};

// A listener whose one-place backlog is taken: a further connect gets no
// answer, so it times out.
struct FullListener {
  FullListener() {
    sockaddr_in a{};
    listener = kvtest::Listen(0, &a);
    port = ntohs(a.sin_port);
    queued = kvtest::Fd(socket(AF_INET, SOCK_STREAM, 0));
    if (connect(queued.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) abort();
  }
  kvtest::Fd listener, queued;
  int port = 0;
};

std::vector<OpenCase> OpenCases(int stalledPort) {
  const int dead = DeadPort();
  const std::vector<std::string> pasvRetr = {"PASV", "RETR f"};
  const std::vector<std::string> fallback = {"PASV", "PORT <addr>", "RETR f"};
  const std::vector<std::string> pasvOnly = {"PASV"};
  constexpr int kUnknown = kCapabilityUnknown;
  return {
      {"PasvWorksInPasvMode", kDataPortModePasv, {}, 0, pasvRetr, {}, kDataPortModePasv, 1},
      {"PasvWorksInMixedMode", kDataPortModePasvThenPort, {}, 0, pasvRetr, {}, kDataPortModePasv, 1},
      {"PasvRefusedFallsBackToPortOnce", kDataPortModePasvThenPort, {On("PASV").Reply({"502 No PASV."})}, 0,
       fallback, {"Passive mode refused.\n"}, kDataPortModePort, 0},
      {"PasvRefusedFailsInPasvMode", kDataPortModePasv, {On("PASV").Reply({"502 No PASV."})},
       kFtpErrPassiveMode, pasvOnly, {"Passive mode refused.\n"}, kDataPortModePasv, 0},
      {"PasvWithoutNumbersFallsBack", kDataPortModePasvThenPort,
       {On("PASV").Reply({"227 Entering Passive Mode."})}, 0, fallback,
       {"Cannot parse PASV response: Entering Passive Mode.\n", "Passive mode refused.\n"}, kDataPortModePort, 0},
      {"PasvWithFiveNumbersFailsInPasvMode", kDataPortModePasv,
       {On("PASV").Reply({"227 Entering Passive Mode (127,0,0,1,4)."})}, kFtpErrPassiveMode, pasvOnly,
       {"Cannot parse PASV response: Entering Passive Mode (127,0,0,1,4).\n", "Passive mode refused.\n"},
       kDataPortModePasv, 0},
      {"PasvAddressByteOutOfRangeStillConnectsToPeer", kDataPortModePasv,
       {On("PASV").Passive().Reply({"227 Entering Passive Mode (127,0,0,300,{p1},{p2})."})}, 0, pasvRetr, {},
       kDataPortModePasv, 1, "127.0.0.44"},
      {"PasvNamingAnotherHostConnectsToPeer", kDataPortModePasv,
       {On("PASV").Passive().Reply({"227 Entering Passive Mode (10,9,8,7,{p1},{p2})."})}, 0, pasvRetr, {},
       kDataPortModePasv, 1, "10.9.8.7"},
      {"BogusPortRefusedFailsInPasvMode", kDataPortModePasv, {On("PASV").Reply({PasvReplyFor(dead, 256)})},
       kFtpErrBogusPortNumber, pasvOnly, {kBogusPort}, kDataPortModePasv, kUnknown},
      {"BogusPortRefusedFallsBack", kDataPortModePasvThenPort, {On("PASV").Reply({PasvReplyFor(dead, 256)})}, 0,
       fallback, {kBogusPort}, kDataPortModePort, 0},
      {"PasvToDeadPortFailsInPasvMode", kDataPortModePasv, {On("PASV").Reply({PasvReplyFor(dead)})},
       kFtpErrConnectDataSocket, pasvOnly, {kRefusedLine}, kDataPortModePasv, kUnknown},
      {"PasvToDeadPortFallsBack", kDataPortModePasvThenPort, {On("PASV").Reply({PasvReplyFor(dead)})}, 0,
       fallback, {kRefusedLine, kFallingBack}, kDataPortModePort, 0},
      {"PasvConnectTimeOutFailsInPasvMode", kDataPortModePasv, {On("PASV").Reply({PasvReplyFor(stalledPort)})},
       kFtpErrConnectDataSocket, pasvOnly, {"Data connection timed out.\n"}, kDataPortModePasv, kUnknown},
      {"PasvConnectTimeOutFallsBack", kDataPortModePasvThenPort, {On("PASV").Reply({PasvReplyFor(stalledPort)})},
       0, fallback, {"Data connection timed out.\n", kFallingBack}, kDataPortModePort, 0},
      {"ActiveModeConnectsBack", kDataPortModePort, {}, 0, {"PORT <addr>", "RETR f"}, {}, kDataPortModePort,
       kUnknown},
      {"PasvModeWithoutPasvGoesActive", kDataPortModePasv, {}, 0, {"PORT <addr>", "RETR f"}, {},
       kDataPortModePort, 0, nullptr, 0},
      {"PortRefused", kDataPortModePort, {On("PORT").Reply({"500 No PORT."})}, kFtpErrPortFailed,
       {"PORT <addr>"}, {}, kDataPortModePort, kUnknown},
  };
}

TEST(DataConnection, OpensInEveryModeAndFallsBackAsTheModeSays) {
  const FullListener stalled;
  for (OpenCase &c : OpenCases(stalled.port)) {
    SCOPED_TRACE(c.name);
    std::vector<FakeRule> rules = std::move(c.rules);
    rules.push_back(RetrRule());
    FakeFtp ftp(std::move(rules));
    const int fdsBefore = kvtest::OpenFdCount();
    kvtest::FakeSession s(kNoLogin);
    Connect(s, ftp);
    if (testing::Test::HasFatalFailure()) return;
    s.conn.connTimeout = 1;
    s.conn.dataPortMode = c.mode;
    s.conn.hasPASV = c.hasPASVBefore;

    EXPECT_FTP_RESULT(OpenDataConnection(&s.conn, c.mode), s.conn, c.result);
    EXPECT_EQ(s.conn.dataPortMode, c.dataPortMode);
    EXPECT_EQ(s.conn.hasPASV, c.hasPASV);
    if (c.result == 0) {
      ASSERT_GE(s.conn.dataSocket, 0);
      if (s.conn.dataPortMode == kDataPortModePort) {
        EXPECT_EQ(LastPortCommand(ftp), PortLineFor(s.conn));
      } else {
        // The control connection's peer, whatever the reply named.
        EXPECT_EQ(s.conn.servDataAddr.sin_addr.s_addr, s.conn.servCtlAddr.sin_addr.s_addr);
      }
      EXPECT_EQ(Retrieve(&s.conn), kData);
    } else {
      EXPECT_EQ(s.conn.dataSocket, -1);
    }
    if (c.otherAddr != nullptr) {
      EXPECT_TRUE(DebugMentions(c.otherAddr)) << "no debug line names " << c.otherAddr;
    }
    EXPECT_EQ(gLog.error, c.errors);

    Hangup(&s.conn, ftp);
    EXPECT_EQ(ftp.NormalisedCommands(), c.commands);
    EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore);
  }
}

TEST(DataConnection, AfterFallingBackTheNextOpenGoesStraightToPort) {
  FakeFtp ftp({On("PASV").Reply({"502 No PASV."}), RetrRule()});
  kvtest::FakeSession s(kNoLogin);
  Connect(s, ftp);
  if (HasFatalFailure()) return;
  s.conn.dataPortMode = kDataPortModePasvThenPort;

  ASSERT_EQ(OpenDataConnection(&s.conn, s.conn.dataPortMode), 0);
  EXPECT_EQ(Retrieve(&s.conn), kData);
  // Even when asked for the mixed mode again, the session remembers PASV failed.
  ASSERT_EQ(OpenDataConnection(&s.conn, kDataPortModePasvThenPort), 0);
  EXPECT_EQ(Retrieve(&s.conn), kData);
  EXPECT_EQ(s.conn.dataPortMode, kDataPortModePort);
  EXPECT_EQ(s.conn.hasPASV, 0);
  EXPECT_EQ(gLog.error, std::vector<std::string>{"Passive mode refused.\n"});

  Hangup(&s.conn, ftp);
  EXPECT_EQ(ftp.NormalisedCommands(),
            (std::vector<std::string>{"PASV", "PORT <addr>", "RETR f", "PORT <addr>", "RETR f"}));
}

struct LaterFailureCase {
  const char *name;
  std::string secondPasv;
  int result;
  std::vector<std::string> errors;
  int hasPASV;
};

TEST(DataConnection, OnceMixedModeSettledOnPasvALaterPasvFailureIsAnError) {
  const int dead = DeadPort();
  const LaterFailureCase cases[] = {
      {"Refused", "425 Not now.", kFtpErrPassiveMode, {"Passive mode refused.\n"}, 0},
      {"BogusPort", PasvReplyFor(dead, 256), kFtpErrBogusPortNumber, {kBogusPort}, 1},
      {"DeadPort", PasvReplyFor(dead), kFtpErrConnectDataSocket, {kRefusedLine}, 1},
  };
  for (const LaterFailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({On("PASV").Times(1).Passive().Reply({kDefaultPasv}), On("PASV").Reply({c.secondPasv}), RetrRule()});
    const int fdsBefore = kvtest::OpenFdCount();
    kvtest::FakeSession s(kNoLogin);
    Connect(s, ftp);
    if (HasFatalFailure()) return;
    s.conn.dataPortMode = kDataPortModePasvThenPort;

    ASSERT_EQ(OpenDataConnection(&s.conn, s.conn.dataPortMode), 0);
    EXPECT_EQ(Retrieve(&s.conn), kData);
    ASSERT_EQ(s.conn.dataPortMode, kDataPortModePasv);
    EXPECT_FTP_RESULT_ERRNO(OpenDataConnection(&s.conn, s.conn.dataPortMode), s.conn, c.result, c.result);
    EXPECT_EQ(s.conn.dataSocket, -1);
    EXPECT_EQ(s.conn.dataPortMode, kDataPortModePasv);
    EXPECT_EQ(s.conn.hasPASV, c.hasPASV);
    EXPECT_EQ(gLog.error, c.errors);

    Hangup(&s.conn, ftp);
    EXPECT_EQ(ftp.NormalisedCommands(), (std::vector<std::string>{"PASV", "RETR f", "PASV"}));
    EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore);
  }
}

// ---- Accepting an active connection ----

struct AcceptCase {
  const char *name;
  FakeRule retr;
  int require20;
  int result;
  std::vector<std::string> errors;
};

TEST(DataConnection, AcceptsOnlyFromTheControlPeer) {
  const AcceptCase cases[] = {
      {"FromThePeer", RetrRule(), 0, 0, {}},
      {"FromAnotherAddress", RetrRule().DataFrom("127.0.0.2"), 0, kFtpErrAcceptDataSocket,
       {"Data connection did not originate from remote server!\n"}},
      {"Require20FromAnOrdinaryPort", RetrRule(), 1, kFtpErrAcceptDataSocket,
       {"Data connection did not originate on correct port!\n"}},
      {"NoConnectBack", On("RETR").Reply({"150 Opening."}).NoData().Then({"226 Done."}), 0, kFtpErrAcceptDataSocket,
       {"Could not accept a data connection: Connection timed out.\n"}},
  };
  for (const AcceptCase &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({c.retr});
    const int fdsBefore = kvtest::OpenFdCount();
    kvtest::FakeSession s(kNoLogin);
    Connect(s, ftp);
    if (HasFatalFailure()) return;
    s.conn.connTimeout = 1;
    s.conn.require20 = c.require20;

    ASSERT_EQ(OpenDataConnection(&s.conn, kDataPortModePort), 0);
    EXPECT_EQ(LastPortCommand(ftp), PortLineFor(s.conn));
    ResponsePtr rp = InitResponse();
    EXPECT_EQ(RCmd(&s.conn, rp, "RETR f"), 1);
    DoneWithResponse(&s.conn, rp);
    EXPECT_FTP_RESULT(AcceptDataConnection(&s.conn), s.conn, c.result);
    if (c.result == 0) {
      EXPECT_EQ(kvtest::ReadToEnd(s.conn.dataSocket), kData);
    } else {
      EXPECT_EQ(s.conn.dataSocket, -1);
    }
    EXPECT_EQ(NextReplyCode(&s.conn), 226);
    EXPECT_EQ(gLog.error, c.errors);

    Hangup(&s.conn, ftp);
    EXPECT_EQ(ftp.NormalisedCommands(), (std::vector<std::string>{"PORT <addr>", "RETR f"}));
    EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore);
  }
}

struct Require20Case {
  const char *name;
  const char *from;  // the connecting address, from the port below the control port
  int result;
  std::vector<std::string> errors;
};

// The fake cannot pick its connect-back port, so the test connects itself and
// moves the session's control port to one above the port it connects from.
TEST(DataConnection, Require20AcceptsOnlyThePortBelowTheControlPort) {
  const Require20Case cases[] = {
      {"FromPeerAddress", "127.0.0.1", 0, {}},
      {"RightPortWrongAddress", "127.0.0.2", kFtpErrAcceptDataSocket,
       {"Data connection did not originate from remote server!\n"}},
  };
  for (const Require20Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp;
    kvtest::FakeSession s(kNoLogin);
    Connect(s, ftp);
    if (HasFatalFailure()) return;
    s.conn.require20 = 1;
    ASSERT_EQ(OpenDataConnection(&s.conn, kDataPortModePort), 0);

    kvtest::Fd sock(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, c.from, &from.sin_addr), 1);
    ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr *>(&from), sizeof(from)), 0);
    socklen_t len = sizeof(from);
    ASSERT_EQ(getsockname(sock.get(), reinterpret_cast<sockaddr *>(&from), &len), 0);
    s.conn.servCtlAddr.sin_port = htons(static_cast<uint16_t>(ntohs(from.sin_port) + 1));
    sockaddr_in to = kvtest::Loopback(ntohs(s.conn.ourDataAddr.sin_port));
    ASSERT_EQ(connect(sock.get(), reinterpret_cast<sockaddr *>(&to), sizeof(to)), 0);

    EXPECT_EQ(AcceptDataConnection(&s.conn), c.result);
    EXPECT_EQ(s.conn.dataSocket >= 0, c.result == 0);
    EXPECT_EQ(gLog.error, c.errors);
    Hangup(&s.conn, ftp);
  }
}

// ---- The local port range ----

struct PortRange {
  int lo, hi;
};

// A range below the kernel's ephemeral ports and the real servers' passive
// ranges (20000 up), different for each test process.
PortRange OurRange() {
  const int lo = 10000 + static_cast<int>(getpid() % 900) * 10;
  return {lo, lo + 10};
}

PortRange SystemRange() {
  PortRange r{0, 0};
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> r.lo >> r.hi;
  return r;
}

// Binds a fresh socket through BindToEphemeralPortNumber; the bound port, or -1.
int BindOnce(int lo, int hi) {
  kvtest::Fd s(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = kvtest::Loopback(0);
  if (BindToEphemeralPortNumber(s.get(), &a, lo, hi) != 0) return -1;
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (getsockname(s.get(), reinterpret_cast<sockaddr *>(&bound), &len) != 0) return -1;
  return ntohs(bound.sin_port);
}

TEST(BindToEphemeralPortNumber, DrawsEveryPortOfTheRangeButItsEnd) {
  const PortRange r = OurRange();
  std::set<int> seen;
  for (int i = 0; i < 300; ++i) {
    const int port = BindOnce(r.lo, r.hi);
    ASSERT_GE(port, r.lo);
    ASSERT_LT(port, r.hi);
    seen.insert(port);
  }
  EXPECT_EQ(seen.size(), 10u);
}

TEST(BindToEphemeralPortNumber, AnEmptyRangeLetsTheSystemChoose) {
  const PortRange ours = OurRange();
  const PortRange sys = SystemRange();
  const PortRange rows[] = {{0, ours.hi}, {ours.lo, ours.lo}, {ours.hi, ours.lo}};
  for (const PortRange &r : rows) {
    SCOPED_TRACE(std::to_string(r.lo) + ".." + std::to_string(r.hi));
    const int port = BindOnce(r.lo, r.hi);
    EXPECT_GE(port, sys.lo);
    EXPECT_LE(port, sys.hi);
  }
}

// A range of one port that another socket holds: the bind fails in either way.
TEST(DataConnection, BindFailureClosesTheSocket) {
  sockaddr_in held{};
  const kvtest::Fd holder = kvtest::Listen(1, &held);
  const int port = ntohs(held.sin_port);
  for (const int mode : {kDataPortModePasv, kDataPortModePort}) {
    SCOPED_TRACE(mode);
    FakeFtp ftp;
    const int fdsBefore = kvtest::OpenFdCount();
    kvtest::FakeSession s(kNoLogin);
    Connect(s, ftp);
    if (HasFatalFailure()) return;
    s.conn.ephemLo = static_cast<uint16_t>(port);
    s.conn.ephemHi = static_cast<uint16_t>(port + 1);
    EXPECT_FTP_RESULT(OpenDataConnection(&s.conn, mode), s.conn, kFtpErrBindDataSocket);
    EXPECT_EQ(s.conn.dataSocket, -1);
    EXPECT_EQ(gLog.error, std::vector<std::string>{"Could not bind the data socket: Address already in use"});
    Hangup(&s.conn, ftp);
    EXPECT_EQ(ftp.NormalisedCommands(),
              mode == kDataPortModePasv ? std::vector<std::string>{"PASV"} : std::vector<std::string>{});
    EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore);
  }
}

TEST(DataConnection, DataSocketsUseTheSessionsPortRange) {
  const PortRange r = OurRange();
  for (const int mode : {kDataPortModePasv, kDataPortModePort}) {
    SCOPED_TRACE(mode);
    FakeFtp ftp({RetrRule()});
    kvtest::FakeSession s(kNoLogin);
    Connect(s, ftp);
    if (HasFatalFailure()) return;
    s.conn.ephemLo = static_cast<uint16_t>(r.lo);
    s.conn.ephemHi = static_cast<uint16_t>(r.hi);
    ASSERT_EQ(OpenDataConnection(&s.conn, mode), 0);
    EXPECT_EQ(s.conn.dataPortMode, mode);
    EXPECT_GE(ntohs(s.conn.ourDataAddr.sin_port), r.lo);
    EXPECT_LT(ntohs(s.conn.ourDataAddr.sin_port), r.hi);
    EXPECT_EQ(Retrieve(&s.conn), kData);
    Hangup(&s.conn, ftp);
  }
}

// Every data socket is close-on-exec, and the one left in dataSocket is in
// blocking mode however it came about: a passive connect with or without a
// limit, an active listener, or the listener on the socket made for a PASV
// that the server refused.
TEST(DataConnection, DataSocketsAreBlockingAndCloseOnExec) {
  const struct {
    const char *name;
    int mode;
    uint32_t connTimeout;
    bool refusePasv;
    int dataPortMode;
  } cases[] = {
      {"Passive", kDataPortModePasv, 2, false, kDataPortModePasv},
      {"PassiveWithoutLimit", kDataPortModePasv, 0, false, kDataPortModePasv},
      {"Active", kDataPortModePort, 2, false, kDataPortModePort},
      {"RefusedPasvListensOnItsSocket", kDataPortModePasvThenPort, 2, true, kDataPortModePort},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeRule> rules;
    if (c.refusePasv) rules.push_back(On("PASV").Reply({"502 No PASV."}));
    rules.push_back(RetrRule());
    FakeFtp ftp(std::move(rules));
    kvtest::FakeSession s(kNoLogin);
    Connect(s, ftp);
    if (HasFatalFailure()) return;
    s.conn.connTimeout = c.connTimeout;
    ASSERT_EQ(OpenDataConnection(&s.conn, c.mode), 0);
    EXPECT_EQ(s.conn.dataPortMode, c.dataPortMode);
    EXPECT_EQ(fcntl(s.conn.dataSocket, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(s.conn.dataSocket, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(Retrieve(&s.conn), kData);
    Hangup(&s.conn, ftp);
  }
}

// ---- The data connection's wait ----

class DataWait : public kvtest::PairedSessionTest {};

TEST_F(DataWait, EndsWithinTheLimitWhateverTheSignals) {
  using std::chrono::milliseconds;
  const struct {
    const char *name;
    uint32_t xferTimeout;
    milliseconds first, interval;  // SIGALRM ticks; none when first is zero
    int cancelAt;  // the tick that cancels: ends a wait that would otherwise never end
    int result;
    int stalled;
    double atMost;  // seconds
  } cases[] = {
      {"LimitHoldsUnderATimerEvery100ms", 2, milliseconds(100), milliseconds(100), 100, 0, 2, 8.0},
      {"QuietWaitEndsAtTheLimit", 2, milliseconds(0), milliseconds(0), 0, 0, 2, 8.0},
      {"SignalHandlerCancelsAWaitWithoutLimit", 0, milliseconds(300), milliseconds(0), 1, -1, 0, 2.0},
      {"OneMeansNoWait", 1, milliseconds(0), milliseconds(0), 0, 1, 0, 0.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gLog = {};
    auto [quiet, peer] = kvtest::ConnectedPair();
    conn_.dataSocket = quiet.get();
    conn_.xferTimeout = c.xferTimeout;
    conn_.cancelXfer = 0;
    conn_.stalled = 0;
    kvtest::gCancelTarget = &conn_;
    kvtest::gCancelAtTick = c.cancelAt;
    const auto t0 = std::chrono::steady_clock::now();
    int r;
    {
      std::optional<kvtest::AlarmTicker> ticks;
      if (c.first.count() > 0) ticks.emplace(c.first, c.interval, kvtest::CancelAtTick);
      r = WaitForDataSocket(&conn_, POLLIN, true);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    conn_.dataSocket = -1;
    kvtest::gCancelTarget = nullptr;
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(conn_.stalled, c.stalled);
    EXPECT_LT(took, c.atMost);
    EXPECT_TRUE(gLog.error.empty());
  }
}

TEST_F(DataWait, FailedWaitIsAnErrorLineNotPrintedOutput) {
  auto [quiet, peer] = kvtest::ConnectedPair();
  conn_.dataSocket = quiet.get();
  conn_.xferTimeout = 2;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;  // poll() refuses more descriptors than the process may open
  testing::internal::CaptureStderr();
  const bool limited = setrlimit(RLIMIT_NOFILE, &none) == 0;
  const int r = limited ? WaitForDataSocket(&conn_, POLLIN, false) : 0;
  (void)setrlimit(RLIMIT_NOFILE, &saved);
  const std::string printed = testing::internal::GetCapturedStderr();
  conn_.dataSocket = -1;
  ASSERT_TRUE(limited);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(gLog.error, (std::vector<std::string>{"Could not wait for the data connection: Invalid argument.\n"}));
}

// ---- Reply parsing on a paired session ----

struct PasvCase {
  const char *name;
  std::string reply;
  int result;
  const char *addr;  // dotted, when parsed
  int port;
  int weird;
  std::vector<std::string> errors;
};

const PasvCase kPasvCases[] = {
    {"Plain", "227 Entering Passive Mode (192,168,1,2,4,1)\r\n", 0, "192.168.1.2", 1025, 0, {}},
    {"AddressByteOutOfRange", "227 Entering Passive Mode (192,168,1,300,4,1)\r\n", 0, "192.168.1.44", 1025, 1, {}},
    {"EveryNumberOutOfRange", "227 (256,257,258,259,260,261)\r\n", 0, "0.1.2.3", 4 * 256 + 5, 6, {}},
    {"NegativeNumber", "227 Entering Passive Mode (1,2,3,4,-1,5)\r\n", 0, "1.2.3.4", 255 * 256 + 5, 1, {}},
    {"NoParentheses", "227 =5,6,7,8,9,10\r\n", 0, "5.6.7.8", 9 * 256 + 10, 0, {}},
    // Numbers beyond any int: counted, and kept as the low 8 bits of their value.
    {"OverflowsAnInt", "227 (127,0,0,1,99999999999,1)\r\n", 0, "127.0.0.1", (99999999999 % 256) * 256 + 1, 1, {}},
    {"WrapsPastUnsigned", "227 (127,0,0,4294967300,4,1)\r\n", 0, "127.0.0.4", 1025, 1, {}},
    {"NegativeBeyondAnInt", "227 (1,2,3,4,5,-99999999999)\r\n", 0, "1.2.3.4", 5 * 256 + (256 - 99999999999 % 256),
     1, {}},
    {"SignsAndBlanksAsDecimalReadsThem", "227 (1, +2,-0,4,5,6)\r\n", 0, "1.2.0.4", 5 * 256 + 6, 0, {}},
    {"ExtraNumbersIgnored", "227 (1,2,3,4,5,6,7)\r\n", 0, "1.2.3.4", 5 * 256 + 6, 0, {}},
    {"NoNumbers", "227 Entering Passive Mode\r\n", kFtpErrPasvFailed, nullptr, 0, 0,
     {"Cannot parse PASV response: Entering Passive Mode\n"}},
    {"FiveNumbers", "227 Entering Passive Mode (1,2,3,4,5)\r\n", kFtpErrPasvFailed, nullptr, 0, 0,
     {"Cannot parse PASV response: Entering Passive Mode (1,2,3,4,5)\n"}},
    {"NonNumberInside", "227 (1,2,3,x,5,6)\r\n", kFtpErrPasvFailed, nullptr, 0, 0,
     {"Cannot parse PASV response: (1,2,3,x,5,6)\n"}},
    {"NumbersOnlyOnALaterLine", "227-Entering Passive Mode\r\n227 (1,2,3,4,5,6)\r\n", kFtpErrPasvFailed, nullptr, 0,
     0, {"Cannot parse PASV response: Entering Passive Mode\n"}},
    {"Refused", "502 PASV not implemented.\r\n", kFtpErrPasvFailed, nullptr, 0, 0, {}},
};

class DataReplies : public kvtest::PairedSessionTest {};

TEST_F(DataReplies, PassiveReadsSixNumbersOfTheFirstLine) {
  for (const PasvCase &c : kPasvCases) {
    SCOPED_TRACE(c.name);
    gLog = {};
    Feed(c.reply);
    sockaddr_in addr{};
    int weird = -1;
    EXPECT_FTP_RESULT(Passive(&conn_, &addr, &weird), conn_, c.result);
    EXPECT_EQ(Sent(), "PASV\r\n");
    if (c.result == 0) {
      EXPECT_EQ(addr.sin_family, AF_INET);
      EXPECT_EQ(Dotted(addr.sin_addr), c.addr);
      EXPECT_EQ(ntohs(addr.sin_port), c.port);
      EXPECT_EQ(weird, c.weird);
    }
    EXPECT_EQ(gLog.error, c.errors);
    EXPECT_FALSE(ShutDown());
  }
}

struct RestCase {
  const char *name;
  int64_t offset;
  std::string reply;  // empty: nothing is expected to be sent
  std::string sent;
  int result;
  int hasRESTBefore;
  int hasREST;
};

const RestCase kRestCases[] = {
    {"ZeroSendsNothing", 0, "", "", 0, kCapabilityUnknown, kCapabilityUnknown},
    {"BeyondThirtyTwoBits", 3000000000LL, "350 Restarting at 3000000000.\r\n", "REST 3000000000\r\n", 0,
     kCapabilityUnknown, 1},
    {"Largest", INT64_MAX, "350 Ok.\r\n", "REST 9223372036854775807\r\n", 0, kCapabilityUnknown, 1},
    {"MinusOneCancels", -1, "350 Restarting at 0.\r\n", "REST 0\r\n", 0, kCapabilityUnknown, 1},
    {"NotImplemented502", 100, "502 No REST.\r\n", "REST 100\r\n", kFtpErrSetRestartPoint, 1, 0},
    {"Syntax500", 100, "500 What?\r\n", "REST 100\r\n", kFtpErrSetRestartPoint, 1, 0},
    {"Parameter504", 100, "504 No.\r\n", "REST 100\r\n", kFtpErrSetRestartPoint, 1, 0},
    {"Other550KeepsCapability", 100, "550 Not here.\r\n", "REST 100\r\n", kFtpErrSetRestartPoint, 1, 1},
    {"ClassTwoIsNoRestart", 100, "200 Sure.\r\n", "REST 100\r\n", kFtpErrSetRestartPoint, kCapabilityUnknown,
     kCapabilityUnknown},
};

TEST_F(DataReplies, SetStartOffsetSendsTheWholeOffset) {
  for (const RestCase &c : kRestCases) {
    SCOPED_TRACE(c.name);
    conn_.hasREST = c.hasRESTBefore;
    conn_.errNo = 0;
    if (!c.reply.empty()) Feed(c.reply);
    EXPECT_FTP_RESULT_ERRNO(SetStartOffset(&conn_, c.offset), conn_, c.result, c.result);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(conn_.hasREST, c.hasREST);
  }
}

}  // namespace
