// Sessions against every real FTP server the tests run: opening (named and
// anonymous logins, a refused password without redial) and closing, the
// remote directory and file commands with their result codes, and downloads
// and uploads framed by FTPStartDataCmd/FTPEndDataCmd.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ftplib/dircmds.h"
#include "ftplib/init.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/linelist.h"
#include "ftplib/session.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/sockpair.h"

namespace {

using kvtest::Blob;
using kvtest::Cwd;
using kvtest::Exists;
using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::ReadText;
using kvtest::SendAll;
using kvtest::ServerTestName;
using kvtest::WriteText;

// Redial announcements of the one session a test runs.
int gRedials = 0;

void CountRedials(const FTPConnectionInfo *, int mode, int) {
  if (mode == kRedialDialing) ++gRedials;
}

// One session record set up for `srv`, its redials counted; declared after
// the server so that it closes first.
struct Session : kvtest::ServerSession {
  Session(const FtpServer &srv, std::string_view user, std::string_view pass) : ServerSession(srv, user, pass) {
    gRedials = 0;
    conn.redialStatusProc = CountRedials;
  }
};

// A file in the served root with exactly `mode` (past the umask).
void PutFile(const FtpServer &srv, const std::string &name, const std::string &bytes, mode_t mode = 0644) {
  ASSERT_TRUE(WriteText(srv.root() + "/" + name, bytes, mode)) << name;
}

bool IsDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


// STOR through the library; 0 or the failing step's code.
int Upload(FTPCIPtr c, const std::string &name, std::string_view bytes) {
  if (const int r = FTPStartDataCmd(c, kNetModeWrite, 'I', 0, "STOR %s", name.c_str()); r != 0) return r;
  const bool sent = SendAll(c->dataSocket, bytes);
  const int end = FTPEndDataCmd(c, 1);
  return sent ? end : kFtpErrSocketWrite;
}

class RealSession : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealSession, OpenLogsInProbesAndMasksThePasswordAndCloseQuits) {
  FtpServer srv(GetParam());
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  EXPECT_EQ(s.conn.connected, 1);
  EXPECT_EQ(s.conn.loggedIn, 1);
  ASSERT_NE(s.conn.startingWorkingDirectory, nullptr);
  EXPECT_STREQ(s.conn.startingWorkingDirectory, "/");  // each server shows its chroot as "/"
  EXPECT_EQ(s.conn.curTransferType, kTypeAscii);
  EXPECT_EQ(s.conn.hasFEAT, 1);
  EXPECT_EQ(s.conn.hasMDTM, 1);  // all four list MDTM
  EXPECT_EQ(std::string(s.conn.pass), std::string(srv.password().size(), '*'));
  for (const std::string &line : kvtest::gLog.debug) EXPECT_EQ(line.find(srv.password()), std::string::npos) << line;
  EXPECT_EQ(gRedials, 0);

  const size_t mark = s.Commands().size();
  EXPECT_EQ(FTPCloseHost(s.c), 0);
  EXPECT_EQ(s.Commands(mark), std::vector<std::string>{"QUIT"});
  EXPECT_EQ(s.conn.connected, 0);
  EXPECT_EQ(s.conn.loggedIn, 0);
  EXPECT_EQ(s.conn.ctrlSocketW, -1);
  EXPECT_EQ(s.conn.ctrlSocketR, -1);
  EXPECT_EQ(s.conn.buf, nullptr);
}

TEST_P(RealSession, AnonymousLogsInWithTheLibrarysAnonymousPassword) {
  FtpServer srv(GetParam());
  Session s(srv, "anonymous", "");
  constexpr char kAnonPass[] = "kavex-test@example.invalid";
  Strncpy(s.lib.defaultAnonPassword, kAnonPass, sizeof(s.lib.defaultAnonPassword));
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  EXPECT_EQ(s.conn.loggedIn, 1);
  ASSERT_NE(s.conn.startingWorkingDirectory, nullptr);
  EXPECT_STREQ(s.conn.startingWorkingDirectory, "/");
  EXPECT_STREQ(s.conn.pass, kAnonPass);  // an anonymous password is not masked
  const std::vector<std::string> cmds = s.Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], "USER anonymous");
  // pure-ftpd answers USER anonymous with 230 at once and is asked for nothing more.
  if (GetParam() == FtpServerKind::kPureFtpd) {
    EXPECT_TRUE(cmds.size() < 2 || !cmds[1].starts_with("PASS")) << cmds[1];
  } else {
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[1], std::string("PASS ") + kAnonPass);
  }
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

// The delay each server puts before its 530 to a wrong password.
int RefusalDelaySeconds(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kPureFtpd: return 6;   // compiled in
    case FtpServerKind::kPyftpdlib: return 3;  // its default
    default: return 0;
  }
}

