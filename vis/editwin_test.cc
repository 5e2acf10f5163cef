// The bookmark edit window: in process on a curses screen of its own (the
// end of the input, the save's failure, the general toggle), and the test
// driver in tmux at 80 and 300 columns (every field, edits saved and read
// back, a program directory that cannot be written, standard input at its
// end).
#include "vis/editwin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/program.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/skip.h"
#include "testutil/tmux.h"
#include "testutil/vis/cursespty.h"
#include "testutil/vis/hoststub.h"
#include "testutil/vis/vistest.h"
#include "vis/bmfile.h"
#include "vis/bmtable.h"
#include "vis/cursesutil.h"
#include "vis/editwin_model.h"
#include "vis/hostwin_hooks.h"

namespace {

using kvtest::ReadText;
using vistest::BookmarksFile;
using vistest::LineOf;

constexpr char kAnonPass[] = "tester@lab.example.net";
constexpr char kSelect[] = "Select an item to edit by typing its corresponding letter.";

Bookmark Make(const char *bmName, const char *host) { return vistest::MakeBookmark(bmName, host); }

// A text of n characters that shows where it is cut: "0123456789" repeated,
// after a lead.
std::string Long(const std::string &lead, size_t n) {
  std::string s = lead;
  while (s.size() < n) s += static_cast<char>('0' + s.size() % 10);
  return s;
}

Bookmark Alpha() {
  Bookmark bm = Make("alpha", "ftp.alpha.example");
  Strncpy(bm.lastIP, "192.0.2.7", sizeof(bm.lastIP));
  bm.lastCall = 1700000000;
  return bm;
}

Bookmark Beta() {
  Bookmark bm = Make("beta", "beta.example");
  Strncpy(bm.user, "joe", sizeof(bm.user));
  Strncpy(bm.dir, "/pub", sizeof(bm.dir));
  Strncpy(bm.comment, "nightly", sizeof(bm.comment));
  bm.xferType = 'A';
  bm.port = 2121;
  return bm;
}

// Every value at its longest.
Bookmark Gamma() {
  Bookmark bm = Make("gamma", "gamma.example");
  Strncpy(bm.user, "ann", sizeof(bm.user));
  Strncpy(bm.pass, "secret", sizeof(bm.pass));
  Strncpy(bm.acct, "acct1", sizeof(bm.acct));
  Strncpy(bm.dir, Long("/srv/", 159).c_str(), sizeof(bm.dir));
  Strncpy(bm.ldir, Long("/home/ann/", 159).c_str(), sizeof(bm.ldir));
  Strncpy(bm.comment, Long("note ", 127).c_str(), sizeof(bm.comment));
  bm.xferType = kTypeTenex;
  bm.port = 990;
  return bm;
}

// The program directory with a bookmarks file of alpha, beta and gamma, a
// firewall file with an exception list (nothing looked up, nothing written)
// and preferences with an anonymous password.
class EditWinFiles : public vistest::VisTest {
 protected:
  void SetUp() override {
    vistest::VisTest::SetUp();
    ASSERT_TRUE(kvtest::WriteText(Our("bookmarks"), BookmarksFile({Alpha(), Beta(), Gamma()}), 0600));
    ASSERT_TRUE(kvtest::WriteText(Our("firewall"), "firewall-exception-list=.lab.example.net,localdomain\n", 0600));
    ASSERT_TRUE(kvtest::WriteText(Our("prefs_v3"), std::string("anon-password=") + kAnonPass + "\n", 0600));
    ASSERT_EQ(mkdir(Our("work").c_str(), 0700), 0);
  }
  // Nothing in the program directory but what the fixture made, and the
  // lock file of the saves.
  void ExpectNoStrayFiles() {
    std::vector<std::string> names = kvtest::Names(dir_.path());
    std::erase(names, "bookmarks.lock");
    EXPECT_EQ(names, (std::vector<std::string>{"bookmarks", "firewall", "prefs_v3", "work"}));
  }
};

// ---- In process: the window on a screen whose input is a pipe.

class EditWinInProcess : public EditWinFiles {
 protected:
  void SetUp() override {
    EditWinFiles::SetUp();
    ASSERT_TRUE(screen_.ok());
    Strncpy(gLib.defaultAnonPassword, kAnonPass, sizeof(gLib.defaultAnonPassword));
    ASSERT_EQ(LoadBookmarkTable(), 0);
    ASSERT_EQ(gNumBookmarks, 3);
    HostStubInstall();
    gCurHostListItem = SearchBookmarkTable("beta");
    gHilitedHost = 1;
    gHostListPageSize = LINES - 7;
    cwd_.emplace(Our("work"));
  }
  vistest::CursesScreen screen_{24, 80};
  std::optional<kvtest::InCwd> cwd_;
};

// Wherever the input ends, the window is left without writing the copy back.
class EndOfInput : public EditWinInProcess, public ::testing::WithParamInterface<const char *> {};

TEST_P(EndOfInput, LeavesWithoutSaving) {
  const std::string before = ReadText(Our("bookmarks"));
  screen_.Keys(GetParam());
  screen_.CloseInput();
  HostWinEdit();
  EXPECT_EQ(gEditHostWin, nullptr);
  ASSERT_NE(SearchBookmarkTable("beta"), nullptr);
  EXPECT_TRUE(vistest::SameBookmark(*SearchBookmarkTable("beta"), Beta()));
  EXPECT_EQ(ReadText(Our("bookmarks")), before);
}

// At the selection, in a text field, in the toggle, in the port, in the
// password, after a finished edit.
INSTANTIATE_TEST_SUITE_P(Where, EndOfInput, ::testing::Values("", "Jnew comment", "H  ", "I2", "Dpw", "Cbob\nAzz"));

TEST_F(EditWinInProcess, DoneSavesAndReselects) {
  screen_.Keys("Jweekly\nX");
  HostWinEdit();
  Bookmark beta = Beta();
  Strncpy(beta.comment, "weekly", sizeof(beta.comment));
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({Alpha(), beta, Gamma()}));
  ASSERT_NE(gCurHostListItem, nullptr);
  EXPECT_STREQ(gCurHostListItem->bookmarkName, "beta");
  EXPECT_EQ(gHilitedHost, 1);
  EXPECT_EQ(gHostListWinStart, 0);
  EXPECT_TRUE(HostStubMessages().empty());
  ExpectNoStrayFiles();
}

