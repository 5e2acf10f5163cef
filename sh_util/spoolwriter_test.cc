/*
 * Queues entries through SpoolX in a temporary directory and checks the exact text written, what
 * ReadItemToRun gets back from it, and that refusals and failures leave no entry behind. Tests
 * start from the valid transfer in Args and change the fields they are about. Serial numbers and
 * due time are fixed, so the name of the next entry can be worked out in advance. A replacement
 * for link() lets one test make the last step of writing fail.
 */
#include "sh_util/spoolwriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "client/encode.h"
#include "client/userinfo.h"
#include "sh_util/spoolname.h"
#include "sh_util/spoolreader.h"
#include "strn/strn.h"
#include "testutil/capture.h"
#include "testutil/files.h"
#include "testutil/tempdir.h"
#include "testutil/zone.h"

namespace {
// Declared ahead of the fixture because link() below reads it. It affects every link() call that
// reaches the replacement, so it must not stay set after a test.
bool gLinkFails = false;
}  // namespace

// The writer publishes with link(): this one fails on request, to show what
// a failed publication leaves behind.
extern "C" int link(const char *from, const char *to) noexcept {
  // EPERM and not EEXIST: on EEXIST the writer would move on to the next serial and try again,
  // while any other error makes it give up at once.
  if (gLinkFails) {
    errno = EPERM;
    return -1;
  }
  // Goes to the kernel directly, since calling link() here would call this function again. With
  // both paths relative to the current directory and no flags, linkat does the same as link.
  return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace {

using kvtest::CaptureFd;
using kvtest::Names;
using kvtest::ReadText;

constexpr time_t k20240115133045 = 1705325445;  // 2024-01-15 13:30:45 UTC
// The first second that is refused; one second less is still accepted and gives a name ending in
// 99991231-235959.
constexpr time_t k10000Jan01 = 253402300800;     // 10000-01-01 00:00:00 UTC: five digits of year
constexpr time_t kYearMinus1 = -62167219200 - 366 * 86400;  // in the year -1: a "-" in the name

// A complete download that SpoolX accepts as it stands. Designated initializers must follow the
// order of declaration, so moving a field can break the tests' argument lists.
struct Args {
  const char *op = "get";
  const char *rfile = "rf";
  const char *rdir = "/r";
  const char *lfile = "lf";
  const char *ldir = "/l";
  const char *host = "h.example";
  const char *ip = nullptr;
  // The default port, for which the writer leaves out the port line.
  unsigned int port = 21;
  const char *user = nullptr;
  const char *pass = nullptr;
  int xtype = 'I';
  int recursive = 0;
  int deleteSource = 0;
  int passive = 2;
  // Fixed instead of 0, which would mean the current time and give names that cannot be predicted.
  time_t when = k20240115133045;
};

// Many neighbouring parameters of SpoolX have the same type, so the compiler would not notice two
// swapped arguments; the order here has to follow its declaration.
int Spool(const Args &a) {
  return SpoolX(a.op, a.rfile, a.rdir, a.lfile, a.ldir, a.host, a.ip, a.port, a.user, a.pass, a.xtype, a.recursive,
                a.deleteSource, a.passive, a.when);
}

// The entry name of serial n at k20240115133045, state letter c.
std::string Name(char c, int n) {
  char sp[64];
  SpoolName(".", sp, sizeof(sp), c, n, k20240115133045);
  // Skips the "./" that comes from passing "." as the directory. The name is made by the same
  // SpoolName the writer calls, so a change of format moves both sides together.
  return sp + 2;
}

// Asks the system instead of using the test's own path, which may run through a symbolic link and
// then differ from what getcwd reports.
std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof(buf)) != nullptr ? buf : "";
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entry names carry the local date and time; in this zone they match the UTC values given for
    // the constants above.
    kvtest::UseZone("UTC0");
    ASSERT_EQ(mkdir(kd_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    // The spool directory itself is not made here: SpoolX has to create it on the first accepted
    // entry.
    Strncpy(gOurDirectoryPath, kd_.c_str(), sizeof(gOurDirectoryPath));
    // The writer adds one before it uses the serial, so the first entry of a test is number 1.
    gSpoolSerial = 0;
    gUnprocessedJobs = 0;
    gLinkFails = false;
  }
  void TearDown() override { gLinkFails = false; }
  std::string Entry(const std::string &name) const { return spool_ + "/" + name; }

  kvtest::ZoneGuard zone_;
  // The order of the members matters: the paths below are built from tmp_ and from each other, and
  // in_, declared last, is destroyed before tmp_.
  kvtest::TempDir tmp_{"kv-writer-"};
  std::string kd_ = tmp_ / "kd";
  std::string spool_ = kd_ + "/spool";
  std::string work_ = tmp_ / "work";
  kvtest::InCwd in_{tmp_.path()};
};

// Spelled out here instead of taken from the writer's kEntryHead, so a changed heading shows up as
// a failure.
const char kHead[] =
    "# This is a Kavex spool file entry.\n"
    "# Run the \"kavexbatch\" program to process the spool directory.\n"
    "#\n";

TEST_F(WriterTest, GoldenEntriesAreReadBack) {
  kvtest::InCwd inWork(work_);
  // Goes into the expected texts, because a missing, "." or relative local directory is written as
  // an absolute one: "sub" becomes cwd + "/sub".
  const std::string cwd = Cwd();
  struct Case {
    const char *what;
    Args args;
    char letter;
    std::string text;
    std::function<void()> check;  // after the runner's reader
  };
  // The rows cover the lines that may be left out. For "anonymous" neither user nor pass is
  // written although a password is given; an empty user drops only the user line and keeps the
  // password; port 0 writes no port line, just like 21.
  const Case cases[] = {
      {"anonymous download into the current directory",
       {.op = "get", .rfile = "pub/a.tgz", .rdir = "/pub", .lfile = "a.tgz", .ldir = nullptr,
        .host = "ftp.example.com", .user = "anonymous", .pass = "me@example.com", .passive = 1},
       'g',
       std::string(kHead) +
           "op=get\nhostname=ftp.example.com\nxtype=I\npassive=1\nremote-dir=/pub\nlocal-dir=" + cwd +
           "\nremote-file=pub/a.tgz\nlocal-file=a.tgz\n",
       [] {
         EXPECT_EQ(gOperation, 'G');
         // Empty because the entry has no user line, not because the reader treats "anonymous"
         // specially.
         EXPECT_STREQ(gRUser, "");
         EXPECT_STREQ(gRPass, "");
         EXPECT_EQ(gPort, 21u);
         EXPECT_EQ(gPassive, 1);
       }},
      {"tree upload with every setting",
       {.op = "put", .rfile = "ignored", .rdir = "/incoming", .lfile = "site", .ldir = "sub",
        .host = "files.example.org", .ip = "192.0.2.7", .port = 2121, .user = "alice", .pass = "hunter2",
        .xtype = 'A', .recursive = 1, .deleteSource = 1, .passive = 0},
       'p',
       std::string(kHead) +
           "op=put\nhostname=files.example.org\nhost-ip=192.0.2.7\nport=2121\nuser=alice\n"
           "pass=*encoded*aHVudGVyMgAA\nxtype=A\nrecursive=yes\ndelete=yes\npassive=0\n"
           "remote-dir=/incoming\nlocal-dir=" + cwd + "/sub\nremote-file=ignored\nlocal-file=site\n",
       [cwd] {
         EXPECT_EQ(gOperation, 'P');
         EXPECT_STREQ(gHostIP, "192.0.2.7");
         EXPECT_EQ(gPort, 2121u);
         EXPECT_STREQ(gRUser, "alice");
         EXPECT_STREQ(gRPass, "*encoded*aHVudGVyMgAA");
         EXPECT_EQ(gXtype, 'A');
         EXPECT_EQ(gRecursive, 1);
         EXPECT_EQ(gDelete, 1);
         EXPECT_EQ(gPassive, 0);
         EXPECT_EQ(gLDir, cwd + "/sub");
       }},
      {"empty user with a password, empty remote directory, port 0",
       {.op = "get", .rfile = "a", .rdir = "", .lfile = "b", .ldir = ".", .host = "h.example", .port = 0,
        .user = "", .pass = "pw"},
       'g',
       std::string(kHead) + "op=get\nhostname=h.example\npass=*encoded*cHcA\nxtype=I\npassive=2\nremote-dir=\n"
                            "local-dir=" + cwd + "\nremote-file=a\nlocal-file=b\n",
       [] {
         EXPECT_STREQ(gRUser, "");
         EXPECT_STREQ(gRPass, "*encoded*cHcA");
         EXPECT_STREQ(gRDir, "");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Lets each row expect serial 1. That works only because the entry of the previous row is
    // unlinked at the end of the loop; with it still there, the writer would move on to 2.
    gSpoolSerial = 0;
    // The job counter is not reset between rows, so its growth is measured from here.
    const int jobs = gUnprocessedJobs;
    ASSERT_EQ(Spool(c.args), 0);
    EXPECT_EQ(gUnprocessedJobs, jobs + 1);
    const std::string name = Name(c.letter, 1);
    // An exact list: it also fails if the writer leaves its 'z' name in place after linking the
    // queued one.
    ASSERT_EQ(Names(spool_), std::vector<std::string>{name}) << "no 'z' file is left";
    EXPECT_EQ(ReadText(Entry(name)), c.text);
    // The reader turns down entries that group or others may write to, so a wider mode could make
    // an entry unusable.
    EXPECT_EQ(kvtest::ModeOf(Entry(name)), 0600u);
    EXPECT_EQ(kvtest::ModeOf(spool_), 0700u);
    ASSERT_EQ(ReadItemToRun(Entry(name).c_str(), c.letter), kItemComplete);
    c.check();
    ASSERT_EQ(unlink(Entry(name).c_str()), 0);
  }
}

TEST_F(WriterTest, TheWidestValuesAreReadBackWhole) {
  const std::string host(kHostLen, 'h'), ip(kHostIPLen, '1'), user(kUserLen, 'u'), pass(kClearPassLen, 'p');
  // The leading slash counts towards the width, hence one letter fewer. It also makes the path
  // absolute, so no current directory is put in front to push it over the limit.
  const std::string rdir(kPathLen, 'd'), ldir = "/" + std::string(kPathLen - 1, 'l'), rfile(kPathLen, 'r'),
      lfile(kPathLen, 'f');
  ASSERT_EQ(Spool({.rfile = rfile.c_str(), .rdir = rdir.c_str(), .lfile = lfile.c_str(), .ldir = ldir.c_str(),
                   .host = host.c_str(), .ip = ip.c_str(), .user = user.c_str(), .pass = pass.c_str()}),
            0);
  ASSERT_EQ(ReadItemToRun(Entry(Name('g', 1)).c_str(), 'g'), kItemComplete);
  EXPECT_EQ(gHost, host);
  EXPECT_EQ(gHostIP, ip);
  EXPECT_EQ(gRUser, user);
  EXPECT_EQ(gRDir, rdir);
  EXPECT_EQ(gLDir, ldir);
  EXPECT_EQ(gRFile, rfile);
  EXPECT_EQ(gLFile, lfile);
  char clear[kStoredPassLen + 1];
  // The reader returns the password in stored form, so it has to be decoded before it can be
  // compared with the clear one.
  ASSERT_EQ(DecodeStoredPassword(clear, sizeof(clear), gRPass), 0);
  EXPECT_EQ(clear, pass);
}

// The edges of what is accepted: each comes back from the reader as given.
TEST_F(WriterTest, TheEdgesOfEachValueAreReadBack) {
  struct Case {
    const char *what;
    Args args;
    // Empty for rows that do not care about the name, since every string ends with an empty one.
    std::string nameEnd;  // the entry's name ends with it
    std::function<void()> check;
  };
  // The time before 1970 is -2 because SpoolX takes -1, like 0, to mean now; two seconds before
  // midnight gives 235958. Without a host name the reader puts the address into gHost.
  const Case cases[] = {
      {"the highest port", {.port = 65535}, "", [] { EXPECT_EQ(gPort, 65535u); }},
      {"the highest passive number", {.passive = INT_MAX}, "", [] { EXPECT_EQ(gPassive, INT_MAX); }},
      {"no host name but its address", {.host = "", .ip = "192.0.2.1"}, "", [] { EXPECT_STREQ(gHost, "192.0.2.1"); }},
      {"a tree download needs no local file", {.lfile = "", .recursive = 1}, "", [] { EXPECT_EQ(gRecursive, 1); }},
      {"a tree download into the current directory", {.ldir = nullptr, .recursive = 1}, "",
       [] { EXPECT_EQ(gLDir, Cwd()); }},
      {"a tree upload needs no remote file", {.op = "put", .rfile = "", .recursive = 1}, "",
       [] { EXPECT_EQ(gOperation, 'P'); }},
      {"an upload needs no remote directory", {.op = "put", .rdir = ""}, "", [] { EXPECT_STREQ(gRDir, ""); }},
      {"the last second of the year 9999", {.when = k10000Jan01 - 1}, "-99991231-235959", nullptr},
      {"a second before 1970", {.when = -2}, "-19691231-235958", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gSpoolSerial = 0;
    ASSERT_EQ(Spool(c.args), 0);
    // The name is taken from the directory, as the rows differ in letter and due time. Its first
    // character is then the letter passed to the reader.
    const std::vector<std::string> names = Names(spool_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(c.nameEnd)) << names[0];
    ASSERT_EQ(ReadItemToRun(Entry(names[0]).c_str(), names[0][0]), kItemComplete);
    // Rows without a check hold an empty std::function, and calling one would throw.
    if (c.check) c.check();
    ASSERT_EQ(unlink(Entry(names[0]).c_str()), 0);
  }
}

TEST_F(WriterTest, UnsafeValuesAreRefusedWithNothingWritten) {
  kvtest::InCwd inWork(work_);
  // With a current directory of 40 characters this is 215 long: 40 + 1 + 215 = 256. The value
  // alone is within the limit, so the refusal comes only once the two are joined. The current
  // directory must be shorter than kPathLen, or the unsigned subtraction wraps around.
  const std::string relativeTooLong(kPathLen - Cwd().size(), 's');  // cwd + "/" + this is 256
  // The table keeps pointers into these strings, so they must live until the loop is done. s32
  // serves two fields, the address and the user, which both hold 31 characters.
  const std::string s64(64, 'h'), s32(32, 'u'), s256(256, 'f'), abs256 = "/" + std::string(255, 'l');
  struct Case {
    Args args;
    const char *why;
  };
  // The wording shows which check comes first: "get\nop=put" begins with g and is stopped by the
  // line break. "zap" would otherwise give a finished entry the letter z that marks one still
  // being written.
  const Case cases[] = {
      {{.rfile = "a\r\nhostname=evil"}, "remote-file holds a line break"},
      {{.rdir = "/r\n"}, "remote-dir holds a line break"},
      {{.lfile = "\nlocal-file=/etc/passwd"}, "local-file holds a line break"},
      {{.ldir = "/l\r"}, "local-dir holds a line break"},
      {{.host = "h\nhost-ip=1.2.3.4"}, "hostname holds a line break"},
      {{.ip = "1.2.3.4\r"}, "host-ip holds a line break"},
      {{.user = "bob\n"}, "user holds a line break"},
      {{.pass = "pw\r\nSITE EXEC"}, "pass holds a line break"},
      {{.op = "get\nop=put"}, "op holds a line break"},
      {{.host = s64.c_str()}, "hostname is longer than 63 characters"},
      {{.ip = s32.c_str()}, "host-ip is longer than 31 characters"},
      {{.user = s32.c_str()}, "user is longer than 31 characters"},
      {{.pass = s64.c_str()}, "pass is longer than 63 characters"},
      {{.rfile = s256.c_str()}, "remote-file is longer than 255 characters"},
      {{.rdir = s256.c_str()}, "remote-dir is longer than 255 characters"},
      {{.lfile = s256.c_str()}, "local-file is longer than 255 characters"},
      {{.ldir = abs256.c_str()}, "local-dir is longer than 255 characters"},
      {{.ldir = relativeTooLong.c_str()}, "local-dir is longer than 255 characters"},
      {{.op = nullptr}, "op is missing"},
      {{.host = nullptr}, "hostname is missing"},
      {{.rfile = nullptr}, "remote-file is missing"},
      {{.op = ""}, "op must begin with g or p"},
      {{.op = "zap"}, "op must begin with g or p"},
      {{.op = "xfer"}, "op must begin with g or p"},
      {{.op = "/get"}, "op must begin with g or p"},
      // Entries the runner would never run, or drop at once.
      {{.op = "GET"}, "op must begin with g or p"},
      {{.op = "delete"}, "op must begin with g or p"},
      {{.host = ""}, "hostname is empty"},
      {{.host = "", .ip = ""}, "hostname is empty"},
      {{.rfile = ""}, "remote-file is empty"},
      {{.lfile = ""}, "local-file is empty"},
      {{.op = "put", .rfile = ""}, "remote-file is empty"},
      {{.op = "put", .rdir = "", .recursive = 1}, "remote-dir is empty"},
      {{.op = "get", .rfile = "", .recursive = 1}, "remote-file is empty"},
      {{.xtype = '\n'}, "xtype must be a letter"},
      // Numbers the reader would not give back as they are.
      {{.port = 65536}, "port is larger than 65535"},
      {{.port = 123015}, "port is larger than 65535"},
      {{.port = 4294967295u}, "port is larger than 65535"},
      {{.passive = -1}, "passive is negative"},
      {{.when = k10000Jan01}, "the due time is out of range"},
      {{.when = kYearMinus1}, "the due time is out of range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    CaptureFd err(2);
    EXPECT_EQ(Spool(c.args), -1);
    // Compares the whole output, so a second message for the same refusal would fail too.
    EXPECT_EQ(err.Take(), std::string("spool entry refused: ") + c.why + ".\n");
    // These refusals all come before SpoolX makes the spool directory, so at this point there is
    // not even a directory to list.
    EXPECT_EQ(Names(spool_), std::vector<std::string>{});
    EXPECT_EQ(gUnprocessedJobs, 0);
  }
}

TEST_F(WriterTest, AnUnknownCurrentDirectoryIsRefusedWhenNeeded) {
  const std::string gone = tmp_ / "gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  kvtest::InCwd inGone(gone);
  // The process now stands in a directory that no longer has a name, so the system cannot report
  // its path. It has to be entered first and removed afterwards.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  CaptureFd err(2);
  EXPECT_EQ(Spool({.ldir = nullptr}), -1);
  EXPECT_EQ(Spool({.ldir = "sub"}), -1);
  EXPECT_EQ(err.Take(),
            "spool entry refused: the current local directory cannot be learned.\n"
            "spool entry refused: the current local directory cannot be learned.\n");
  EXPECT_EQ(Spool({.ldir = "/abs"}), 0) << "an absolute one needs no current directory";
}

TEST_F(WriterTest, NamesInUseAreNeverReplaced) {
  ASSERT_EQ(Spool({}), 0);
  ASSERT_EQ(Spool({}), 0);
  EXPECT_EQ(Names(spool_), (std::vector<std::string>{Name('g', 1), Name('g', 2)})) << "one second, two serials";

  // Another writer's half-written entry of serial 3, and a queued entry of 4.
  ASSERT_TRUE(kvtest::WriteText(Entry(Name('z', 3)), "other writer\n"));
  ASSERT_TRUE(kvtest::WriteText(Entry(Name('g', 4)), "queued before\n"));
  // Serial 3 fails because its 'z' name exists. Serial 4 gets a 'z' file, but its queued name is
  // taken, so the link is tried again with 5. The entry ends up as g 5, written under z 4, which
  // is removed.
  ASSERT_EQ(Spool({.rfile = "mine"}), 0);
  EXPECT_EQ(ReadText(Entry(Name('z', 3))), "other writer\n");
  EXPECT_EQ(ReadText(Entry(Name('g', 4))), "queued before\n");
  EXPECT_EQ(Names(spool_), (std::vector<std::string>{Name('g', 1), Name('g', 2), Name('g', 4), Name('g', 5),
                                                      Name('z', 3)}));
  EXPECT_EQ(gSpoolSerial, 5);
  ASSERT_EQ(ReadItemToRun(Entry(Name('g', 5)).c_str(), 'g'), kItemComplete);
  EXPECT_STREQ(gRFile, "mine");
}

TEST_F(WriterTest, FailedWritesAndPublicationsLeaveNothing) {
  {
    SCOPED_TRACE("write");
    CaptureFd err(2);
    // The file size limit is set in a child process so that it does not hamper the rest of the
    // tests.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Without this the signal would kill the child at the limit; ignored, it lets the write fail
      // with an error that SpoolX can report.
      signal(SIGXFSZ, SIG_IGN);
      // The heading alone is 101 characters, so the limit is hit whatever settings follow.
      const struct rlimit small = {100, 100};  // the entry is longer
      setrlimit(RLIMIT_FSIZE, &small);
      // Passes the result on as the exit status, since the parent does not see expectations that
      // fail in the child. _exit skips the exit handlers inherited from the parent.
      _exit(Spool({}) == -1 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The child inherits the redirected descriptor, so its message arrives in the parent's
    // capture.
    EXPECT_EQ(err.Take(), "write to spool file failed: File too large\n");
    EXPECT_EQ(Names(spool_), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("publication");
    CaptureFd err(2);
    // By now the entry is completely written under its 'z' name, so the empty directory below
    // shows that the writer also removes the finished temporary file.
    gLinkFails = true;
    EXPECT_EQ(Spool({}), -1);
    EXPECT_EQ(err.Take(), "rename spoolfile failed: Operation not permitted\n");
    EXPECT_EQ(Names(spool_), std::vector<std::string>{});
    EXPECT_EQ(gUnprocessedJobs, 0);
  }
}

TEST_F(WriterTest, NoSpoolDirectoryNoEntry) {
  // A plain file named "spool" passes for the directory; no entry fits in it.
  ASSERT_TRUE(kvtest::WriteText(spool_, ""));
  CaptureFd err(2);
  EXPECT_EQ(Spool({}), -1);
  gOurDirectoryPath[0] = '\0';
  EXPECT_EQ(Spool({}), -1);
  EXPECT_EQ(err.Take(), "") << "both without a message";
  EXPECT_EQ(gUnprocessedJobs, 0);
}

}  // namespace
