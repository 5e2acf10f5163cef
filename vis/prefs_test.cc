#include "vis/prefs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/firewall.h"
#include "client/program.h"
#include "strn/strn.h"
#include "testutil/env.h"
#include "testutil/vis/vistest.h"

namespace {

// The printed value of a setter.
std::string Printed(PrefProc proc) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&buf, &len);
  proc(0, "", fp);
  std::fclose(fp);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

std::string Stdout(void (*f)()) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

class PrefsTest : public vistest::VisTest {
 protected:
  void SetUp() override {
    VisTest::SetUp();
    vistest::ResetPrefs();
  }
};

TEST_F(PrefsTest, TheTableOfOptions) {
  EXPECT_EQ(gNumPrefOpts, 31);
  EXPECT_EQ(gPrefOpts[31].varname, nullptr);
  EXPECT_EQ(gPrefOpts[31].proc, nullptr);
  int shown = 0, hidden = 0, obsolete = 0;
  for (int t = 0; t < gNumPrefOpts; ++t) {
    const PrefOpt &o = gPrefOpts[t];
    EXPECT_TRUE(o.visible == kPrefObsolete || o.proc != nullptr) << o.varname;
    shown += o.visible == kPrefShown ? 1 : 0;
    hidden += o.visible == kPrefHidden ? 1 : 0;
    obsolete += o.visible == kPrefObsolete ? 1 : 0;
  }
  EXPECT_EQ(shown, 14);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(obsolete, 16);
}

TEST_F(PrefsTest, DefaultsLeaveTheSessionAndLibraryRecordsAlone) {
  gConn.connTimeout = 7;
  gConn.dataPortMode = 9;
  Strncpy(gLib.defaultAnonPassword, "me@here", sizeof(gLib.defaultAnonPassword));
  gAutoResume = 1;
  gConfirmClose = 0;
  gXferTimeout = 1;
  Strncpy(gOneTimeMessagesSeen, "x", sizeof(gOneTimeMessagesSeen));
  {
    const kvtest::ScopedEnv pager("PAGER", "less -R");
    InitPrefs();
    EXPECT_STREQ(gPager, "less -R");
  }
  EXPECT_EQ(gAutoResume, 0);
  EXPECT_EQ(gConfirmClose, 1);
  EXPECT_EQ(gXferTimeout, 3600);
  EXPECT_EQ(gDataPortMode, kDataPortModePasvThenPort);
  EXPECT_STREQ(gOneTimeMessagesSeen, "");
  EXPECT_EQ(gConn.connTimeout, 7u);
  EXPECT_EQ(gConn.dataPortMode, 9);
  EXPECT_STREQ(gLib.defaultAnonPassword, "me@here");

  for (const char *empty : {"", static_cast<const char *>(nullptr)}) {
    const kvtest::ScopedEnv pager("PAGER", empty);
    InitPrefs();
    EXPECT_STREQ(gPager, "more");
  }
}

TEST_F(PrefsTest, PassiveValues) {
  const struct {
    const char *val;
    int mode;
    const char *printed;
  } cases[] = {
      {"ON", 1, "on"},  {"on", 1, "on"},    {"opt", 2, "optional"}, {"OPTIONAL", 2, "optional"},
      {"1", 1, "on"},   {"7", 7, "optional"}, {"yes", 0, "off"},    {"off", 0, "off"},
      {"0", 0, "off"},  {"onward", 0, "off"}, {"2x", 2, "optional"},
  };
  for (const auto &c : cases) {
    gConn.dataPortMode = -5;
    SetPassive(0, c.val, nullptr);
    EXPECT_EQ(gDataPortMode, c.mode) << c.val;
    EXPECT_EQ(gConn.dataPortMode, c.mode) << c.val;
    EXPECT_EQ(Printed(SetPassive), c.printed) << c.val;
  }
}

