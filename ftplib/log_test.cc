/*
 * Checks where the library's two log functions send a line and in what form: Error to the error
 * and debug streams and then to both callbacks, PrintF to the debug channels alone. The fixture
 * supplies an initialized connection and two temporary files; each test connects the channels it
 * needs, logs, and reads back the files and the calls recorded in gCalls. That list is global
 * because the callbacks are plain functions, so it must be cleared before its size is checked. The
 * last test does without the fixture, as its stream is a pipe with no reader.
 */
#include "ftplib/internal/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ftplib/init.h"

namespace {

// One callback run. The stream positions show how much had been written by then, which is how the
// order of streams and callbacks is tested.
struct Call {
  char which;  // 'A' or 'B'
  std::string line;
  long errLogAt, debugLogAt;  // stream positions when the callback ran
};
std::vector<Call> gCalls;

// Gives -1 for a channel that is not connected, so it cannot be mixed up with an empty file at 0.
long Position(FILE *fp) { return fp != nullptr ? std::ftell(fp) : -1; }

void Record(char which, const FTPConnectionInfo *cip, const char *line) {
  gCalls.push_back({which, line, Position(cip->errLog), Position(cip->debugLog)});
}
void ProcA(const FTPConnectionInfo *cip, const char *line) { Record('A', cip, line); }
void ProcB(const FTPConnectionInfo *cip, const char *line) { Record('B', cip, line); }

// Reads a log file from the start. The stream stands at its end after the last write, so ftell()
// gives the size; the final seek puts it back there, which is also required before writing again
// after a read.
std::string Contents(FILE *fp) {
  std::fflush(fp);
  const long end = std::ftell(fp);
  std::string text(static_cast<size_t>(end), '\0');
  std::rewind(fp);
  if (end > 0) {
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), fp), text.size());
  }
  std::fseek(fp, 0, SEEK_END);
  return text;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    ASSERT_EQ(FTPInitLibrary(&lib_), 0);
    // Needed before any logging: both functions return silently for a record that fails the
    // connection check.
    ASSERT_EQ(FTPInitConnectionInfo(&lib_, &conn_, 4096), 0);
    errFile_ = std::tmpfile();
    dbgFile_ = std::tmpfile();
    ASSERT_NE(errFile_, nullptr);
    ASSERT_NE(dbgFile_, nullptr);
  }
  void TearDown() override {
    std::fclose(errFile_);
    std::fclose(dbgFile_);
  }
  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
  FILE *errFile_ = nullptr;
  FILE *dbgFile_ = nullptr;
};

TEST_F(LogTest, ErrorReachesEveryChannelOnceInOrder) {
  conn_.errLog = errFile_;
  conn_.debugLog = dbgFile_;
  conn_.errLogProc = ProcA;
  conn_.debugLogProc = ProcB;
  Error(&conn_, 0, "Bad %s %d.\n", "thing", 7);
  EXPECT_EQ(Contents(errFile_), "Bad thing 7.\n");
  EXPECT_EQ(Contents(dbgFile_), "Bad thing 7.\n");
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].which, 'A');
  EXPECT_EQ(gCalls[1].which, 'B');
  EXPECT_EQ(gCalls[1].line, "Bad thing 7.\n");
  // "Bad thing 7.\n" has 13 characters, so a position of 13 in both files means that the line was
  // complete in each when the first callback ran.
  EXPECT_EQ(gCalls[0].errLogAt, 13);  // both streams written before any callback
  EXPECT_EQ(gCalls[0].debugLogAt, 13);
}

TEST_F(LogTest, ErrorNeverUsesOneStreamOrCallbackTwice) {
  conn_.errLog = errFile_;
  conn_.debugLog = errFile_;
  conn_.errLogProc = ProcA;
  conn_.debugLogProc = ProcA;
  Error(&conn_, 0, "once\n");
  EXPECT_EQ(Contents(errFile_), "once\n");
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].which, 'A');
}

TEST_F(LogTest, StandardErrorAndOutputPairing) {
  struct Case {
    FILE *errLog, *debugLog;
    const char *out, *err;
  };
  // Only this pairing is shown once. With the two streams swapped the line goes to both.
  const Case cases[] = {
      {stderr, stdout, "", "line\n"},  // one terminal: shown once
      {stdout, stderr, "line\n", "line\n"},
  };
  for (const Case &c : cases) {
    gCalls.clear();
    conn_.errLog = c.errLog;
    conn_.debugLog = c.debugLog;
    conn_.debugLogProc = ProcB;
    // Capturing redirects the descriptors underneath, so the stream pointers already stored in
    // conn_ remain valid.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Error(&conn_, 0, "line\n");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(gCalls.size(), 1u);  // the callback beside them still gets the line
  }
}