// The save fails (the program directory is gone): one message through the
// host list, none of the file's own on standard error while curses runs.
TEST_F(EditWinInProcess, FailedSaveShownThroughTheHostList) {
  const std::string moved = dir_.path() + "-gone";
  ASSERT_EQ(rename(dir_.path().c_str(), moved.c_str()), 0);
  screen_.Keys("X");
  gWinInit = 1;  // the screen is the test's; the window runs as under InitWindows
  const std::string err = Stderr([] { HostWinEdit(); });
  gWinInit = 0;
  ASSERT_EQ(rename(moved.c_str(), dir_.path().c_str()), 0);
  EXPECT_EQ(err, "");
  ASSERT_EQ(HostStubMessages().size(), 1U);
  EXPECT_EQ(HostStubMessages()[0], "Could not save bookmarks: No such file or directory");
  // Nothing to read back: no bookmark is highlighted.
  EXPECT_EQ(gCurHostListItem, nullptr);
  EXPECT_EQ(gNumBookmarks, 0);
}

// The general toggle: each white-space key adds one, past max back to min,
// with the field's row drawn in reverse video; other keys are ignored.
TEST_F(EditWinInProcess, GeneralToggleStepsAndWraps) {
  gEditHostWin = newwin(LINES, COLS, 0, 0);
  ASSERT_NE(gEditHostWin, nullptr);
  keypad(gEditHostWin, TRUE);
  gEditRsi = *gCurHostListItem;
  int val = 2;
  screen_.Keys(" q\t \x1bOA\n");  // Up arrow: no step
  EXPECT_EQ(EditWinToggle(&val, 8, 1, 3), 0);
  EXPECT_EQ(val, 2);
  EXPECT_EQ(vistest::RowText(gEditHostWin, 13, 0, 34), "  I Port:                     2121");
  EXPECT_TRUE(vistest::CellAttrs(gEditHostWin, 13, 4) & A_REVERSE);
  EXPECT_FALSE(vistest::CellAttrs(gEditHostWin, 12, 4) & A_REVERSE);
  screen_.Keys(" ");
  screen_.CloseInput();
  EXPECT_EQ(EditWinToggle(&val, 8, 1, 3), -1);
  EXPECT_EQ(val, 3);
  delwin(gEditHostWin);
  gEditHostWin = nullptr;
}

TEST_F(EditWinInProcess, NothingHighlightedDoesNothing) {
  gCurHostListItem = nullptr;
  screen_.Keys("X");
  HostWinEdit();
  EXPECT_EQ(gEditHostWin, nullptr);
  EXPECT_EQ(wgetch(stdscr), 'X');  // not read
}

// ---- The driver in a real terminal.

