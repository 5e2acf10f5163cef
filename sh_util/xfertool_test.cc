#include "sh_util/xfertool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ftplib/timer.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/skip.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::ReadText;
using kvtest::ScopedEnv;
using kvtest::TempDir;
using kvtest::WriteText;

constexpr double kKiB = 1024.0, kMiB = kKiB * 1024.0, kGiB = kMiB * 1024.0, kTiB = kGiB * 1024.0;

std::string Blanks(size_t n) { return std::string(n, ' '); }

// What one meter call writes to standard error.
std::string MeterOutput(FTPConnectionInfo &conn, int mode) {
  testing::internal::CaptureStderr();
  conn.progress(&conn, mode);
  return testing::internal::GetCapturedStderr();
}

// Points a descriptor at another file while it lives.
class FdRedirect {
 public:
  FdRedirect(int fd, int to) : fd_(fd), saved_(dup(fd)) { EXPECT_EQ(dup2(to, fd), fd); }
  ~FdRedirect() {
    dup2(saved_, fd_);
    close(saved_);
  }
  FdRedirect(const FdRedirect &) = delete;
  FdRedirect &operator=(const FdRedirect &) = delete;

 private:
  int fd_;
  int saved_;
};

TEST(FileSize, ScalesToTheLargestUnitPast999AndAHalf) {
  const struct {
    double size;
    double want;
    const char *unit;
    double divisor;
  } cases[] = {
      {999.5, 999.5, "B", 1.0},
      {1000.0, 1000.0 / kKiB, "kB", kKiB},
      {-5.0, 0.0, "B", 1.0},
      {999.5 * kKiB, 999.5, "kB", kKiB},
      {999.5 * kKiB + 1.0, (999.5 * kKiB + 1.0) / kMiB, "MB", kMiB},
      {999.5 * kMiB, 999.5, "MB", kMiB},
      {999.5 * kMiB + 1.0, (999.5 * kMiB + 1.0) / kGiB, "GB", kGiB},
      {999.5 * kGiB, 999.5, "GB", kGiB},
      {999.5 * kGiB + 1.0, (999.5 * kGiB + 1.0) / kTiB, "TB", kTiB},
      {5000.0 * kTiB, 5000.0, "TB", kTiB},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    const char *unit = nullptr;
    double divisor = 0.0;
    EXPECT_DOUBLE_EQ(FileSize(c.size, &unit, &divisor), c.want);
    EXPECT_STREQ(unit, c.unit);
    EXPECT_EQ(divisor, c.divisor);
  }
  EXPECT_DOUBLE_EQ(FileSize(2048.0, nullptr, nullptr), 2.0);
}

// ---- Meters ----

FTPConnectionInfo Transfer(int64_t expectedSize, const char *lname) {
  FTPConnectionInfo conn{};
  conn.expectedSize = expectedSize;
  conn.lname = lname;
  conn.kBytesPerSec = -1.0;
  conn.secLeft = -1.0;
  conn.progress = PrSizeAndRateMeter;
  return conn;
}

// A name longer than every width, so each meter shows only its end.
std::string LongName() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::string EndOf(const std::string &s, size_t n) { return "..." + s.substr(s.size() - n) + ":"; }

