/*
 * Checks the session trace by what lands in its file and on standard output. The fixture makes a
 * temporary directory the program directory and gives the library record a known host name, so the
 * header can be matched in full. A test opens the trace, writes lines and flushes the stream
 * before reading the file back, since the lines may still be in the stream's buffer. Messages then
 * reduces the file to the bare text of the stamped lines.
 */
#include "client/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/init.h"
#include "ftplib/internal/log.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::ModeOf;
using kvtest::ReadText;

// The trace lines of a file without their "HH:MM:SS  " stamps, after the header.
std::string Messages(const std::string &text) {
  std::istringstream in(text);
  std::string line, out;
  static const std::regex stamp(R"(^\d\d:\d\d:\d\d  (.*)$)");
  std::smatch m;
  // getline drops the line feed and one is added back, so a message compares the same whether or
  // not the file's last line ended with one.
  while (std::getline(in, line))
    if (std::regex_match(line, m, stamp)) out += m[1].str() + "\n";
  return out;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FTPInitLibrary(&gLib), 0);
    // This machine's name is known: nothing is looked up.
    Strncpy(gLib.ourHostName, "box.lab.example.net", sizeof(gLib.ourHostName));
    // The header shows this result as rc=0.
    gLib.hresult = 0;
    gLib.htried = 1;
    Strncpy(gOurDirectoryPath, dir_.path().c_str(), sizeof(gOurDirectoryPath));
    gDebug = 0;
  }
  // gTraceFile is a global, so a trace left open would carry over into the next test.
  void TearDown() override {
    CloseTrace();
    gDebug = 0;
  }
  std::string Own() const { return dir_ / ("trace." + std::to_string(getpid())); }

  kvtest::TempDir dir_{"kv-trace-"};
};

TEST_F(TraceTest, HeaderLinesAndPrivateMode) {
  std::ofstream(Own()) << "an older run's secrets\n";
  // An old file readable by others must be narrowed to 0600 and emptied; the full match of the
  // header below fails if any old text is left.
  chmod(Own().c_str(), 0644);
  OpenTrace();
  ASSERT_NE(gTraceFile, nullptr);
  EXPECT_EQ(ModeOf(Own()), 0600u) << "set before anything is written";
  fflush(gTraceFile);
  const std::string text = ReadText(Own());
  const std::string pid = std::to_string(getpid());
  const std::regex header(
      "SESSION STARTED at:  \\w\\w\\w \\w\\w\\w [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
      "   Program Version:  Kavex 3\\.0\\.0/354 October 04 1999, 04:17 AM {13}\n"
      "   Library Version:  LibKavex 3\\.0b3 \\(October 2, 1999\\)\n"
      "        Process ID:  " +
      pid +
      "\n"
      "          Hostname:  box\\.lab\\.example\\.net  \\(rc=0\\)\n");
  EXPECT_TRUE(std::regex_match(text, header)) << text;
}

TEST_F(TraceTest, LevelsDecideWhereALineGoes) {
  struct Case {
    int debug, level;
    bool toFile, toStdout;
  };
  // The file takes levels up to gDebug and those above 8, standard output only levels below
  // gDebug. With gDebug 2, level 2 goes to the file alone, level 8 nowhere and level 9 to the file
  // again.
  const Case cases[] = {
      {0, 0, true, false}, {0, 1, false, false}, {0, 8, false, false}, {0, 9, true, false},
      {2, 0, true, true},  {2, 1, true, true},   {2, 2, true, false},  {2, 3, false, false},
      {2, 8, false, false}, {2, 9, true, false}, {10, 9, true, true},
  };
  OpenTrace();
  ASSERT_NE(gTraceFile, nullptr);
  std::string wantFile, wantOut;
  testing::internal::CaptureStdout();
  for (const Case &c : cases) {
    SetDebug(c.debug);
    const std::string msg = "d" + std::to_string(c.debug) + " l" + std::to_string(c.level) + "\n";
    Trace(c.level, "%s", msg.c_str());
    if (c.toFile) wantFile += msg;
    if (c.toStdout) wantOut += msg;
  }
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), wantOut);
  fflush(gTraceFile);
  EXPECT_EQ(Messages(ReadText(Own())), wantFile);
}

TEST_F(TraceTest, LongMessageIsCutTo511) {
  OpenTrace();
  Trace(0, "%s", std::string(600, 'm').c_str());
  fflush(gTraceFile);
  EXPECT_EQ(Messages(ReadText(Own())), std::string(511, 'm') + "\n");
}

TEST_F(TraceTest, CloseReplacesTraceAndLaterLinesMissTheFile) {
  std::ofstream(dir_ / "trace") << "older trace\n";
  OpenTrace();
  Trace(0, "kept\n");
  CloseTrace();
  EXPECT_EQ(gTraceFile, nullptr);
  // With gDebug at 0, a level 0 line does not reach standard output either.
  Trace(0, "after close\n");
  EXPECT_NE(access(Own().c_str(), F_OK), 0) << "renamed";
  const std::string text = ReadText(dir_ / "trace");
  EXPECT_EQ(Messages(text), "kept\n");
  EXPECT_TRUE(std::regex_search(text, std::regex("\nSESSION ENDED at:    \\w\\w\\w .* \\d{4}\n$"))) << text;
  EXPECT_EQ(ModeOf(dir_ / "trace"), 0600u);
}

TEST_F(TraceTest, TwoProcessesEachKeepTheirOwnFileAndTheLastCloseWins) {
  OpenTrace();
  Trace(0, "parent\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    gTraceFile = nullptr;  // the parent's stream is not the child's
    OpenTrace();
    Trace(0, "child\n");
    CloseTrace();
    // _exit leaves the stdio buffers copied by fork unwritten; exit would write the parent's
    // pending text a second time.
    _exit(gTraceFile == nullptr ? 0 : 1);
  }
  int st = 0;
  // The child must have renamed its file before the parent closes, or chance would decide which
  // close comes last.
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(Messages(ReadText(dir_ / "trace")), "child\n");
  CloseTrace();
  EXPECT_EQ(Messages(ReadText(dir_ / "trace")), "parent\n");
}

TEST_F(TraceTest, NoProgramDirectoryMeansNoFile) {
  gOurDirectoryPath[0] = '\0';
  OpenTrace();
  EXPECT_EQ(gTraceFile, nullptr);
  testing::internal::CaptureStdout();
  // A level 0 line is printed only when gDebug is above 0.
  SetDebug(1);
  Trace(0, "still shown\n");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "still shown\n");
}

TEST_F(TraceTest, UseTraceRoutesTheSessionsLibraryOutput) {
  ASSERT_EQ(FTPInitConnectionInfo(&gLib, &gConn, 4096), 0);
  UseTrace();
  EXPECT_EQ(gConn.debugLog, nullptr);
  EXPECT_EQ(gConn.errLog, nullptr);
  OpenTrace();
  testing::internal::CaptureStdout();
  PrintF(&gConn, "Cmd: %s\n", "PWD");
  // SetUp left gDebug at 0, where a level 0 trace line is not printed; the error line must show
  // all the same.
  Error(&gConn, 0, "could not do it\n");
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  fflush(gTraceFile);
  const std::string traced = Messages(ReadText(Own()));
  EXPECT_NE(traced.find("Cmd: PWD\n"), std::string::npos) << traced;
  EXPECT_NE(out.find("could not do it"), std::string::npos) << out;
}

}  // namespace