// The row of field f (or X) as the window draws it, trailing blanks dropped.
std::string Row(char letter, const char *label, const std::string &value) {
  std::string row = std::string("  ") + letter + " " + label + std::string(26 - std::strlen(label), ' ') + value;
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}
std::string Row(int f, const std::string &value) { return Row(kEditFields[f].letter, kEditFields[f].label, value); }

// Rows 5 to 14 of a screen show the fields with these values.
void ExpectFields(const std::vector<std::string> &rows, const std::vector<std::string> &values) {
  ASSERT_GT(rows.size(), 14U);
  for (int f = 0; f < kEditNumFields; ++f)
    EXPECT_EQ(rows[static_cast<size_t>(kEditFields[f].row)], Row(f, values[static_cast<size_t>(f)]));
}

std::vector<std::string> Lines(const std::string &screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class EditWinTmux : public EditWinFiles {
 protected:
  void SetUp() override {
    EditWinFiles::SetUp();
    if (!kvtest::HaveTmux()) GTEST_SKIP() << "tmux";
  }

  std::unique_ptr<kvtest::Tmux> Open(const char *bmName, int columns, int lines = 25, bool stdinNull = false,
                                     std::vector<std::string> prefix = {}) {
    kvtest::Tmux::Options o;
    o.columns = columns;
    o.lines = lines;
    o.home = dir_.path();
    o.cwd = Our("work");
    o.stdinNull = stdinNull;
    prefix.push_back(EDITWIN_DRIVER_PATH);
    prefix.push_back(bmName);
    auto t = std::make_unique<kvtest::Tmux>(prefix, o);
    EXPECT_TRUE(t->ok()) << t->error();
    return t;
  }
  // Waits for the selection prompt; the screen's rows.
  std::vector<std::string> Ready(kvtest::Tmux &t) {
    EXPECT_TRUE(t.WaitFor(kSelect)) << t.lastScreen();
    return Lines(t.lastScreen());
  }
  // Chooses field f, types text and Enter; back at the selection prompt.
  void Edit(kvtest::Tmux &t, int f, const std::string &text) {
    t.Type(std::string(1, kEditFields[f].letter));
    ASSERT_TRUE(t.WaitFor(kEditFields[f].prompt)) << t.lastScreen();
    if (!text.empty()) t.Type(text);
    t.Keys({"Enter"});
    ASSERT_TRUE(t.WaitFor(kSelect)) << t.lastScreen();
  }
  void ExpectRow(kvtest::Tmux &t, int f, const std::string &value) {
    EXPECT_TRUE(t.WaitFor(Row(f, value) + "\n")) << kEditFields[f].letter << ": " << t.lastScreen();
  }
  // X, then the host list comes back with name highlighted; q ends the driver.
  void Done(kvtest::Tmux &t, const std::string &highlighted) {
    t.Type("X");
    EXPECT_TRUE(t.WaitFor("Highlighted: " + highlighted + " (")) << t.lastScreen();
    t.Type("q");
    EXPECT_EQ(t.WaitExit(), 0);
  }
};

class EditWinWidths : public EditWinTmux, public ::testing::WithParamInterface<int> {};

TEST_P(EditWinWidths, ShowsEveryField) {
  const int columns = GetParam();
  auto t = Open("alpha", columns);
  std::vector<std::string> rows = Ready(*t);
  ASSERT_GE(rows.size(), 24U);
  EXPECT_EQ(rows[0], std::string(static_cast<size_t>(columns - 16) / 2, ' ') + "Bookmark Options");
  ExpectFields(rows, {"alpha", "ftp.alpha.example", "anonymous", kAnonPass, "none", "/", "(current)", "Binary", "21",
                      "(none)"});
  EXPECT_EQ(rows[16], Row('X', "(Done editing)", ""));
  EXPECT_EQ(rows[23], kSelect);
  // Letters in reverse video, the title in bold.
  const std::string attrs = t->Screen(true);
  for (char letter : std::string("ABCDEFGHIJX")) EXPECT_NE(attrs.find("\x1b[7m" + std::string(1, letter)), std::string::npos);
  EXPECT_NE(attrs.find("\x1b[1mBookmark Options"), std::string::npos);

  t = Open("gamma", columns);
  rows = Ready(*t);
  const Bookmark g = Gamma();
  auto shown = [columns](const char *text) {
    const size_t width = static_cast<size_t>(columns - 32);
    const std::string s(text);
    return s.size() <= width ? s : "..." + s.substr(s.size() - (width - 3));
  };
  ExpectFields(rows, {"gamma", "gamma.example", "ann", "********", "acct1", shown(g.dir), shown(g.ldir), "Tenex",
                      "990", shown(g.comment)});
  if (columns >= 192) {
    EXPECT_EQ(shown(g.dir), g.dir);  // the whole directory fits
  }
}

TEST_P(EditWinWidths, EditsAreSavedAndReadBack) {
  const int columns = GetParam();
  auto t = Open("alpha", columns);
  const std::vector<std::string> first = Ready(*t);
  Edit(*t, 2, "");  // C: Enter alone, still anonymous
  ExpectRow(*t, 2, "anonymous");
  Edit(*t, 4, "acct9");
  Edit(*t, 5, "/pub/x");
  Edit(*t, 6, "/tmp/in");
  Edit(*t, 8, "2121");
  Edit(*t, 9, "hello");
  // D: dots while typing, masked after.
  t->Type("d");
  ASSERT_TRUE(t->WaitFor(kEditFields[3].prompt));
  t->Type("pw");
  EXPECT_TRUE(t->WaitFor("\n> ..\n")) << t->lastScreen();
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitFor(kSelect));
  ExpectRow(*t, 3, "********");
  Edit(*t, 1, "");  // B: Enter alone keeps the host, forgets the address
  ExpectRow(*t, 1, "ftp.alpha.example");
  // H: two spaces, from Binary over Tenex to ASCII.
  t->Type("h");
  ASSERT_TRUE(t->WaitFor(kEditFields[7].prompt));
  t->Keys({"Space", "Space", "Enter"});
  ASSERT_TRUE(t->WaitFor(kSelect));
  ExpectRow(*t, 7, "ASCII Text");
  // Keys that select nothing change nothing: the next key that does finds
  // the screen as it was.
  const std::vector<std::string> before = Lines(t->Screen());
  t->Keys({"K", "y", "Up", "Left", "Home", "3"});
  t->Type("A");
  ASSERT_TRUE(t->WaitFor(kEditFields[0].prompt));
  const std::vector<std::string> after = Lines(t->lastScreen());
  ASSERT_GE(after.size(), 23U);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 23),
            std::vector<std::string>(before.begin(), before.begin() + 23));
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitFor(kSelect));
  Done(*t, "alpha");

  Bookmark alpha = Alpha();
  Strncpy(alpha.acct, "acct9", sizeof(alpha.acct));
  Strncpy(alpha.dir, "/pub/x", sizeof(alpha.dir));
  Strncpy(alpha.ldir, "/tmp/in", sizeof(alpha.ldir));
  Strncpy(alpha.comment, "hello", sizeof(alpha.comment));
  Strncpy(alpha.pass, "pw", sizeof(alpha.pass));
  alpha.lastIP[0] = '\0';
  alpha.xferType = 'A';
  alpha.port = 2121;
  const std::string text = ReadText(Our("bookmarks"));
  EXPECT_EQ(text, BookmarksFile({alpha, Beta(), Gamma()}));
  EXPECT_NE(text.find(",*encoded*"), std::string::npos);
  EXPECT_EQ(kvtest::ModeOf(Our("bookmarks")), 0600U);
  ExpectNoStrayFiles();

  // A second run reads it back.
  t = Open("alpha", columns);
  const std::vector<std::string> rows = Ready(*t);
  ExpectFields(rows, {"alpha", "ftp.alpha.example", "anonymous", "********", "acct9", "/pub/x", "/tmp/in",
                      "ASCII Text", "2121", "hello"});
  EXPECT_NE(first, rows);
}

