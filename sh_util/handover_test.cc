// The hand-over stream: the records it carries, what ReadCore adopts and
// what it refuses, and the write-all and read-all helpers.
#include "sh_util/handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/program.h"
#include "client/trace.h"
#include "ftplib/init.h"
#include "ftplib/internal/checks.h"
#include "ftplib/session.h"
#include "sh_util/batchlog.h"
#include "sh_util/spoolwriter.h"
#include "strn/strn.h"
#include "testutil/capture.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/sockpair.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::Fd;
using kvtest::OpenFdCount;

// The records as the client's process holds them: a logged-in session on
// one end of a socket pair standing in for the control connection.
struct Sender {
  FTPLibraryInfo lib;
  FTPConnectionInfo conn;
  Fd control, server;

  Sender() {
    EXPECT_EQ(FTPInitLibrary(&lib), 0);
    Strncpy(lib.ourHostName, "client.example.org", sizeof(lib.ourHostName));
    EXPECT_EQ(FTPInitConnectionInfo(&lib, &conn, 4096), 0);
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    control.reset(sv[0]);
    server.reset(sv[1]);
    Strncpy(conn.host, "ftp.example.org", sizeof(conn.host));
    Strncpy(conn.user, "ann", sizeof(conn.user));
    Strncpy(conn.pass, "secret", sizeof(conn.pass));
    conn.port = 2121;
    conn.connected = 1;
    conn.loggedIn = 1;
    conn.ctrlSocketR = control.get();
    conn.ctrlSocketW = control.get();
    // Addresses of the sending process, meaningless to the receiver.
    conn.debugLogProc = reinterpret_cast<FTPLogProc>(0x1234);
    conn.startingWorkingDirectory = reinterpret_cast<char *>(0x5678);
  }
  std::string Stream() const {
    std::string s(reinterpret_cast<const char *>(&lib), sizeof(lib));
    s.append(reinterpret_cast<const char *>(&conn), sizeof(conn));
    return s;
  }
};

class ReadCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FTPInitLibrary(&gLib), 0);
    ASSERT_EQ(FTPInitConnectionInfo(&gLib, &gConn, 4096), 0);
    startLib_ = gLib;
    startConn_ = gConn;
  }
  void TearDown() override { FTPShutdownHost(&gConn); }

  // Feeds bytes to ReadCore through a pipe (closed after them).
  static void FeedPipe(const std::string &bytes) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Fd r(p[0]);
    std::thread writer([w = p[1], &bytes] {
      (void)PWrite(w, bytes.data(), bytes.size());
      close(w);
    });
    ReadCore(r.get());
    writer.join();
  }
  bool Untouched() const {
    return std::memcmp(&gLib, &startLib_, sizeof(gLib)) == 0 && std::memcmp(&gConn, &startConn_, sizeof(gConn)) == 0;
  }

  FTPLibraryInfo startLib_;
  FTPConnectionInfo startConn_;
};

TEST_F(ReadCoreTest, TheExactStreamAdoptsTheOpenConnection) {
  Sender s;
  ASSERT_EQ(sizeof(FTPLibraryInfo), 180u);
  ASSERT_EQ(s.Stream().size(), sizeof(FTPLibraryInfo) + sizeof(FTPConnectionInfo));
  FeedPipe(s.Stream());
  EXPECT_EQ(gConn.connected, 1);
  EXPECT_EQ(gConn.loggedIn, 1);
  EXPECT_EQ(gConn.ctrlSocketR, s.control.get());
  EXPECT_STREQ(gConn.host, "ftp.example.org");
  EXPECT_STREQ(gConn.pass, "secret");
  EXPECT_EQ(gConn.port, 2121u);
  EXPECT_EQ(gConn.lip, &gLib);
  EXPECT_STREQ(gLib.ourHostName, "client.example.org");
  EXPECT_EQ(gConn.debugLogProc, DebugHook);
  EXPECT_EQ(gConn.startingWorkingDirectory, nullptr);
  EXPECT_NE(gConn.buf, nullptr);
  // The adopted session talks on the connection.
  ASSERT_EQ(write(s.server.get(), "257 \"/pub\"\r\n", 12), 12);
  char cwd[64];
  ASSERT_EQ(LearnAdoptedStartDir(cwd, sizeof(cwd)), 0);
  EXPECT_STREQ(cwd, "/pub");
  ASSERT_NE(gConn.startingWorkingDirectory, nullptr);
  EXPECT_STREQ(gConn.startingWorkingDirectory, "/pub");
  char sent[16] = {};
  EXPECT_GT(read(s.server.get(), sent, sizeof(sent) - 1), 0);
  EXPECT_STREQ(sent, "PWD\r\n");
  (void)s.control.release();  // now the session's
}