TEST_F(LogTest, SystemErrorTextIsMergedBeforeTheEnding) {
  struct Case {
    const char *message;
    int err;
    std::string expected;
  };
  const std::string epipe = std::strerror(EPIPE);
  const std::string enoent = std::strerror(ENOENT);
  // The newline and then the full stop are taken off, the system text is added, and both are put
  // back in order. Messages under three characters keep their ending, so "x\n" has the text after
  // its newline.
  const Case cases[] = {
      {"Could not write to control stream.\n", EPIPE,
       "Could not write to control stream: " + epipe + ".\n"},
      {"Could not open file\n", ENOENT, "Could not open file: " + enoent + "\n"},
      {"Could not open.", ENOENT, "Could not open: " + enoent + "."},
      {"No ending", ENOENT, "No ending: " + enoent},
      {"x\n", ENOENT, "x\n: " + enoent},  // too short to lose its ending
      {".", ENOENT, ".: " + enoent},
      {"", ENOENT, ": " + enoent},
  };
  conn_.errLogProc = ProcA;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    gCalls.clear();
    // Set directly before the call, since library calls in between may change errno; Error saves
    // it before doing anything else.
    errno = c.err;
    Error(&conn_, 1, "%s", c.message);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].line, c.expected);
  }
}

TEST_F(LogTest, ErrorLinesAreCutToTheBuffer) {
  conn_.errLog = errFile_;
  conn_.errLogProc = ProcA;
  const std::string longText(400, 'x');
  errno = EPIPE;
  Error(&conn_, 1, "%s\n", longText.c_str());
  // The 256-byte buffer holds 255 characters and the terminator. The text alone fills it, so
  // neither the newline nor the system text finds room.
  EXPECT_EQ(Contents(errFile_), std::string(255, 'x'));
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].line.size(), 255u);
}

TEST_F(LogTest, PrintFGoesToTheDebugChannelsOnly) {
  conn_.errLog = errFile_;
  conn_.debugLog = dbgFile_;
  conn_.errLogProc = ProcA;
  conn_.debugLogProc = ProcB;
  const std::string longText(300, 'y');
  PrintF(&conn_, "Cmd: %s\n", longText.c_str());
  EXPECT_EQ(Contents(dbgFile_), "Cmd: " + longText + "\n");  // the stream gets it whole
  EXPECT_EQ(Contents(errFile_), "");
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].which, 'B');
  // The callback's copy goes through the fixed buffer: "Cmd: " and 250 of the 300 characters make
  // 255, and the newline is lost.
  EXPECT_EQ(gCalls[0].line, ("Cmd: " + longText).substr(0, 255));
}

TEST_F(LogTest, OutsideTextIsNeverAFormat) {
  conn_.debugLog = dbgFile_;
  conn_.errLogProc = ProcA;
  const char *hostile = "550 %s%s%n%x";
  PrintF(&conn_, "%s", hostile);
  Error(&conn_, 0, "%s", hostile);
  // The text appears twice because PrintF and Error both write to the debug stream; the error
  // callback sees only the second call.
  EXPECT_EQ(Contents(dbgFile_), std::string(hostile) + hostile);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].line, hostile);
}

TEST_F(LogTest, InvalidRecordsReceiveNothing) {
  PrintF(nullptr, "x\n");
  Error(nullptr, 1, "x\n");
  conn_.errLog = errFile_;
  conn_.debugLogProc = ProcB;
  // One changed character makes the record invalid, although its channels are still connected.
  conn_.magic[0] = '?';
  PrintF(&conn_, "x\n");
  Error(&conn_, 0, "x\n");
  EXPECT_EQ(Contents(errFile_), "");
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace

// A log stream that is a pipe whose reader has gone must not end the
// program: the lines are lost, the process goes on.
TEST(LogToClosedPipe, LinesAreLostNotTheProcess) {
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  ASSERT_EQ(FTPInitLibrary(&lib), 0);
  ASSERT_EQ(FTPInitConnectionInfo(&lib, &conn, 4096), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the reading end closed, each flush to the stream fails and would raise SIGPIPE.
  close(fds[0]);
  FILE *fp = fdopen(fds[1], "w");
  ASSERT_NE(fp, nullptr);
  // Under the default action an unguarded write would end the whole test program, so simply
  // reaching the last line is the check.
  void (*const oldAction)(int) = signal(SIGPIPE, SIG_DFL);
  conn.debugLog = fp;
  conn.errLog = fp;
  PrintF(&conn, "Cmd: %s\n", "NOOP");
  Error(&conn, 0, "an error line\n");
  conn.debugLog = nullptr;
  Error(&conn, 1, "another\n");
  signal(SIGPIPE, oldAction);
  std::fclose(fp);
  SUCCEED() << "still running";
}