TEST_P(RealSession, WrongPasswordIsRefusedWithoutRedial) {
  FtpServer srv(GetParam());
  Session s(srv, srv.user(), "not-" + srv.password());
  s.conn.maxDials = 3;
  s.conn.redialDelay = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FTP_RESULT(FTPOpenHost(s.c), s.conn, kFtpErrUserOrPassRefused);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(gRedials, 0);
  // Accepts the server's delay once; a redial would pay it again (a generous bound).
  EXPECT_LT(took, std::chrono::seconds(RefusalDelaySeconds(GetParam()) + 5));
  EXPECT_EQ(s.conn.connected, 0);
  EXPECT_EQ(s.conn.ctrlSocketW, -1);
  EXPECT_EQ(s.conn.buf, nullptr);
  EXPECT_EQ(std::string(s.conn.pass).find(srv.password()), std::string::npos);
  const std::vector<std::string> cmds = s.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER " + srv.user()), 1);
}

TEST_P(RealSession, MkdirChdirAndPwdWalkATree) {
  FtpServer srv(GetParam());
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);

  EXPECT_EQ(FTPMkdir(s.c, "single", 0), 0);
  EXPECT_TRUE(IsDir(srv.root() + "/single"));
  EXPECT_EQ(FTPMkdir(s.c, "a/b/c", 1), 0);
  EXPECT_TRUE(IsDir(srv.root() + "/a/b/c"));
  EXPECT_EQ(Cwd(s.c), "/");  // changed back to where it started
  EXPECT_EQ(FTPMkdir(s.c, "a/b/c", 1), 0);  // all there already
  EXPECT_EQ(Cwd(s.c), "/");

  EXPECT_EQ(FTPChdir(s.c, "a/b/c"), 0);
  EXPECT_EQ(Cwd(s.c), "/a/b/c");
  size_t mark = s.Commands().size();
  EXPECT_EQ(FTPChdir(s.c, ".."), 0);
  EXPECT_EQ(s.Commands(mark), std::vector<std::string>{"CDUP"});
  EXPECT_EQ(Cwd(s.c), "/a/b");

  char buf[512];
  EXPECT_EQ(FTPChdirAndGetCWD(s.c, "c", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/a/b/c");
  EXPECT_EQ(FTPChdirAndGetCWD(s.c, "..", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/a/b");
  EXPECT_EQ(FTPChdirAndGetCWD(s.c, "/a", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/a");
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealSession, RmdirDeleteAndRenameChangeTheServedTree) {
  FtpServer srv(GetParam());
  ASSERT_EQ(mkdir((srv.root() + "/empty").c_str(), 0777), 0);
  ASSERT_EQ(chmod((srv.root() + "/empty").c_str(), 0777), 0);
  PutFile(srv, "doomed.txt", "delete me\n", 0666);
  PutFile(srv, "old.txt", "rename me\n", 0666);
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);

  EXPECT_EQ(FTPRmdir(s.c, "empty", 0, 0), 0);
  EXPECT_FALSE(Exists(srv.root() + "/empty"));
  EXPECT_EQ(FTPDelete(s.c, "doomed.txt", 0, 0), 0);
  EXPECT_FALSE(Exists(srv.root() + "/doomed.txt"));
  EXPECT_EQ(FTPRename(s.c, "old.txt", "new.txt"), 0);
  EXPECT_FALSE(Exists(srv.root() + "/old.txt"));
  EXPECT_EQ(ReadText(srv.root() + "/new.txt"), "rename me\n");
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealSession, ChmodSetsTheModeOnDisk) {
  FtpServer srv(GetParam());
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  // Uploaded, so that the login owns it and may change its mode.
  ASSERT_EQ(Upload(s.c, "mine.txt", "mode\n"), 0);
  ASSERT_TRUE(Exists(srv.root() + "/mine.txt"));
  for (const char *mode : {"640", "604"}) {
    EXPECT_EQ(FTPChmod(s.c, "mine.txt", mode, 0), 0) << mode;
    struct stat st;
    ASSERT_EQ(stat((srv.root() + "/mine.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, std::stoul(mode, nullptr, 8)) << mode;
  }
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealSession, TransferTypeIsSentOnlyWhenItChanges) {
  FtpServer srv(GetParam());
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  ASSERT_EQ(s.conn.curTransferType, kTypeAscii);
  const size_t mark = s.Commands().size();
  EXPECT_EQ(FTPSetTransferType(s.c, 'I'), 0);
  EXPECT_EQ(s.conn.curTransferType, kTypeBinary);
  EXPECT_EQ(FTPSetTransferType(s.c, 'I'), 0);
  EXPECT_EQ(FTPSetTransferType(s.c, 'A'), 0);
  EXPECT_EQ(s.conn.curTransferType, kTypeAscii);
  EXPECT_EQ(s.Commands(mark), (std::vector<std::string>{"TYPE I", "TYPE A"}));
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealSession, RemoteHelpReturnsTheReplyLines) {
  FtpServer srv(GetParam());
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  LineList lines;
  InitLineList(&lines);
  EXPECT_EQ(FTPRemoteHelp(s.c, nullptr, &lines), 0);
  EXPECT_GT(lines.nLines, 1);  // each server's HELP is a multi-line reply
  DisposeLineListContents(&lines);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealSession, ModificationTimeIsTheFilesMtimeInUtc) {
  FtpServer srv(GetParam());
  PutFile(srv, "stamped.txt", "old news\n");
  constexpr time_t kStamp = 1234567890;  // 2009-02-13 23:31:30 UTC
  const struct utimbuf times {kStamp, kStamp};
  ASSERT_EQ(utime((srv.root() + "/stamped.txt").c_str(), &times), 0);
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  time_t mdtm = 0;
  EXPECT_EQ(FTPFileModificationTime(s.c, "stamped.txt", &mdtm), 0);
  EXPECT_EQ(mdtm, kStamp);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

// A refused command gives its operation's code, also in errNo, and leaves the
// session in step.
struct Refusal {
  const char *what;
  std::function<int(FTPCIPtr)> run;
  int code;
};

TEST_P(RealSession, RefusedCommandsGiveTheirCodes) {
  FtpServer srv(GetParam());
  ASSERT_EQ(mkdir((srv.root() + "/present").c_str(), 0777), 0);
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  time_t mdtm = 0;
  const Refusal kRefusals[] = {
      {"CWD of a missing directory", [](FTPCIPtr c) { return FTPChdir(c, "no-such-dir"); }, kFtpErrCwdFailed},
      {"MKD of an existing directory", [](FTPCIPtr c) { return FTPMkdir(c, "present", 0); }, kFtpErrMkdFailed},
      {"RMD of a missing directory", [](FTPCIPtr c) { return FTPRmdir(c, "no-such-dir", 0, 0); }, kFtpErrRmdFailed},
      {"DELE of a missing file", [](FTPCIPtr c) { return FTPDelete(c, "no-such-file", 0, 0); }, kFtpErrDeleFailed},
      {"RNFR of a missing file", [](FTPCIPtr c) { return FTPRename(c, "no-such-file", "other"); },
       kFtpErrRenameFailed},
      {"SITE CHMOD of a missing file", [](FTPCIPtr c) { return FTPChmod(c, "no-such-file", "644", 0); },
       kFtpErrChmodFailed},
      {"MDTM of a missing file", [&](FTPCIPtr c) { return FTPFileModificationTime(c, "no-such-file", &mdtm); },
       kFtpErrMdtmFailed},
  };
  for (const Refusal &r : kRefusals) {
    SCOPED_TRACE(r.what);
    s.conn.errNo = 0;
    EXPECT_FTP_RESULT(r.run(s.c), s.conn, r.code);
    EXPECT_EQ(Cwd(s.c), "/") << "after " << r.what;  // the next command reads its own reply
  }
  EXPECT_EQ(mdtm, static_cast<time_t>(-1));
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealSession, RetrThroughTheDataCommandGivesTheFilesBytes) {
  FtpServer srv(GetParam());
  const std::string bytes = Blob(100000, 7);
  PutFile(srv, "blob.bin", bytes);
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  const size_t mark = s.Commands().size();
  ASSERT_EQ(FTPStartDataCmd(s.c, kNetModeRead, 'I', 0, "RETR %s", "blob.bin"), 0);
  ASSERT_GE(s.conn.dataSocket, 0);
  const std::string got = kvtest::ReadToEnd(s.conn.dataSocket);
  EXPECT_EQ(FTPEndDataCmd(s.c, 1), 0);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(s.conn.dataSocket, -1);
  EXPECT_EQ(s.conn.curTransferType, kTypeBinary);
  const std::vector<std::string> cmds = s.Commands(mark);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.front(), "TYPE I");
  EXPECT_EQ(cmds.back(), "RETR blob.bin");
  EXPECT_EQ(Cwd(s.c), "/");  // in step after the final reply
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealSession, StorThroughTheDataCommandArrivesByteIdentical) {
  FtpServer srv(GetParam());
  const std::string bytes = Blob(100000, 11);
  Session s(srv, srv.user(), srv.password());
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  EXPECT_EQ(Upload(s.c, "up.bin", bytes), 0);
  EXPECT_EQ(s.conn.dataSocket, -1);
  const std::string arrived = ReadText(srv.root() + "/up.bin");
  EXPECT_EQ(arrived.size(), bytes.size());
  EXPECT_TRUE(arrived == bytes);
  EXPECT_EQ(Cwd(s.c), "/");
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealSession, ::testing::ValuesIn(kvtest::kAllFtpServerKinds), ServerTestName);

}  // namespace
