/*
 * Tests how the firewall settings are loaded, how single lines are applied and which hosts go
 * through the firewall. The fixture points the program directory and the two system files into a
 * temporary directory, so LoadFirewallPrefs reads and writes there and leaves its result in the
 * globals. Tests of the line format hand text straight to ProcessFirewallPrefFile through a memory
 * stream. The globals outlive a test, so SetUp resets them, and a second load needs a forced
 * reload or another reset.
 */
#include "client/firewall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/internal/firewall_files.h"
#include "client/program.h"
#include "testutil/client/firewallglobals.h"
#include "client/userinfo.h"
#include "ftplib/init.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/tempdir.h"

namespace {

using clienttest::ResetFirewallGlobals;
using kvtest::ModeOf;
using kvtest::ReadText;

// Gives a test an empty program directory "kd" and the fixed names, alice and box.lab.example.net,
// that the default file is built from.
class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirewallGlobals();
    ASSERT_EQ(FTPInitLibrary(&gLib), 0);
    UseHostName("box.lab.example.net");
    Strncpy(gOurDirectoryPath, (dir_ / "kd").c_str(), sizeof(gOurDirectoryPath));
    ASSERT_EQ(mkdir(gOurDirectoryPath, 0700), 0);
    Strncpy(gUser, "alice", sizeof(gUser));
    sys_ = dir_ / "sys";
    fixed_ = dir_ / "fixed";
    // The seam holds bare pointers into sys_ and fixed_, so these are members, which live past
    // TearDown. Neither file exists until a test writes it.
    SetFirewallPrefsFiles({.system = sys_.c_str(), .fixed = fixed_.c_str()});
  }
  void TearDown() override { SetFirewallPrefsFiles({}); }
  // This machine's name, known without a look-up.
  static void UseHostName(const char *name) {
    Strncpy(gLib.ourHostName, name, sizeof(gLib.ourHostName));
    gLib.htried = 1;
  }
  std::string UserFile() const { return dir_ / "kd/firewall"; }
  static void Write(const std::string &path, const std::string &text) { ASSERT_TRUE(kvtest::WriteText(path, text)); }
  // Applies text as a file's lines.
  static void Process(const std::string &text) {
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    ProcessFirewallPrefFile(fp);
    fclose(fp);
  }

  kvtest::TempDir dir_{"kv-fw-"};
  std::string sys_, fixed_;
};

// An empty program directory stops the load before the system file too: its type 3 does not
// arrive, yet the settings count as loaded.
TEST_F(FirewallTest, NoProgramDirectoryReadsAndWritesNothing) {
  Write(sys_, "firewall-type=3\n");
  gOurDirectoryPath[0] = '\0';
  LoadFirewallPrefs(0);
  EXPECT_EQ(gFirewallPrefsLoaded, 1);
  EXPECT_EQ(gFirewallType, 0);
  EXPECT_STREQ(gFirewallExceptionList, "");
  EXPECT_EQ(gFwDataPortMode, -1);
}

// The files overlap on purpose: all three set the host and the last one wins, while the login name
// from the system file survives because nothing later sets it.
TEST_F(FirewallTest, FilesAreReadInOrderAndOnlyOnce) {
  Write(sys_, "firewall-type=3\nfirewall-host=sysgate\nfirewall-user=sysuser\n");
  Write(UserFile(), "firewall-type=0\nfirewall-host=usergate\nfirewall-port=2121\n");
  Write(fixed_, "firewall-host=fixedgate\n");
  LoadFirewallPrefs(0);
  EXPECT_EQ(gFirewallType, 3) << "no file sets the type back to 0";
  EXPECT_STREQ(gFirewallHost, "fixedgate");
  EXPECT_STREQ(gFirewallUser, "sysuser");
  EXPECT_EQ(gFirewallPort, 2121u);
  EXPECT_EQ(gNumProgramRuns, 0);

  // The new text must have no effect until a load is forced. That load starts from reset values,
  // so port 2121, no longer set, falls back to 0.
  Write(UserFile(), "firewall-type=5\n");
  LoadFirewallPrefs(0);
  EXPECT_EQ(gFirewallType, 3) << "loaded before";
  LoadFirewallPrefs(1);
  EXPECT_EQ(gFirewallType, 5);
  EXPECT_STREQ(gFirewallUser, "sysuser");
  EXPECT_EQ(gFirewallPort, 0u) << "reset before the files are read again";
}