INSTANTIATE_TEST_SUITE_P(Columns, EditWinWidths, ::testing::Values(80, 300));

TEST_F(EditWinTmux, PortField) {
  auto t = Open("beta", 80);
  Ready(*t);
  struct {
    const char *typed, *shown;
  } const steps[] = {{"abc", "2121"}, {"x21", "21"}, {"2121", "2121"}, {"70000", "2121"}, {"-1", "2121"},
                     {"", "2121"},    {"21x", "21"}, {"8021", "8021"}};
  for (const auto &s : steps) {
    Edit(*t, 8, s.typed);
    ExpectRow(*t, 8, s.shown);
  }
  Done(*t, "beta");
  Bookmark beta = Beta();
  beta.port = 8021;
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({Alpha(), beta, Gamma()}));
}

TEST_F(EditWinTmux, TransferTypeToggle) {
  auto t = Open("alpha", 80);
  Ready(*t);
  t->Type("H");
  ASSERT_TRUE(t->WaitFor(kEditFields[7].prompt));
  // Each white-space key steps the type; other keys are ignored.
  for (const auto &[key, shown] : {std::pair{"Space", "Tenex"}, std::pair{"Tab", "ASCII Text"},
                                   std::pair{"q", "ASCII Text"}, std::pair{"Down", "ASCII Text"},
                                   std::pair{"Space", "Binary"}}) {
    t->Keys({key});
    // Drawn in reverse video while the toggle runs.
    EXPECT_TRUE(t->WaitFor("\x1b[7m" + Row(7, shown).substr(2), 10000, true)) << key << t->lastScreen();
  }
  t->Type("x");
  ASSERT_TRUE(t->WaitFor(kSelect));
  ExpectRow(*t, 7, "Binary");
}