TEST(SizeAndRateMeter, ShowsNameBytesAndRateOnOneLine) {
  const std::string longName = LongName();
  const struct {
    const char *what;
    const char *lname;
    int64_t startPoint, bytes;
    double kBytesPerSec;
    std::string start, update;
  } cases[] = {
      {"rate in kB", "file.txt", 100, 2048, 1.5, "file.txt:" + Blanks(23),
       "\rfile.txt:" + Blanks(23) + "        2148 bytes    1.50 kB/s" + Blanks(15)},
      {"rate not known yet", "file.txt", 0, 0, -1.0, "file.txt:" + Blanks(23),
       "\rfile.txt:" + Blanks(23) + "           0 bytes    0.00 B/s" + Blanks(16)},
      {"no local name", nullptr, 0, 5 * 1024 * 1024, 3000.0, Blanks(32),
       "\r" + Blanks(32) + "     5242880 bytes    2.93 MB/s" + Blanks(15)},
      {"long name keeps its end", longName.c_str(), 0, 1, 0.5, EndOf(longName, 27) + " ",
       "\r" + EndOf(longName, 27) + " " + "           1 bytes  512.00 B/s" + Blanks(16)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FTPConnectionInfo conn = Transfer(-1, c.lname);
    conn.startPoint = c.startPoint;
    conn.bytesTransferred = c.bytes;
    conn.kBytesPerSec = c.kBytesPerSec;
    EXPECT_EQ(MeterOutput(conn, kProgressStart), c.start);
    EXPECT_EQ(conn.progress, PrSizeAndRateMeter);
    EXPECT_EQ(MeterOutput(conn, kProgressUpdate), c.update);
    EXPECT_EQ(MeterOutput(conn, kProgressEnd), "\n\r");
  }
}

TEST(Meters, HandTheTransferToTheMeterForItsSize) {
  FTPConnectionInfo conn = Transfer(5000, "big.iso");
  conn.secLeft = 999.0;
  EXPECT_EQ(MeterOutput(conn, kProgressStart), "big.iso:" + Blanks(24));
  ASSERT_EQ(conn.progress, PrStatBar);
  EXPECT_EQ(MeterOutput(conn, kProgressUpdate),
            "\rbig.iso:" + Blanks(24) + "   ETA:  16:39    0.00/  4.88 kB    0.00 B/s  ");

  conn = Transfer(-1, "big.iso");
  conn.progress = PrStatBar;
  EXPECT_EQ(MeterOutput(conn, kProgressStart), "big.iso:" + Blanks(24));
  ASSERT_EQ(conn.progress, PrSizeAndRateMeter);
  EXPECT_EQ(MeterOutput(conn, kProgressUpdate),
            "\rbig.iso:" + Blanks(24) + "           0 bytes    0.00 B/s" + Blanks(16));
}

TEST(StatBar, ShowsTimeLeftDoneTotalRateAndStall) {
  const std::string name = "big.iso:" + Blanks(24);
  const struct {
    const char *what;
    int64_t expected, startPoint, bytes;
    double secLeft, kBytesPerSec;
    int stalled;
    std::string line;  // after "\r" and the name
  } cases[] = {
      {"seconds round", 2 * 1024 * 1024, 0, 1024 * 1024, 2.4, 512.0, 0,
       "   ETA:   0:02    1.00/  2.00 MB  512.00 kB/s  "},
      {"1000 minutes are held at 999:59", 2 * 1024 * 1024, 0, 1, 60000.0, 0.001, 1,
       "   ETA: 999:59    0.00/  2.00 MB    1.02 B/s  "},
      {"an hour, stalled twice", 2 * 1024 * 1024, 0, 1024 * 1024, 3599.6, 512.0, 2,
       "   ETA:  60:00    1.00/  2.00 MB  512.00 kB/s -"},
      {"stalled 14 times", 2 * 1024 * 1024, 0, 1024 * 1024, 1.0, 512.0, 14,
       "   ETA:   0:01    1.00/  2.00 MB  512.00 kB/s -"},
      {"stalled 15 times", 2 * 1024 * 1024, 0, 1024 * 1024, 1.0, 512.0, 15,
       "   ETA:   0:01    1.00/  2.00 MB  512.00 kB/s ="},
      {"resumed, fast, estimate unknown", 2 * 1024 * 1024, 1024 * 1024, 512 * 1024, -1.0, 2048.0, 0,
       "   ETA:   0:00    1.50/  2.00 MB    2.00 MB/s  "},
      {"small file in bytes", 500, 0, 250, 10.0, 0.5, 0,
       "   ETA:   0:10  250.00/500.00 B   512.00 B/s  "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FTPConnectionInfo conn = Transfer(c.expected, "big.iso");
    conn.progress = PrStatBar;
    EXPECT_EQ(MeterOutput(conn, kProgressStart), name);
    conn.startPoint = c.startPoint;
    conn.bytesTransferred = c.bytes;
    conn.secLeft = c.secLeft;
    conn.kBytesPerSec = c.kBytesPerSec;
    conn.stalled = c.stalled;
    EXPECT_EQ(MeterOutput(conn, kProgressUpdate), "\r" + name + c.line);
  }
}

TEST(StatBar, EndLineShowsDoneOnlyWhenMoreThanExpectedArrived) {
  const std::string longName = LongName();
  const struct {
    const char *what;
    const char *lname;
    int64_t bytes;
    std::string start, end;
  } cases[] = {
      {"fewer bytes", "big.iso", 1024 * 1024, "big.iso:" + Blanks(24),
       "\rbig.iso:" + Blanks(45) + "    2.00 MB  512.00 kB/s  \n\r"},
      {"all bytes", "big.iso", 2 * 1024 * 1024, "big.iso:" + Blanks(24),
       "\rbig.iso:" + Blanks(45) + "    2.00 MB  512.00 kB/s  \n\r"},
      {"more bytes", "big.iso", 3 * 1024 * 1024, "big.iso:" + Blanks(24),
       "\rbig.iso:" + Blanks(38) + "    3.00/  2.00 MB  512.00 kB/s  \n\r"},
      {"long name, fewer", longName.c_str(), 1024 * 1024, EndOf(longName, 75),
       "\r" + EndOf(longName, 49) + "    2.00 MB  512.00 kB/s  \n\r"},
      {"long name, more", longName.c_str(), 3 * 1024 * 1024, EndOf(longName, 75),
       "\r" + EndOf(longName, 42) + "    3.00/  2.00 MB  512.00 kB/s  \n\r"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FTPConnectionInfo conn = Transfer(2 * 1024 * 1024, c.lname);
    conn.progress = PrStatBar;
    EXPECT_EQ(MeterOutput(conn, kProgressStart), c.start);
    conn.bytesTransferred = c.bytes;
    conn.kBytesPerSec = 512.0;
    conn.secLeft = 0.0;
    EXPECT_EQ(MeterOutput(conn, kProgressEnd), c.end);
  }
}

TEST(StatBar, UpdateLineKeepsTheEndOfALongName) {
  const std::string longName = LongName();
  FTPConnectionInfo conn = Transfer(2 * 1024 * 1024, longName.c_str());
  conn.progress = PrStatBar;
  EXPECT_EQ(MeterOutput(conn, kProgressStart), EndOf(longName, 75));
  conn.bytesTransferred = 1024 * 1024;
  conn.kBytesPerSec = 512.0;
  conn.secLeft = 2.0;
  EXPECT_EQ(MeterOutput(conn, kProgressUpdate),
            "\r" + EndOf(longName, 28) + "   ETA:   0:02    1.00/  2.00 MB  512.00 kB/s  ");
}

// ---- Login file ----

class LoginFile : public ::testing::Test {
 protected:
  std::string Write(const std::string &text) {
    const std::string path = tmp_ / "login";
    EXPECT_TRUE(WriteText(path, text));
    return path;
  }
  TempDir tmp_{"kv-login-"};
};

TEST_F(LoginFile, TakesEachKeyFromItsOffset) {
  const std::string longHost(100, 'h'), cutHost(63, 'h'), cutAcct(63, 'a');
  const struct {
    const char *what;
    std::string text;
    const char *host, *user, *pass, *acct;
  } cases[] = {
      {"every short key", "host ftp.example.com\nuser jdoe\npass tulipcat\nacct billing\n", "ftp.example.com",
       "jdoe", "tulipcat", "billing"},
      {"username is a user line", "host h\nusername jdoe\n", "h", "ame jdoe", "", ""},
      {"password and account", "host h\npassword tulipcat\naccount billing\n", "h", "", "tulipcat", "billing"},
      {"tab after pass and acct", "host h\npass\ttulip\nacct\tbill\n", "h", "", "tulip", "bill"},
      {"pass and acct need a blank", "host h\npassX tulip\nacctX bill\n", "h", "", "", ""},
      {"separator not examined", "hostXh\nuser:jdoe\n", "h", "jdoe", "", ""},
      {"comments and indented lines skipped", "# host evil\n  user evil\n\thost evil\n\nother x\nhost good\n",
       "good", "", "", ""},
      {"cut to the field", "host " + longHost + "\n", cutHost.c_str(), "", "", ""},
      {"a bare key is empty", "host h\nuser jdoe\npassword tulipcat\nuser\npassword\n", "h", "", "", ""},
      {"a bare key at the end without line end", "host h\nuser jdoe\nuser", "h", "", "", ""},
      {"last line wins", "host a\nhost b\n", "b", "", "", ""},
      {"the rest of a long line is no line",
       "host h\n#" + std::string(125, 'c') + "host evil\nacct " + std::string(121, 'a') + "user mallory\n", "h", "",
       "", cutAcct.c_str()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FTPConnectionInfo conn{};
    ReadConfigFile(Write(c.text).c_str(), &conn);
    EXPECT_STREQ(conn.host, c.host);
    EXPECT_STREQ(conn.user, c.user);
    EXPECT_STREQ(conn.pass, c.pass);
    EXPECT_STREQ(conn.acct, c.acct);
  }
}

// An extended regular expression that matches exactly `text`.
std::string Exactly(const std::string &text) {
  std::string re = "^";
  for (const char ch : text) {
    if (std::strchr(".[]()*+?{}|^$\\", ch) != nullptr) re += '\\';
    re += ch;
  }
  return re + "$";
}

using LoginFileDeathTest = LoginFile;

TEST_F(LoginFileDeathTest, WithoutAHostLineShowsASampleAndEnds) {
  for (const char *text : {"user jdoe\npass tulipcat\n", ""}) {
    SCOPED_TRACE(text);
    const std::string path = Write(text);
    FTPConnectionInfo conn{};
    EXPECT_EXIT(ReadConfigFile(path.c_str(), &conn), ::testing::ExitedWithCode(kExitBadConfigFile),
                Exactly(path + " doesn't contain anything useful.\n" + path +
                        " should look something like this:\n"
                        "# Comment lines starting with a hash character\n"
                        "# and blank lines are ignored.\n\n"
                        "host ftp.example.com\n"
                        "user jdoe\n"
                        "pass tulipcat\n"));
  }
}

TEST_F(LoginFileDeathTest, AnUnreadableFileEnds) {
  const std::string path = tmp_ / "missing";
  FTPConnectionInfo conn{};
  EXPECT_EXIT(ReadConfigFile(path.c_str(), &conn), ::testing::ExitedWithCode(kExitBadConfigFile),
              Exactly(path + ": No such file or directory\n"));
}

// ---- Redial and time limits ----

TEST(SetRedial, DialCountThenDelay) {
  const struct {
    const char *spec;
    int dials, delay;
  } cases[] = {
      {"forever,1", -1, 2}, {"0", 1, 20},       {"x", 1, 20},         {"5 30", 5, 30},
      {"4,\t 7", 4, 7},     {"7,10,99", 7, 10}, {"", 3, 20},          {"forever", -1, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.spec);
    FTPConnectionInfo conn{};
    conn.maxDials = 3;
    conn.redialDelay = 20;
    SetRedial(&conn, c.spec);
    EXPECT_EQ(conn.maxDials, c.dials);
    EXPECT_EQ(conn.redialDelay, c.delay);
  }
}

TEST(SetTimeouts, AllThreeThenConnectThenControl) {
  const struct {
    const char *spec;
    uint32_t xfer, conn, ctrl;
  } cases[] = {
      {"60", 60, 60, 60},        {"60,20", 60, 20, 60},        {"60 20\t90", 60, 20, 90},
      {"60,20,90,5", 60, 20, 90}, {"", 1, 2, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.spec);
    FTPConnectionInfo conn{};
    conn.xferTimeout = 1;
    conn.connTimeout = 2;
    conn.ctrlTimeout = 3;
    SetTimeouts(&conn, c.spec);
    EXPECT_EQ(conn.xferTimeout, c.xfer);
    EXPECT_EQ(conn.connTimeout, c.conn);
    EXPECT_EQ(conn.ctrlTimeout, c.ctrl);
  }
}

// ---- Terminal ----

TEST(NoTerminal, MetersOffAndNoPasswordAsked) {
  const int devnull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devnull, 0);
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(write(input[1], "secret\n", 7), 7);
  close(input[1]);
  {
    const FdRedirect err(STDERR_FILENO, devnull);
    const FdRedirect in(STDIN_FILENO, input[0]);
    EXPECT_EQ(GetDefaultProgressMeterSetting(), 0);
    EXPECT_STREQ(GetPass2("Password: "), "");
    char left[16] = {};
    EXPECT_EQ(read(STDIN_FILENO, left, sizeof(left)), 7) << "GetPass2 read standard input";
  }
  close(input[0]);
  close(devnull);
}

std::string Output(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r"); p != nullptr) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A tmux server of the test's own, on a socket in its folder.
class Tmux {
 public:
  explicit Tmux(const std::string &socket) : cmd_("tmux -f /dev/null -S " + socket + " ") {}
  ~Tmux() { Run("kill-server 2>/dev/null"); }
  Tmux(const Tmux &) = delete;
  Tmux &operator=(const Tmux &) = delete;
  int Run(const std::string &args) const { return std::system((cmd_ + args).c_str()); }
  std::string Pane() const { return Output(cmd_ + "capture-pane -p -t kv"); }
  // Polls the pane for `text`, for up to ten seconds.
  bool WaitFor(const std::string &text) const {
    for (int i = 0; i < 200; ++i) {
      if (Pane().find(text) != std::string::npos) return true;
      usleep(50 * 1000);
    }
    return false;
  }

 private:
  std::string cmd_;
};

TEST(GetPass2, OnATerminalReadsWithoutEchoAndPutsEchoBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) KV_SKIP_OR_FAIL("tmux is not installed");
  TempDir tmp("kv-getpass-");
  const ScopedEnv notNested("TMUX", nullptr);
  const std::string result = tmp / "read", stty = tmp / "stty";
  const Tmux tmux(tmp / "sock");
  ASSERT_EQ(tmux.Run("new-session -d -s kv -x 120 -y 30 '" + std::string(GETPASS_PROBE_PATH) + " " + result +
                     "; stty -a > " + stty + "; echo probe-finished; sleep 60'"),
            0);
  ASSERT_TRUE(tmux.WaitFor("Password:")) << tmux.Pane();
  ASSERT_EQ(tmux.Run("send-keys -t kv -l tulipcat"), 0);
  ASSERT_EQ(tmux.Run("send-keys -t kv Enter"), 0);
  ASSERT_TRUE(tmux.WaitFor("probe-finished")) << tmux.Pane();

  EXPECT_EQ(tmux.Pane().find("tulipcat"), std::string::npos) << tmux.Pane();
  EXPECT_EQ(ReadText(result), "read=[tulipcat]\nmeter=1\n");
  std::istringstream flags(ReadText(stty));
  std::vector<std::string> words;
  for (std::string w; flags >> w;) words.push_back(w);
  EXPECT_NE(std::find(words.begin(), words.end(), "echo"), words.end()) << ReadText(stty);
}

// ---- Pager ----

void (*PipeDisposition())(int) {
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  return now.sa_handler;
}

TEST(Pager, WritesToThePagerCommand) {
  TempDir tmp("kv-pager-");
  const ScopedEnv pager("PAGER", ("cat > " + tmp / "paged").c_str());
  FILE *fp = OpenPager();
  ASSERT_NE(fp, stderr);
  ASSERT_NE(fp, nullptr);
  std::fputs("page one\n", fp);
  ClosePager(fp);
  EXPECT_EQ(ReadText(tmp / "paged"), "page one\n");
}

TEST(Pager, AnUnsetOrEmptyPagerMeansMore) {
  TempDir tmp("kv-pager-");
  // A "more" of the test's own, found first on PATH, shows that it ran.
  ASSERT_TRUE(WriteText(tmp / "more", "#!/bin/sh\ncat > \"$(dirname \"$0\")/paged\"\n"));
  ASSERT_EQ(chmod((tmp / "more").c_str(), 0755), 0);
  const ScopedEnv path("PATH", (tmp.path() + ":" + std::getenv("PATH")).c_str());
  for (const char *value : {static_cast<const char *>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    const ScopedEnv pager("PAGER", value);
    FILE *fp = OpenPager();
    ASSERT_NE(fp, stderr);
    ASSERT_NE(fp, nullptr);
    std::fputs(value == nullptr ? "unset\n" : "empty\n", fp);
    ClosePager(fp);
    EXPECT_EQ(ReadText(tmp / "paged"), value == nullptr ? "unset\n" : "empty\n");
  }
}

void OwnSigpipeHandler(int) {}

TEST(Pager, APagerThatQuitsDoesNotEndTheCaller) {
  const ScopedEnv pager("PAGER", "true");
  // The caller's own handler, to be found again after the close.
  struct sigaction own {}, before {};
  own.sa_handler = OwnSigpipeHandler;
  ASSERT_EQ(sigaction(SIGPIPE, &own, &before), 0);
  FILE *fp = OpenPager();
  ASSERT_NE(fp, stderr);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(PipeDisposition(), SIG_IGN);
  const std::string block(4096, 'x');
  for (int i = 0; i < 256 && std::ferror(fp) == 0; ++i) std::fwrite(block.data(), 1, block.size(), fp);
  EXPECT_NE(std::ferror(fp), 0) << "the writes never met the closed pipe";
  ClosePager(fp);
  EXPECT_EQ(PipeDisposition(), OwnSigpipeHandler);
  sigaction(SIGPIPE, &before, nullptr);
}

TEST(Pager, StandardErrorIsNotClosed) {
  ClosePager(stderr);
  ClosePager(nullptr);
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
}

}  // namespace