TEST_F(FirewallTest, DefaultFileWrittenWhenNoFileWasRead) {
  LoadFirewallPrefs(0);
  EXPECT_EQ(gNumProgramRuns, 1);
  EXPECT_EQ(gFirewallType, 0) << "the new file is not read in this run";
  EXPECT_STREQ(gFirewallHost, "");
  EXPECT_EQ(ModeOf(UserFile()), 0600u);
  // Derived from this machine's domain, not read from the new file: the file's list also has a
  // localhost entry, which is absent here.
  EXPECT_STREQ(gFirewallExceptionList, ".lab.example.net,localdomain");

  const std::string text = ReadText(UserFile());
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> active, all;
  while (std::getline(in, line)) {
    all.push_back(line);
    if (!line.empty() && line[0] != '#') active.push_back(line);
  }
  ASSERT_GE(all.size(), 10u);
  EXPECT_EQ(all[0], "# Kavex firewall preferences");
  EXPECT_EQ(all[1], "# " + std::string(26, '='));
  EXPECT_EQ(all[2], "#");
  EXPECT_EQ(active, (std::vector<std::string>{"firewall-type=0", "firewall-host=firewall.lab.example.net",
                                              "firewall-user=alice", "firewall-password=hopzik",
                                              "firewall-port=21",
                                              "firewall-exception-list=.lab.example.net,localhost,localdomain"}));
  const std::regex tail(
      "#passive=on\n#\n#\n#\n# NOTE:  This file was created for you on \\w\\w\\w \\w\\w\\w [ \\d]\\d "
      "\\d\\d:\\d\\d:\\d\\d \\d{4}\n"
      "#        by Kavex 3\\.0\\.0\\.  Removing this file will cause the next run of Kavex\n"
      "#        to generate a new one, possibly with more configurable options\\.\n"
      "#\n# ALSO:  A /etc/kavex\\.firewall file, if present, is processed before this file,\n"
      "#        and a /etc/kavex\\.firewall\\.fixed file, if present, is processed after\\.\n$");
  EXPECT_TRUE(std::regex_search(text, tail)) << text;

  // The next run reads it: the placeholders take effect, the type stays 0.
  LoadFirewallPrefs(1);
  // A type of 0 in a file is ignored, so the 0 seen here is the one left by the reset.
  EXPECT_EQ(gFirewallType, 0);
  EXPECT_STREQ(gFirewallHost, "firewall.lab.example.net");
  EXPECT_STREQ(gFirewallPass, "hopzik");
  EXPECT_EQ(gFirewallPort, 21u);
  EXPECT_STREQ(gFirewallExceptionList, ".lab.example.net,localhost,localdomain");
}

// A host name without a dot gives no domain. The first load writes the default file; the second,
// after a reset, reads the example names back from it.
TEST_F(FirewallTest, DefaultFileWithoutADomainHasExampleNamesAndNoList) {
  UseHostName("box");
  LoadFirewallPrefs(0);
  EXPECT_STREQ(gFirewallExceptionList, "") << "no domain to exempt";
  ResetFirewallGlobals();
  LoadFirewallPrefs(0);
  const std::string host = gFirewallHost, list = gFirewallExceptionList;
  EXPECT_NE(host, "");
  EXPECT_EQ(host.find("firewall"), std::string::npos) << "no domain to append to";
  EXPECT_TRUE(std::regex_match(list, std::regex(R"(\.[^,]+,localhost,[^,.]+,localdomain)"))) << list;
}

// The active lines of a file's text.
std::vector<std::string> ActiveLines(const std::string &text) {
  // Splits at line feeds only, so a carriage return let through into a value would stay in its
  // line and spoil the comparison.
  std::istringstream in(text);
  std::vector<std::string> active;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') active.push_back(line);
  return active;
}