TEST_F(ReadCoreTest, ShortOrForeignStreamsAdoptNothingAndLeakNothing) {
  Sender s;
  const std::string whole = s.Stream();
  std::string otherLib = whole, otherConn = whole;
  otherLib[0] = 'X';
  otherConn[sizeof(FTPLibraryInfo) + 3] = 'X';
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"100 bytes", whole.substr(0, 100)},
      {"one byte short", whole.substr(0, whole.size() - 1)},
      {"the 32-bit layout's 1984 bytes", whole.substr(0, 1984)},
      {"another library record's magic", otherLib},
      {"another session record's magic", otherConn},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int before = OpenFdCount();
    FeedPipe(c.bytes);
    EXPECT_TRUE(Untouched());
    EXPECT_EQ(OpenFdCount(), before);
  }
}

TEST_F(ReadCoreTest, ARefusedImageLeavesFreshRecords) {
  Sender s;
  s.conn.bufSize = 0;  // refused by the library's checks
  const int before = OpenFdCount();
  FeedPipe(s.Stream());
  EXPECT_EQ(gConn.connected, 0);
  EXPECT_EQ(gConn.ctrlSocketR, -1);
  EXPECT_STREQ(gConn.host, "") << "made afresh";
  EXPECT_EQ(CheckConnectionInfo(&gConn), 0);
  EXPECT_EQ(OpenFdCount(), before - 1) << "the refused session's socket is closed";
  (void)s.control.release();
}

TEST_F(ReadCoreTest, AStreamInPiecesOverASocketAdopts) {
  Sender s;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Fd r(sv[0]);
  const std::string bytes = s.Stream();
  std::thread writer([w = sv[1], &bytes] {
    for (size_t at = 0; at < bytes.size(); at += 333) {
      (void)PWrite(w, bytes.data() + at, std::min<size_t>(333, bytes.size() - at));
      usleep(2000);
    }
    close(w);
  });
  ReadCore(r.get());
  writer.join();
  EXPECT_EQ(gConn.connected, 1);
  EXPECT_EQ(gConn.ctrlSocketR, s.control.get());
  (void)s.control.release();
}

void Ignore(int) {}

TEST(PReadPWrite, ReadAllOrOneAndCountsAsTheyGo) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Fd r(p[0]), w(p[1]);
  EXPECT_EQ(PWrite(w.get(), "abcdef", 6), 6);
  char buf[16] = {};
  EXPECT_EQ(PRead(r.get(), buf, 4, 0), 4);
  EXPECT_EQ(PRead(r.get(), buf, 8, 0), 2) << "one successful read is enough without retry";
  EXPECT_EQ(PWrite(w.get(), "xy", 2), 2);
  w.reset();
  EXPECT_EQ(PRead(r.get(), buf, 8, 1), 2) << "end of file ends the loop";
  EXPECT_EQ(PRead(r.get(), buf, 8, 1), 0);
  EXPECT_EQ(PRead(-1, buf, 8, 1), -1);
  EXPECT_EQ(PWrite(-1, "x", 1), -1);

  // A read interrupted by a signal goes on with retry.
  int q[2];
  ASSERT_EQ(pipe(q), 0);
  Fd qr(q[0]), qw(q[1]);
  struct sigaction sa {}, old{};
  sa.sa_handler = Ignore;
  sigaction(SIGUSR1, &sa, &old);
  const pthread_t reader = pthread_self();
  std::thread t([&] {
    usleep(50000);
    pthread_kill(reader, SIGUSR1);
    usleep(50000);
    (void)PWrite(qw.get(), "late", 4);
  });
  EXPECT_EQ(PRead(qr.get(), buf, 4, 1), 4);
  t.join();
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(RunBatchIfNeeded, TracesTheCountAndStartsOnlyWithJobs) {
  kvtest::TempDir dir("kv-runif-");
  // A stand-in batch program first on the search path records its start.
  ASSERT_TRUE(kvtest::WriteText(dir / "kavexbatch", "#!/bin/sh\necho \"$@\" >>" + (dir / "started") + "\n", 0755));
  const kvtest::ScopedEnv path("PATH", (dir.path() + ":/usr/bin:/bin").c_str());
  struct Case {
    int jobs;
    const char *trace;
  };
  for (const Case &c : {Case{0, ""}, Case{1, "Running kavex_batch for 1 job.\n"},
                        Case{3, "Running kavex_batch for 3 jobs.\n"}}) {
    std::remove((dir / "started").c_str());
    gUnprocessedJobs = c.jobs;
    SetDebug(1);  // level-0 trace lines reach standard output
    kvtest::CaptureFd out(1);
    RunBatchIfNeeded(nullptr);
    EXPECT_EQ(out.Take(), c.trace);
    EXPECT_EQ(gUnprocessedJobs, 0);
    EXPECT_EQ(kvtest::ReadText(dir / "started"), c.jobs > 0 ? "-d\n" : "");
  }
  SetDebug(0);
}

}  // namespace
