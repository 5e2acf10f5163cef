#include "vis/prefsfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client/firewall.h"
#include "client/internal/firewall_files.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "strn/strn.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/netns.h"
#include "testutil/skip.h"
#include "vis/prefs.h"
#include "testutil/vis/vistest.h"

namespace {

using kvtest::Exists;
using kvtest::ModeOf;
using kvtest::ReadText;
using kvtest::WriteText;

// Every option's printed value, as the saved file has it.
std::string AllValues() {
  std::string all;
  for (int t = 0; t < gNumPrefOpts; ++t) {
    if (gPrefOpts[t].visible == kPrefObsolete) continue;
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    gPrefOpts[t].proc(t, "", fp);
    std::fclose(fp);
    all += std::string(gPrefOpts[t].varname) + "=" + std::string(buf, len) + "\n";
    std::free(buf);
  }
  return all;
}

class PrefsFileTest : public vistest::VisTest {
 protected:
  void SetUp() override {
    VisTest::SetUp();
    vistest::ResetPrefs();
  }
  std::string Prefs() const { return Our("prefs_v3"); }
  std::string Tmp(pid_t pid = getpid()) const {
    char name[32];
    std::snprintf(name, sizeof(name), "tpref%06u.txt", static_cast<unsigned>(pid));
    return Our(name);
  }
  std::string Golden() const { return ReadText(vistest::Testdata("default.prefs")); }