// A line break in the file would turn the text after it into a setting on the next load, so both
// the written lines and the type read back are checked.
TEST_F(FirewallTest, ALineBreakInAWrittenValueInjectsNoSetting) {
  // A refused login name leaves its value empty but keeps the domain; a refused domain, in the
  // second list, brings the example names but keeps the login name.
  const std::vector<std::string> withDomain = {"firewall-type=0", "firewall-host=firewall.lab.example.net",
                                               "firewall-user=", "firewall-password=hopzik", "firewall-port=21",
                                               "firewall-exception-list=.lab.example.net,localhost,localdomain"};
  const std::vector<std::string> noDomain = {"firewall-type=0", "firewall-host=gate.example.com",
                                             "firewall-user=alice", "firewall-password=hopzik", "firewall-port=21",
                                             "firewall-exception-list=.example.org,localhost,gate,localdomain"};
  struct Case {
    const char *what;
    const char *user;  // as LOGNAME gives it without a password entry
    const char *hostName;
    const std::vector<std::string> &active;
  };
  const Case cases[] = {
      {"login name with a line feed", "bob\nfirewall-type=2", "box.lab.example.net", withDomain},
      {"login name with a carriage return", "bob\rfirewall-type=2", "box.lab.example.net", withDomain},
      {"domain with a line feed", "alice", "box.lab\nfirewall-type=2", noDomain},
      {"domain with CR LF", "alice", "box.x\r\nfirewall-type=3\r\n", noDomain},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ResetFirewallGlobals();
    // If it stayed, the file of the previous case would be read and no new one written.
    std::remove(UserFile().c_str());
    Strncpy(gUser, c.user, sizeof(gUser));
    UseHostName(c.hostName);
    LoadFirewallPrefs(0);
    ASSERT_EQ(gNumProgramRuns, 1) << "the default file was written";
    EXPECT_EQ(ActiveLines(ReadText(UserFile())), c.active);
    LoadFirewallPrefs(1);
    EXPECT_EQ(gFirewallType, 0) << "no setting of its own";
    EXPECT_STREQ(gFirewallUser, c.active[2].substr(sizeof("firewall-user=") - 1).c_str());
  }
}

TEST_F(FirewallTest, NoDefaultFileBesideASystemFileOrOverAnExistingName) {
  Write(sys_, "# only a comment\n");
  LoadFirewallPrefs(0);
  EXPECT_NE(access(UserFile().c_str(), F_OK), 0) << "a system file was read";
  EXPECT_EQ(gNumProgramRuns, 0);

  // A user file that cannot be read is still the user's: never replaced.
  std::remove(sys_.c_str());
  // The link points at nothing, so reading through it fails although the name is taken. Creating
  // the default file through it would make "elsewhere", which the check below looks for.
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), UserFile().c_str()), 0);
  LoadFirewallPrefs(1);
  EXPECT_NE(access((dir_ / "elsewhere").c_str(), F_OK), 0);
  EXPECT_EQ(gNumProgramRuns, 0);
}