// Only the chosen field's row is drawn again: the password's form follows
// the user only when D is chosen.
TEST_F(EditWinTmux, EmptiedUserShownAnonymousPasswordLater) {
  auto t = Open("beta", 80);
  Ready(*t);
  Edit(*t, 2, "");
  ExpectRow(*t, 2, "anonymous");
  ExpectRow(*t, 3, "********");
  Edit(*t, 3, "");
  ExpectRow(*t, 3, kAnonPass);
  Edit(*t, 4, "");  // E: an empty account stays empty
  ExpectRow(*t, 4, "none");
}

TEST_F(EditWinTmux, RenamedBookmarkHighlightsTheFirst) {
  auto t = Open("beta", 80);
  Ready(*t);
  Edit(*t, 0, "zeta");
  ExpectRow(*t, 0, "zeta");
  Done(*t, "alpha");
  Bookmark zeta = Beta();
  Strncpy(zeta.bookmarkName, "zeta", sizeof(zeta.bookmarkName));
  // Written in the table's order; the reload sorts it.
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({Alpha(), zeta, Gamma()}));
}

// One letter typed and erased (Backspace as tmux sends it) is a change:
// the name becomes empty. The keys are in the trace file.
TEST_F(EditWinTmux, TypedAndErasedNameBecomesEmpty) {
  auto t = Open("alpha", 80);
  Ready(*t);
  t->Type("A");
  ASSERT_TRUE(t->WaitFor(kEditFields[0].prompt));
  t->Type("z");
  t->Keys({"BSpace", "Enter"});
  ASSERT_TRUE(t->WaitFor(kSelect));
  ExpectRow(*t, 0, "");
  Done(*t, "");
  Bookmark unnamed = Alpha();
  unnamed.bookmarkName[0] = '\0';
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({unnamed, Beta(), Gamma()}));
  const std::string trace = ReadText(Our("work/trace"));
  EXPECT_TRUE(trace == "<START>\n[z] = 0x7A\n[\x7f] = 0x7F\n(\\n)\n<DONE>\n" ||
              trace == "<START>\n[z] = 0x7A\n[\x07] = 0x107\n(\\n)\n<DONE>\n")
      << trace;
}

// The save cannot create its temporary file: the message on the screen, no
// line of the file's own over it, the old file kept.
TEST_F(EditWinTmux, ReadOnlyProgramDirectory) {
  if (geteuid() != 0) {
    KV_SKIP_OR_FAIL("running the driver as another user needs root");
  }
  const std::string before = ReadText(Our("bookmarks"));
  for (const char *name : {"bookmarks", "firewall", "prefs_v3", "work", ""})
    ASSERT_EQ(chown(Our(name).c_str(), 65534, 65534), 0) << name;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
  auto t = Open("alpha", 80, 25, false, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  Ready(*t);
  Edit(*t, 9, "changed");
  t->Type("X");
  EXPECT_TRUE(t->WaitFor("Could not save bookmarks: Permission denied")) << t->lastScreen();
  EXPECT_EQ(t->lastScreen().find("Could not save bookmark."), std::string::npos) << t->lastScreen();
  EXPECT_EQ(t->lastScreen().find("bookmarks-tmp"), std::string::npos);
  EXPECT_NE(t->lastScreen().find("Highlighted: alpha ("), std::string::npos);
  t->Type("q");
  EXPECT_EQ(t->WaitExit(), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  EXPECT_EQ(ReadText(Our("bookmarks")), before);
  ExpectNoStrayFiles();
}

TEST_F(EditWinTmux, StandardInputAtItsEnd) {
  const std::string before = ReadText(Our("bookmarks"));
  auto t = Open("alpha", 80, 25, true);
  EXPECT_EQ(t->WaitExit(), 0) << t->lastScreen();
  EXPECT_EQ(ReadText(Our("bookmarks")), before);
  ExpectNoStrayFiles();
}

}  // namespace