  kvtest::ScopedEnv noPager_{"PAGER", nullptr};
};

TEST_F(PrefsFileTest, TheDefaultFileByteForByteAndBack) {
  ++gPrefsDirty;
  SavePrefs();
  EXPECT_EQ(ReadText(Prefs()), Golden());
  EXPECT_EQ(ModeOf(Prefs()), 0600u);
  EXPECT_FALSE(Exists(Tmp()));

  const std::string defaults = AllValues();
  Set("pager", "less");
  Set("passive", "on");
  Set("confirm-close", "no");
  Set("so-bufsize", "4096");
  gPrefsDirty = 0;
  LoadPrefs();
  EXPECT_EQ(AllValues(), defaults);
  EXPECT_EQ(gPrefsDirty, 0);
}

TEST_F(PrefsFileTest, EverySettingRoundTripsWhole) {
  std::string seen;
  for (int i = 0; seen.size() < 240; ++i) seen += (i > 0 ? "," : "") + std::string("message-") + std::to_string(i);
  const struct {
    const char *name, *value;
  } settings[] = {
      {"anon-password", "someone@example.org"}, {"auto-resume", "yes"}, {"autosave-bookmark-changes", "on"},
      {"confirm-close", "no"},  {"connect-timeout", "33"}, {"control-timeout", "-1"},
      {"logsize", "0"},         {"one-time-messages-seen", seen.c_str()}, {"pager", "less -R +G"},
      {"passive", "off"},       {"save-passwords", "yes"}, {"show-status-in-xterm-titlebar", "1"},
      {"so-bufsize", "131072"}, {"xfer-timeout", "12"},
  };
  for (const auto &s : settings) Set(s.name, s.value);
  const std::string values = AllValues();
  SavePrefs();
  const std::string text = ReadText(Prefs());
  EXPECT_NE(text.find("\none-time-messages-seen=" + seen + "\n"), std::string::npos);
  EXPECT_GT(("one-time-messages-seen=" + seen).size(), 253u) << "longer than a fixed line buffer";

  InitPrefs();
  gLib.defaultAnonPassword[0] = '\0';
  LoadPrefs();
  EXPECT_EQ(AllValues(), values);
  EXPECT_EQ(HasSeenOneTimeMessage("message-0"), 1);
}

TEST_F(PrefsFileTest, HowLinesAreRead) {
  const struct {
    const char *line, *pager;
  } cases[] = {
      {"pager=less -R", "less -R"}, {"pager less", "less"},     {"pager = less", "= less"},
      {"  # pager=x", "more"},      {"#pager=x", "more"},       {"pager=#x", "#x"},
      {"pager=", "more"},           {"PAGER=less", "less"},     {"pager=less\r", "less"},
      {"\t =pager=less", "less"},   {"pager", "more"},          {"pager=\rless", "less"},
      {"pagers=less", "more"},
  };
  for (const auto &c : cases) {
    InitPrefs();
    ASSERT_TRUE(WriteText(Prefs(), std::string(c.line) + "\n"));
    LoadPrefs();
    EXPECT_STREQ(gPager, c.pager) << '"' << c.line << '"';
  }

  ASSERT_TRUE(WriteText(Prefs(), "anon-password=\nprogress-meter=\nnonesuch=1\nsave-passwords=no\n"));
  Strncpy(gLib.defaultAnonPassword, "kept@here", sizeof(gLib.defaultAnonPassword));
  gPrefsDirty = 0;
  LoadPrefs();
  EXPECT_STREQ(gLib.defaultAnonPassword, "kept@here");
  EXPECT_EQ(gSavePasswords, 0);
  EXPECT_EQ(gPrefsDirty, 0) << "unknown names are ignored";
}

TEST_F(PrefsFileTest, AnObsoleteOptionIsDroppedByTheNextSave) {
  ASSERT_TRUE(WriteText(Prefs(), "trace=1\nvisual=on\nlogsize=7\n"));
  LoadPrefs();
  EXPECT_EQ(gPrefsDirty, 2);
  EXPECT_EQ(gMaxLogSize, 7);
  SavePrefs();
  const std::string text = ReadText(Prefs());
  EXPECT_EQ(text.find("trace"), std::string::npos);
  EXPECT_NE(text.find("\nlogsize=7\n"), std::string::npos);
}

TEST_F(PrefsFileTest, TheOlderFileIsReadAndLeftAlone) {
  ASSERT_TRUE(WriteText(Our("prefs"), "pager=old-pager\n"));
  LoadPrefs();
  EXPECT_STREQ(gPager, "old-pager");
  EXPECT_EQ(gPrefsDirty, 1);
  SavePrefs();
  EXPECT_NE(ReadText(Prefs()).find("\npager=old-pager\n"), std::string::npos);
  EXPECT_EQ(ReadText(Our("prefs")), "pager=old-pager\n");
}

// Nothing but a regular file is read, and nothing waits on a FIFO.
TEST_F(PrefsFileTest, OnlyARegularFileIsRead) {
  alarm(60);  // a watchdog only: an open that waits would hang the test
  // In place of the preferences: the older file is read instead.
  ASSERT_EQ(mkfifo(Prefs().c_str(), 0600), 0);
  ASSERT_TRUE(WriteText(Our("prefs"), "pager=old-pager\n"));
  EXPECT_EQ(Stderr([] { LoadPrefs(); }), Prefs() + ": not a regular file\n");
  EXPECT_STREQ(gPager, "old-pager");
  EXPECT_EQ(gPrefsDirty, 1);

  // In place of the first-run file: a first run, and nothing written.
  const struct {
    const char *what;
    int (*make)(const char *path);
  } kinds[] = {{"a FIFO", [](const char *p) { return mkfifo(p, 0600); }},
               {"a directory", [](const char *p) { return mkdir(p, 0700); }}};
  const std::string initFile = Our("init_v3");
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.make(initFile.c_str()), 0);
    EXPECT_EQ(Stderr([] { CheckForNewV3User(); }), initFile + ": not a regular file\n");
    EXPECT_EQ(gNumProgramRuns, 1);
    struct stat st;
    ASSERT_EQ(lstat(initFile.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    ASSERT_EQ(std::remove(initFile.c_str()), 0);
  }
  alarm(0);
}

TEST_F(PrefsFileTest, NoFileKeepsTheDefaults) {
  LoadPrefs();
  EXPECT_EQ(gPrefsDirty, 2);
  EXPECT_STREQ(gPager, "more");

  gOurDirectoryPath[0] = '\0';
  gPrefsDirty = 5;
  SavePrefs();
  LoadPrefs();
  EXPECT_EQ(gPrefsDirty, 5);
  CheckForNewV3User();
  EXPECT_EQ(gNumProgramRuns, 0);
}

TEST_F(PrefsFileTest, NothingIsWrittenWhenNothingChanged) {
  SavePrefs();
  EXPECT_FALSE(Exists(Prefs()));
}

TEST_F(PrefsFileTest, AFirewallDataPortModeIsWhatTheFileShows) {
  const kvtest::TempDir sys("kv-vis-fw-");
  const std::string none = sys / "none";
  SetFirewallPrefsFiles({.system = none.c_str(), .fixed = none.c_str()});
  ASSERT_TRUE(WriteText(Our("firewall"), "passive=on\n"));
  LoadFirewallPrefs(1);
  SetFirewallPrefsFiles({});
  ASSERT_EQ(gFwDataPortMode, kDataPortModePasv);

  ASSERT_TRUE(WriteText(Prefs(), "passive=off\n"));
  LoadPrefs();
  EXPECT_EQ(gDataPortMode, kDataPortModePasv);
  PostInitPrefs();
  EXPECT_EQ(gConn.dataPortMode, kDataPortModePasv);
  SavePrefs();
  EXPECT_NE(ReadText(Prefs()).find("\npassive=on\n"), std::string::npos);
}

TEST_F(PrefsFileTest, ASaveKeepsTheFilesMode) {
  ++gPrefsDirty;
  const mode_t old = umask(077);
  SavePrefs();
  EXPECT_EQ(ModeOf(Prefs()), 0600u) << "a new file";
  for (mode_t mode : {0644u, 0640u, 0400u}) {
    ASSERT_EQ(chmod(Prefs().c_str(), mode), 0);
    SavePrefs();
    EXPECT_EQ(ModeOf(Prefs()), mode);
    EXPECT_EQ(ReadText(Prefs()), Golden());
  }
  umask(old);
}

TEST_F(PrefsFileTest, ADirectoryAtTheTemporaryNameFailsTheSave) {
  ASSERT_TRUE(WriteText(Prefs(), "pager=old\n"));
  ASSERT_EQ(mkdir(Tmp().c_str(), 0700), 0);
  ++gPrefsDirty;
  EXPECT_EQ(Stderr([] { SavePrefs(); }), "could not save preferences file: Is a directory\n");
  EXPECT_EQ(ReadText(Prefs()), "pager=old\n");
}

struct ChildCase {
  std::string dir, file, old;
};
const ChildCase *gCase;

int SaveIntoAFullFileSystem() {
  if (!vistest::MountTmpfs(gCase->dir, 2)) return kvtest::kNoNamespace;
  if (!WriteText(gCase->file, gCase->old) || !vistest::WritePages(gCase->dir + "/filler", 1)) return 10;
  ++gPrefsDirty;
  SavePrefs();
  if (ReadText(gCase->file) != gCase->old) return 11;
  struct stat st;
  char tmp[32];
  std::snprintf(tmp, sizeof(tmp), "/tpref%06u.txt", static_cast<unsigned>(getpid()));
  return stat((gCase->dir + tmp).c_str(), &st) != 0 ? 0 : 12;  // removed
}

int SaveOverAPinnedFile() {
  if (!vistest::PinFile(gCase->file)) return kvtest::kNoNamespace;
  ++gPrefsDirty;
  SavePrefs();
  return 0;
}

TEST_F(PrefsFileTest, AFailedSaveLeavesTheOldFile) {
  const struct {
    int (*body)();
    const char *message;
  } cases[] = {
      {SaveIntoAFullFileSystem, "could not save preferences file: No space left on device\n"},
      {SaveOverAPinnedFile, "could not finish saving preferences file: Device or resource busy\n"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(WriteText(Prefs(), "pager=old\n"));
    const kvtest::TempDir out("kv-vis-out-");
    const ChildCase cc{dir_.path(), Prefs(), "pager=old\n"};
    gCase = &cc;
    pid_t child = 0;
    const int rc = vistest::InPrivateMounts(out / "stderr", c.body, &child);
    if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace with a tmpfs");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadText(out / "stderr"), c.message);
    EXPECT_EQ(ReadText(Prefs()), "pager=old\n");
    EXPECT_FALSE(Exists(Tmp(child)));
  }
}

TEST_F(PrefsFileTest, TheFirstRunFileCountsTheRuns) {
  const std::string text =
      "# Kavex uses this file to mark that you have run it before, and that you do not\n"
      "# need any special first-time instructions or setup.\n"
      "#\n"
      "runs=";
  CheckForNewV3User();
  EXPECT_EQ(gNumProgramRuns, 1);
  EXPECT_EQ(gPrefsDirty, 1);
  EXPECT_EQ(ReadText(Our("init_v3")), text + "1\n");
  CheckForNewV3User();
  CheckForNewV3User();
  EXPECT_EQ(gNumProgramRuns, 3);
  EXPECT_EQ(gPrefsDirty, 1);
  EXPECT_EQ(ReadText(Our("init_v3")), text + "3\n");

  ASSERT_TRUE(WriteText(Our("init_v3"), "# no count here\n" + std::string(600, '#') + "runs=9\n"));
  CheckForNewV3User();
  EXPECT_EQ(gNumProgramRuns, 1) << "a count inside a long line is no count";
  EXPECT_EQ(gPrefsDirty, 2);
}

}  // namespace