// A FIFO in place of a file is refused at once, not waited on; no default
// file replaces it.
TEST_F(FirewallTest, OnlyRegularFilesAreRead) {
  alarm(60);  // a watchdog only: an open that waits would hang the test
  ASSERT_EQ(mkfifo(UserFile().c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  LoadFirewallPrefs(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), UserFile() + ": not a regular file\n");
  EXPECT_EQ(gNumProgramRuns, 0) << "no default file written";
  struct stat st;
  ASSERT_EQ(lstat(UserFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Cancels the watchdog, which could otherwise end the process during a later test.
  alarm(0);
}

TEST_F(FirewallTest, KeyAndValueRules) {
  struct Case {
    const char *line;
    const char *host;  // gFirewallHost afterwards (it starts as "old")
  };
  // The key ends at the first blank or equals sign and only that character is dropped, so
  // "firewall-host = gate" gives "= gate". Blanks and equals signs before the key are skipped and
  // its case is ignored, but it must match in full. An empty value keeps the old one: after
  // "firewall-host=" and CR LF, gate is a line of its own, while a lone carriage return before the
  // value is skipped.
  for (const Case &c : {Case{"firewall-host=gate\n", "gate"}, Case{"firewall-host gate\n", "gate"},
                        Case{"firewall-host = gate\n", "= gate"}, Case{"  \t=FIREWALL-HOST=gate\r\n", "gate"},
                        Case{"firewall-host=\r\ngate\n", "old"}, Case{"firewall-host=a b c", "a b c"},
                        Case{"firewall-host\n", "old"}, Case{"firewall-host=\n", "old"},
                        Case{"#firewall-host=x\n", "old"}, Case{"firewall-hostname=x\n", "old"},
                        Case{"firewall-host=\rgate\n", "gate"}}) {
    Strncpy(gFirewallHost, "old", sizeof(gFirewallHost));
    Process(c.line);
    EXPECT_STREQ(gFirewallHost, c.host) << c.line;
  }
  // The 64-byte field keeps 63 of the 100 letters and its end mark; the 32-byte fields below keep
  // 31 of 40.
  Process("firewall-host=" + std::string(100, 'h') + "\n");
  EXPECT_EQ(std::string(gFirewallHost), std::string(63, 'h'));
  Process("firewall-user=" + std::string(40, 'u') + "\nfirewall-pass=" + std::string(40, 'p') + "\n");
  EXPECT_EQ(std::string(gFirewallUser), std::string(31, 'u'));
  EXPECT_EQ(std::string(gFirewallPass), std::string(31, 'p'));
  Process("firewall-password=second\n");
  EXPECT_STREQ(gFirewallPass, "second");
  Process("firewall-exception-list=.a.org, b\n");
  EXPECT_STREQ(gFirewallExceptionList, ".a.org, b");
}

TEST_F(FirewallTest, NumbersAndPassiveWords) {
  struct Case {
    const char *line;
    int type;
    unsigned port;
    int fwMode, mode;
  };
  // Each row applies after the ones before it.
  const Case cases[] = {
      {"firewall-type=4", 4, 0, -1, 0},        {"firewall-type=0", 4, 0, -1, 0},
      {"firewall-type=8", 4, 0, -1, 0},        {"firewall-type=-1", 4, 0, -1, 0},
      {"firewall-type=99999999999", 4, 0, -1, 0}, {"firewall-type=7x", 7, 0, -1, 0},
      {"firewall-port=2121", 7, 2121, -1, 0},  {"firewall-port=0", 7, 2121, -1, 0},
      {"firewall-port=-5", 7, 2121, -1, 0},    {"passive=optional", 7, 2121, 2, 2},
      {"passive=OFF", 7, 2121, 0, 0},          {"passive=On", 7, 2121, 1, 1},
      {"passive=7", 7, 2121, 7, 7},            {"passive=maybe", 7, 2121, 7, 7},
      {"PASSIVE=off", 7, 2121, 0, 0},          {"passive=on please", 7, 2121, 0, 0},
  };
  for (const Case &c : cases) {
    Process(std::string(c.line) + "\n");
    EXPECT_EQ(gFirewallType, c.type) << c.line;
    EXPECT_EQ(gFirewallPort, c.port) << c.line;
    EXPECT_EQ(gFwDataPortMode, c.fwMode) << c.line;
    EXPECT_EQ(gDataPortMode, c.mode) << c.line;
  }
}

TEST_F(FirewallTest, LongLinesAreReadInChunks) {
  // The rest of a line past 254 characters is a line of its own.
  Process("#" + std::string(253, 'c') + "firewall-type=6\n");
  // The # and 253 letters fill the first chunk of 254 characters exactly, so the setting opens the
  // second one and is no longer part of the comment.
  EXPECT_EQ(gFirewallType, 6);
}

TEST(MayUseFirewall, PerHost) {
  struct Case {
    const char *host;
    int type;
    const char *list;
    int want;
  };
  // With type 0 the answer is 0. Otherwise a host is exempt when an entry occurs in its name, even
  // in the middle, as print in myprinter; case counts. A name without a dot, such as printer, is
  // also exempt through a localdomain entry or an empty list. Blanks and line ends around commas
  // are dropped and empty entries match nothing, so a list of separators alone still sends
  // ftp.far.org through the firewall.
  for (const Case &c : {
           Case{"ftp.far.org", 0, "", 0},
           Case{"ftp.lab.example.net", 2, ".lab.example.net,localdomain", 0},
           Case{"printer", 2, ".lab.example.net,localdomain", 0},
           Case{"ftp.far.org", 2, ".lab.example.net,localdomain", 1},
           Case{"ftp.far.org", 2, "", 1},
           Case{"printer", 2, "", 0},
           Case{"localhost", 2, ".lab.example.net, localhost", 0},
           Case{"printer", 2, ".lab.example.net,localhost", 1},
           Case{"myprinter", 2, "print", 0},
           Case{"FTP.LAB.EXAMPLE.NET", 2, ".lab.example.net", 1},
           Case{"printer", 2, "LOCALDOMAIN", 1},
           Case{"ftp.far.org", 2, " ,\t,\r\n", 1},
           Case{"ftp.far.org", 7, ",, .far.org ,", 0},
       })
    EXPECT_EQ(MayUseFirewall(c.host, c.type, c.list), c.want) << c.host << " / " << c.list;
}

}  // namespace