TEST_F(PrefsTest, AFirewallDataPortModeWins) {
  gFwDataPortMode = kDataPortModePasv;
  gConn.dataPortMode = -5;
  SetPassive(0, "off", nullptr);
  EXPECT_EQ(gDataPortMode, kDataPortModePasv);
  EXPECT_EQ(gConn.dataPortMode, -5) << "left to PostInitPrefs";
  gDataPortMode = 0;
  EXPECT_EQ(Printed(SetPassive), "on");
  PostInitPrefs();
  EXPECT_EQ(gConn.dataPortMode, kDataPortModePasv);
}

TEST_F(PrefsTest, BooleanWordsInTheSetters) {
  const struct {
    PrefProc proc;
    int *var;
  } options[] = {{SetAutoResume, &gAutoResume},
                 {SetAutoSaveChangesToExistingBookmarks, &gAutoSaveChangesToExistingBookmarks},
                 {SetConfirmClose, &gConfirmClose},
                 {SetXtTitle, &gMaySetXtermTitle}};
  const struct {
    const char *word;
    int value;
  } words[] = {{"yes", 1}, {"no", 0},  {"on", 1},    {"off", 0}, {"true", 1}, {"FALSE", 0},
               {"1", 1},   {"0", 0},   {"ok", 1},    {"Y", 1},   {"n", 0},    {"42", 1}};
  for (const auto &o : options) {
    for (const auto &w : words) {
      *o.var = 1 - w.value;
      o.proc(0, w.word, nullptr);
      EXPECT_EQ(*o.var, w.value) << w.word;
      EXPECT_EQ(Printed(o.proc), w.value ? "yes" : "no");
    }
  }

  const struct {
    const char *word;
    int value;
    const char *printed;
  } save[] = {{"ASK", -1, "ask"}, {"ask", -1, "ask"}, {"no", 0, "no"}, {"yes", 1, "yes"}, {"asking", 0, "no"}};
  for (const auto &s : save) {
    SetSavePasswords(0, s.word, nullptr);
    EXPECT_EQ(gSavePasswords, s.value) << s.word;
    EXPECT_EQ(Printed(SetSavePasswords), s.printed) << s.word;
  }
}

TEST_F(PrefsTest, NumbersGoIntoTheSession) {
  SetConnTimeout(0, "45", nullptr);
  SetCtrlTimeout(0, "  90s", nullptr);
  SetXferTimeout(0, "0", nullptr);
  SetLogSize(0, "-3", nullptr);
  EXPECT_EQ(gConnTimeout, 45);
  EXPECT_EQ(gConn.connTimeout, 45u);
  EXPECT_EQ(gCtrlTimeout, 90);
  EXPECT_EQ(gConn.ctrlTimeout, 90u);
  EXPECT_EQ(gXferTimeout, 0);
  EXPECT_EQ(gConn.xferTimeout, 0u);
  EXPECT_EQ(gMaxLogSize, -3);
  EXPECT_EQ(Printed(SetCtrlTimeout), "90");
  EXPECT_EQ(Printed(SetLogSize), "-3");

  const struct {
    const char *val;
    int value;
    size_t session;
    const char *printed;
  } bufs[] = {{"65536", 65536, 65536, "65536"},
              {"0 (use system default)", 0, 0, "0 (use system default)"},
              {"-5", -5, 0, "-5 (use system default)"}};
  for (const auto &b : bufs) {
    SetSOBufsize(0, b.val, nullptr);
    EXPECT_EQ(gSOBufsize, b.value);
    EXPECT_EQ(gConn.dataSocketRBufSize, b.session);
    EXPECT_EQ(gConn.dataSocketSBufSize, b.session);
    EXPECT_EQ(Printed(SetSOBufsize), b.printed);
  }
}

TEST_F(PrefsTest, TextsAreCutToTheirVariables) {
  const std::string longText(400, 't');
  SetPager(0, longText.c_str(), nullptr);
  SetAnonPass(0, longText.c_str(), nullptr);
  SetOneTimeMessages(0, longText.c_str(), nullptr);
  EXPECT_EQ(Printed(SetPager), longText.substr(0, 127));
  EXPECT_EQ(Printed(SetAnonPass), longText.substr(0, 79));
  EXPECT_EQ(Printed(SetOneTimeMessages), longText.substr(0, 255));
  EXPECT_EQ(Printed(SetProgressMeter), "");
}

TEST_F(PrefsTest, PostInitFillsTheAnonymousPassword) {
  gLib.defaultAnonPassword[0] = '\0';
  PostInitPrefs();
  const struct passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(std::string(gLib.defaultAnonPassword), std::string(pw->pw_name) + "@" + vistest::kHostName);
  EXPECT_EQ(gPrefsDirty, 1);

  PostInitPrefs();
  EXPECT_EQ(gPrefsDirty, 1) << "a password that is set stays";
}

TEST_F(PrefsTest, ShowAllListsTheShownOptions) {
  Strncpy(gLib.defaultAnonPassword, "me@here", sizeof(gLib.defaultAnonPassword));
  const std::string expected =
      "anon-password                  me@here\n"
      "auto-resume                    no\n"
      "autosave-bookmark-changes      no\n"
      "confirm-close                  yes\n"
      "connect-timeout                20\n"
      "control-timeout                135\n"
      "logsize                        10240\n"
      "pager                          more\n"
      "passive                        optional\n"
      "progress-meter                 \n"
      "save-passwords                 ask\n"
      "show-status-in-xterm-titlebar  no\n"
      "so-bufsize                     0 (use system default)\n"
      "xfer-timeout                   3600\n";
  EXPECT_EQ(Stdout([] { Set(nullptr, nullptr); }), expected);
  EXPECT_EQ(Stdout([] { Set("ALL", nullptr); }), expected);
  EXPECT_EQ(gPrefsDirty, 0);
}

TEST_F(PrefsTest, SetByName) {
  EXPECT_EQ(Stdout([] { Set("one-time-messages-seen", nullptr); }), "one-time-messages-seen         \n");
  EXPECT_EQ(Stdout([] { Set("Pager", "less"); }), "");
  EXPECT_STREQ(gPager, "less");
  EXPECT_EQ(gPrefsDirty, 1);
  EXPECT_EQ(Stdout([] { Set("pager", nullptr); }), "pager                          less\n");
  EXPECT_EQ(Stdout([] { Set("nonesuch", "x"); }),
            "Unknown option \"nonesuch\" -- try \"show all\" to list available options.\n");
  EXPECT_EQ(Stdout([] { Set("TRACE", "1"); }), "The \"TRACE\" option is obselete or not implemented.\n");
  EXPECT_EQ(Stdout([] { Set("anonpass", nullptr); }), "The \"anonpass\" option is obselete or not implemented.\n");
  EXPECT_EQ(gPrefsDirty, 1);
}

TEST_F(PrefsTest, OneTimeMessages) {
  EXPECT_EQ(OneTimeMessage("tips"), 1);
  EXPECT_EQ(OneTimeMessage("tips"), 0);
  EXPECT_EQ(OneTimeMessage("Tips"), 1) << "case counts";
  EXPECT_EQ(OneTimeMessage("news"), 1);
  EXPECT_STREQ(gOneTimeMessagesSeen, "tips,Tips,news");
  EXPECT_EQ(gPrefsDirty, 3);
  EXPECT_EQ(HasSeenOneTimeMessage("tip"), 0);

  Strncpy(gOneTimeMessagesSeen, "a\nb", sizeof(gOneTimeMessagesSeen));
  EXPECT_EQ(HasSeenOneTimeMessage("b"), 1);

  // A name that no longer fits whole is not found again.
  Strncpy(gOneTimeMessagesSeen, std::string(250, 'x').c_str(), sizeof(gOneTimeMessagesSeen));
  EXPECT_EQ(OneTimeMessage("toolong"), 1);
  EXPECT_EQ(std::strlen(gOneTimeMessagesSeen), 255u);
  EXPECT_EQ(OneTimeMessage("toolong"), 1);
}

}  // namespace
