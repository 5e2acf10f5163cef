// kavexmarks as a program: its screens in tmux at three sizes against
// fixture files, control bytes and names of two locales as shown, new
// terminal sizes, the keys and "/" commands with the file on disk after
// each change, every way out with the terminal left sane, opening a
// bookmark (the test build's main client is a stand-in that records how it
// was started), the selection file, and the start-up failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "strn/strn.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/run.h"
#include "testutil/skip.h"
#include "testutil/tmux.h"
#include "testutil/vis/vistest.h"
#include "vis/bookmark.h"
#include "vis/editwin_model.h"
#include "vis/hostlist_model.h"

namespace {

using kvtest::ReadText;
using vistest::BookmarksFile;
using vistest::LineOf;
using vistest::MakeBookmark;

constexpr char kEditTitle[] = "Bookmark Options";
constexpr char kClientRan[] = "main client stand-in ran";


Bookmark Alpha() { return MakeBookmark("alpha", "ftp.alpha.example"); }
Bookmark Beta() { return MakeBookmark("beta", "beta.example", "nightly"); }
Bookmark Gamma() { return MakeBookmark("gamma", "gamma.example"); }
// A row longer than every list: 62-character host and a directory.
Bookmark Delta() {
  Bookmark bm = MakeBookmark("delta", "host-name-of-more-than-twenty-three-characters.example.net.org");
  Strncpy(bm.dir, "/pub/x", sizeof(bm.dir));
  return bm;
}
Bookmark Untitled() { return MakeBookmark(kNewBookmarkName, kNewBookmarkHost); }

std::vector<std::string> Lines(const std::string &screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Row r of a screen from column c ("" when shorter).
std::string Cell(const std::vector<std::string> &rows, size_t r, size_t c) {
  return r < rows.size() && rows[r].size() > c ? rows[r].substr(c) : "";
}

// The start of a highlighted list row, as capture-pane -e shows it.
std::string Hi(const char *bmName) { return "\x1b[7m" + std::string(bmName) + " "; }

class Marks : public vistest::VisTest {
 protected:
  void SetUp() override {
    vistest::VisTest::SetUp();
    ASSERT_TRUE(kvtest::WriteText(Our("firewall"), "firewall-exception-list=.lab.example.net,localdomain\n", 0600));
    ASSERT_TRUE(kvtest::WriteText(Our("prefs_v3"), "anon-password=tester@lab.example.net\n", 0600));
    ASSERT_EQ(mkdir(Our("work").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Our("run").c_str(), 0700), 0);
  }

  void Bookmarks(const std::vector<Bookmark> &sorted) {
    ASSERT_TRUE(kvtest::WriteText(Our("bookmarks"), BookmarksFile(sorted), 0600));
  }
  // The file on disk holds these bookmarks, owner-only, no temporary file
  // left (only the lock file of the saves beside it).
  void ExpectFile(const std::vector<Bookmark> &sorted) {
    EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile(sorted));
    EXPECT_EQ(kvtest::ModeOf(Our("bookmarks")), 0600U);
    EXPECT_EQ(kvtest::Names(dir_.path()),
              (std::vector<std::string>{"bookmarks", "bookmarks.lock", "firewall", "prefs_v3", "run", "work"}));
  }

  struct Opts {
    int columns = 80;
    int lines = 25;
    const char *program = KAVEXMARKS_PATH;
    bool stdinNull = false;
    bool blocked = false;  // started with SIGUSR1 blocked
    std::vector<std::pair<std::string, std::string>> env;  // further variables
    const char *locale = "C";  // LC_ALL of the program
  };
  // kavexmarks with args in a pane, from the folder "work", under a shell
  // that keeps its standard error in run/err and runs stty -a into run/stty
  // after it; the pane's status is the program's.
  std::unique_ptr<kvtest::Tmux> Open(const std::vector<std::string> &args, const Opts &o) {
    if (!kvtest::HaveTmux()) return nullptr;
    kvtest::Tmux::Options to;
    to.columns = o.columns;
    to.lines = o.lines;
    to.home = dir_.path();
    to.cwd = Our("work");
    to.stdinNull = o.stdinNull;
    to.env = {{"KV_ERR", Our("run/err")},
              {"KV_STTY", Our("run/stty")},
              {"KV_CLIENT_RECORD", Our("run/record")},
              {"KV_CLIENT_PROBE", "probe-42"},
              {"LC_ALL", o.locale}};
    to.env.insert(to.env.end(), o.env.begin(), o.env.end());
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "trap : INT TERM; \"$@\" 2>\"$KV_ERR\"; s=$?; stty -a >\"$KV_STTY\"; exit $s", "sh"};
    if (o.blocked) {
      argv.push_back(MARKS_CLIENT_PATH);
      argv.push_back("--blocked");
    }
    argv.push_back(o.program);
    argv.insert(argv.end(), args.begin(), args.end());
    auto t = std::make_unique<kvtest::Tmux>(argv, to);
    EXPECT_TRUE(t->ok()) << t->error();
    return t;
  }
  std::unique_ptr<kvtest::Tmux> Open(const std::vector<std::string> &args = {}) { return Open(args, Opts{}); }

  // Waits for the list with `count` bookmarks.
  static bool Ready(kvtest::Tmux &t, int count) {
    char want[64];
    std::snprintf(want, sizeof(want), "Number of bookmarks: %3d", count);
    const bool ok = t.WaitFor(want);
    EXPECT_TRUE(ok) << want << "\n" << t.lastScreen();
    return ok;
  }
  // Types "/" and a command line, then Enter.
  static void Command(kvtest::Tmux &t, const std::string &line) {
    t.Type("/");
    EXPECT_TRUE(t.WaitFor("\n/")) << t.lastScreen();
    if (!line.empty()) t.Type(line);
    t.Keys({"Enter"});
  }
  // Polls until row r of the screen is text (trailing blanks dropped).
  static bool WaitRow(kvtest::Tmux &t, size_t r, const std::string &text, int seconds = 10) {
    return WaitRows(t, {{r, text}}, nullptr, seconds);
  }
  // Polls until every one of these rows is its text: one screen that shows
  // them all. Its rows in *rows (when given).
  static bool WaitRows(kvtest::Tmux &t, const std::vector<std::pair<size_t, std::string>> &want,
                       std::vector<std::string> *rows = nullptr, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const std::vector<std::string> got = Lines(t.Screen());
      if (std::all_of(want.begin(), want.end(), [&got](const auto &w) { return Cell(got, w.first, 0) == w.second; })) {
        if (rows != nullptr) *rows = got;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Polls until the bookmarks file is no longer `was`; its text then.
  std::string WaitFileChange(const std::string &was) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::string now = ReadText(Our("bookmarks"));
      if (now != was || std::chrono::steady_clock::now() >= end) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Opens the highlighted bookmark in the edit window, gives it a comment
  // (none: nothing changes), then X.
  static void EditAndLeave(kvtest::Tmux &t, const char *comment = nullptr) {
    Command(t, "ed");
    ASSERT_TRUE(t.WaitFor(kEditTitle)) << t.lastScreen();
    if (comment != nullptr) {
      t.Type("J");
      ASSERT_TRUE(t.WaitFor("Enter a line of information")) << t.lastScreen();
      t.Type(comment);
      t.Keys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Select an item to edit")) << t.lastScreen();
    }
    t.Type("X");
    ASSERT_TRUE(t.WaitFor("Number of bookmarks")) << t.lastScreen();
  }
  // The program ended with status and left the terminal sane.
  void ExpectEnd(kvtest::Tmux &t, int status) {
    EXPECT_EQ(t.WaitExit(), status) << t.Screen();
    std::istringstream in(ReadText(Our("run/stty")));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    auto has = [&words](const char *w) { return std::find(words.begin(), words.end(), w) != words.end(); };
    EXPECT_TRUE(has("icanon") && has("echo") && !has("-icanon") && !has("-echo")) << ReadText(Our("run/stty"));
  }
  // The program's process: the one child of the pane's wrapper shell.
  static pid_t ProgramPid(kvtest::Tmux &t) {
    const pid_t sh = t.Pid();
    std::ifstream children("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
    long pid = 0;
    return children >> pid ? static_cast<pid_t>(pid) : 0;
  }
};

#define OPEN_OR_SKIP(t, ...)                   \
  auto t = Open(__VA_ARGS__);                  \
  if (t == nullptr) KV_SKIP_OR_FAIL("tmux");   \
  if (t == nullptr) return

// ---- Screens.

class MarksSizes : public Marks {
 protected:
  void Layout(int columns, int lines);
};

TEST_F(MarksSizes, Layout) {
  for (const auto &[columns, lines] : {std::pair{80, 25}, std::pair{100, 30}, std::pair{132, 40}}) {
    SCOPED_TRACE(testing::Message() << columns << "x" << lines);
    Renew();
    Layout(columns, lines);
  }
}

void MarksSizes::Layout(int columns, int lines) {
  Bookmarks({Alpha(), Beta(), Delta(), Gamma()});
  Opts o;
  o.columns = columns;
  o.lines = lines;
  OPEN_OR_SKIP(t, {}, o);
  ASSERT_TRUE(Ready(*t, 4));
  ASSERT_TRUE(t->WaitFor(Hi("alpha"), 10000, true)) << t->lastScreen();
  const std::vector<std::string> rows = Lines(t->Screen());
  ASSERT_GE(rows.size(), static_cast<size_t>(lines - 2));
  const HostListLayout layout = HostListLayoutOf(columns);
  const size_t col = static_cast<size_t>(layout.column);
  EXPECT_EQ(rows[0], std::string(static_cast<size_t>(columns - 21) / 2, ' ') + "Kavex Bookmark Editor");
  EXPECT_EQ(rows[2], std::string(col, ' ') + "Number of bookmarks:   4");
  // The help rows on the left, cut where the list begins at 80 columns.
  const std::pair<size_t, const char *> help[] = {
      {3, "Open selected site:       <enter>"}, {7, "Add a new site:           /new"},
      {12, "Next page:                <n>"},    {15, "  site starting with the letter."},
      {17, "Exit the bookmark editor: <x>"}};
  for (const auto &[r, text] : help) EXPECT_EQ(rows[r].substr(0, 2 + std::strlen(text)), "  " + std::string(text));
  // The list: four bookmarks, then "~" down to row L - 5, nothing below.
  const std::vector<Bookmark> sorted = {Alpha(), Beta(), Delta(), Gamma()};
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string row = HostListRowText(sorted[i], layout);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    EXPECT_EQ(Cell(rows, 3 + i, col), row) << i;
  }
  for (size_t r = 7; r <= static_cast<size_t>(lines - 5); ++r) EXPECT_EQ(Cell(rows, r, col), "~") << r;
  EXPECT_EQ(Cell(rows, static_cast<size_t>(lines - 4), col), "");
  if (columns == 132) {
    const std::string delta = Cell(rows, 5, col);
    EXPECT_EQ(delta.size(), 90U);
    EXPECT_EQ(delta.substr(87), "...");
  } else {
    // Narrow: the host cut at the list's right edge.
    EXPECT_EQ(rows[5].size(), col + 40);
  }
  // Status row: the URL only in the narrow layout; then a comment in both.
  EXPECT_EQ(rows[static_cast<size_t>(lines - 3)], layout.wide != 0 ? "" : "  ftp://ftp.alpha.example");
  t->Type("d");
  EXPECT_TRUE(WaitRow(*t, static_cast<size_t>(lines - 3), "  ``nightly''")) << t->Screen();
  t->Type("x");
  ExpectEnd(*t, 0);
}

TEST_F(Marks, NavigationKeysAndMessages) {
  Bookmarks({Alpha(), Beta(), Delta(), Gamma()});
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 4));
  struct Step {
    std::string key;    // a tmux key name, or text typed after "/"
    bool command;
    const char *hilited;
    const char *msg;    // expected on row 23; nullptr: the row is empty
  };
  const Step steps[] = {
      {"u", false, "alpha", kHostMsgTop},      {"d", false, "beta", nullptr},
      {"j", false, "delta", nullptr},          {"Down", false, "gamma", nullptr},
      {"d", false, "gamma", kHostMsgBottom},   {"k", false, "delta", nullptr},
      {"Up", false, "beta", nullptr},          {"p", false, "alpha", nullptr},
      {"n", false, "gamma", nullptr},          {"Left", false, "alpha", nullptr},
      {"NPage", false, "gamma", nullptr},      {"PPage", false, "alpha", nullptr},
      {"Right", false, "gamma", nullptr},      {"B", false, "beta", nullptr},
      {"Z", false, "gamma", nullptr},          {"A", false, "alpha", nullptr},
      {"a", false, "alpha", kHostMsgInvalidKey}, {"C-l", false, "alpha", nullptr},
      {"G", false, "gamma", nullptr},          {"Home", false, "gamma", kHostMsgInvalidKey},
      {" ed", true, "gamma", kHostMsgInvalidCommand}, {"u", false, "delta", nullptr},
      {"ed ", true, "delta", kHostMsgInvalidCommand}, {"", true, "delta", kHostMsgInvalidCommand},
      {"edit", true, "delta", kHostMsgInvalidCommand},
  };
  for (const Step &s : steps) {
    if (s.command)
      Command(*t, s.key);
    else
      t->Keys({s.key});
    EXPECT_TRUE(t->WaitFor(Hi(s.hilited), 10000, true)) << s.key << "\n" << t->lastScreen();
    EXPECT_TRUE(WaitRow(*t, 23, s.msg != nullptr ? s.msg : "")) << s.key << "\n" << t->Screen();
  }
  t->Keys({"End"});
  ExpectEnd(*t, 0);
}

TEST_F(Marks, PagesScrollTheList) {
  std::vector<Bookmark> many;
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "site%02d", i);
    many.push_back(MakeBookmark(name, "h.example"));
  }
  Bookmarks(many);
  Opts o;
  o.columns = 100;
  o.lines = 30;  // 23 rows a page
  OPEN_OR_SKIP(t, {}, o);
  ASSERT_TRUE(Ready(*t, 30));
  const struct {
    const char *key, *hilited, *firstRow, *msg;
    size_t hiliteRow;
  } steps[] = {
      {"n", "site23", "site01", nullptr, 25},          // lands on the last row
      {"n", "site29", "site07", nullptr, 25},
      {"n", "site29", "site07", kHostMsgBottom, 25},
      {"p", "site06", "site06", nullptr, 3},           // above the list: it starts there
      {"u", "site05", "site05", nullptr, 3},
      {"p", "site00", "site00", nullptr, 3},
      {"p", "site00", "site00", kHostMsgTop, 3},
  };
  for (const auto &s : steps) {
    t->Keys({s.key});
    EXPECT_TRUE(t->WaitFor(Hi(s.hilited), 10000, true)) << s.key << t->lastScreen();
    EXPECT_TRUE(WaitRow(*t, 28, s.msg != nullptr ? s.msg : "")) << s.key << "\n" << t->Screen();
    const std::vector<std::string> rows = Lines(t->Screen());
    EXPECT_EQ(Cell(rows, 3, 58).substr(0, 6), s.firstRow) << s.key;
    EXPECT_EQ(Cell(rows, s.hiliteRow, 58).substr(0, 6), s.hilited) << s.key;
  }
  t->Type("q");
  ExpectEnd(*t, 0);
}

// Bytes of the file that would move the cursor or end a row are shown in
// their notation in the list, the status row and the edit window; a typed
// control byte too, and the file keeps the bytes.
TEST_F(Marks, ControlBytesShownVisibly) {
  Bookmark bs = MakeBookmark("bs", ("evil.example" + std::string(12, '\b') + "good.example").c_str());
  Bookmark cr = MakeBookmark("cr", "cr.example");
  Strncpy(cr.user, "bob\rX", sizeof(cr.user));
  const Bookmark crlf = MakeBookmark("crlf", "crlf.example");
  const Bookmark lf = MakeBookmark("lf", "lf.example", "one\ntwo");
  std::string file = BookmarksFile({bs, cr, crlf, lf});
  // crlf's line as a file written with CRLF line ends has it.
  const std::string crlfLine = LineOf(crlf);
  file.replace(file.find(crlfLine), crlfLine.size(), crlfLine.substr(0, crlfLine.size() - 1) + "\r\n");
  ASSERT_TRUE(kvtest::WriteText(Our("bookmarks"), file, 0600));
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 4));
  std::string bs12;
  for (int i = 0; i < 12; ++i) bs12 += "^H";
  const struct {
    const char *name, *list, *status;
    size_t editRow;
    std::string edit;
  } cases[] = {
      {"bs", "bs               evil.example^H^H^H^H^H", "  ftp://evil.example^H^H^H^H^H^H^H^H^H^H^H^Hgood.example", 6,
       "  B Hostname:                 evil.example" + bs12 + "good.example"},
      {"cr", "cr               cr.example", "  ftp://bob^MX@cr.example", 7, "  C User:                     bob^MX"},
      {"crlf", "crlf             crlf.example", "  ftp://crlf.example", 11, "  G Local Directory:          ^M"},
      {"lf", "lf               lf.example", "  ``one^Jtwo''", 14, "  J Comment:                  one^Jtwo"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(t->WaitFor(Hi(c.name), 10000, true)) << c.name << "\n" << t->lastScreen();
    // The status row is drawn after the list.
    EXPECT_TRUE(WaitRow(*t, 22, c.status)) << c.name << "\n" << t->Screen();
    std::vector<std::string> rows = Lines(t->Screen());
    EXPECT_EQ(Cell(rows, 3 + static_cast<size_t>(&c - cases), 38), c.list) << c.name;
    EXPECT_EQ(Cell(rows, 23, 0), "") << c.name;  // nothing spilled onto the message row
    Command(*t, "ed");
    ASSERT_TRUE(t->WaitFor("Select an item")) << t->lastScreen();
    rows = Lines(t->lastScreen());
    EXPECT_EQ(Cell(rows, c.editRow, 0), c.edit) << c.name;
    if (&c == &cases[3]) break;  // lf's window goes on below
    t->Type("X");
    ASSERT_TRUE(t->WaitFor(Hi(c.name), 10000, true)) << c.name;
    t->Type("d");
  }
  // Typed into a field: shown in its notation, stored as the byte.
  t->Type("J");
  ASSERT_TRUE(t->WaitFor("Enter a line of information"));
  t->Type("a");
  t->Keys({"C-x"});
  t->Type("b");
  EXPECT_TRUE(WaitRow(*t, 24, "> a^Xb")) << t->Screen();
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitFor("  J Comment:                  a^Xb\n")) << t->lastScreen();
  t->Type("X");
  ASSERT_TRUE(t->WaitFor(Hi("lf"), 10000, true));
  t->Type("x");
  ExpectEnd(*t, 0);
  Bookmark lfAfter = lf;
  Strncpy(lfAfter.comment, "a\x18" "b", sizeof(lfAfter.comment));
  Bookmark crlfAfter = crlf;
  Strncpy(crlfAfter.ldir, "\r", sizeof(crlfAfter.ldir));
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({bs, cr, crlfAfter, lfAfter}));
}

// The last list row keeps its last column, highlighted or not.
TEST_F(Marks, LastListRowKeepsItsLastColumn) {
  std::vector<Bookmark> page;
  for (int i = 0; i < 18; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "b%02d", i);
    page.push_back(MakeBookmark(name, i == 17 ? "abcdefghijklmnopqrstuvw" : "h.example"));
  }
  Bookmarks(page);
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 18));
  const std::string last = std::string(38, ' ') + "b17              abcdefghijklmnopqrstuvw";  // to column 77
  EXPECT_TRUE(WaitRow(*t, 20, last)) << t->Screen();
  t->Type("Z");
  ASSERT_TRUE(t->WaitFor(Hi("b17"), 10000, true));
  EXPECT_TRUE(WaitRow(*t, 20, last)) << t->Screen();
  t->Type("x");
  ExpectEnd(*t, 0);
}

// A size change lays the list out again for the new size; below the
// smallest size only a line says so until the terminal grows.
TEST_F(Marks, ResizeLaysTheListOutAgain) {
  std::vector<Bookmark> many;
  for (int i = 0; i < 30; ++i) {
    char name[16], note[16];
    std::snprintf(name, sizeof(name), "site%02d", i);
    std::snprintf(note, sizeof(note), "note %02d", i);
    many.push_back(MakeBookmark(name, "h.example", note));
  }
  Bookmarks(many);
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 30));
  t->Type("n");
  ASSERT_TRUE(t->WaitFor(Hi("site18"), 10000, true));
  const struct {
    int columns, lines;
  } sizes[] = {{132, 40}, {80, 12}, {40, 10}, {80, 25}, {100, 30}};
  for (const auto &z : sizes) {
    ASSERT_TRUE(t->Resize(z.columns, z.lines));
    const std::string where = std::to_string(z.columns) + "x" + std::to_string(z.lines);
    if (z.columns < kHostWinMinColumns) {
      EXPECT_TRUE(WaitRow(*t, 0, TooSmallText(kHostWinMinColumns, kHostWinMinLines).substr(0, 40))) << t->Screen();
      EXPECT_EQ(t->Screen().find("site"), std::string::npos) << where;
      continue;
    }
    // The title centred for the width and one status row, at L - 3: the
    // rows between are drawn after the one and before the other.
    std::vector<std::string> rows;
    EXPECT_TRUE(WaitRows(*t,
                         {{0, std::string(static_cast<size_t>(z.columns - 21) / 2, ' ') + "Kavex Bookmark Editor"},
                          {static_cast<size_t>(z.lines - 3), "  ``note 18''"}},
                         &rows))
        << where << "\n" << t->Screen();
    const size_t col = static_cast<size_t>(HostListLayoutOf(z.columns).column);
    const size_t last = static_cast<size_t>(z.lines - 5);
    // The highlight on one of the list's rows, the list down to row L - 5.
    EXPECT_TRUE(t->WaitFor(Hi("site18"), 10000, true)) << where;
    size_t at = 0;
    for (size_t r = 3; r <= last; ++r)
      if (Cell(rows, r, col).starts_with("site18")) at = r;
    EXPECT_NE(at, 0U) << where << "\n" << t->Screen();
    // Every row that a bookmark can fill is filled.
    EXPECT_TRUE(Cell(rows, last, col).starts_with(30 >= z.lines - 7 ? "site" : "~")) << where;
    EXPECT_EQ(Cell(rows, last + 1, col), "") << where;
    const std::string screen = t->Screen();
    EXPECT_EQ(screen.find("``"), screen.rfind("``")) << where << "\n" << screen;
    if (z.lines < kEditWinMinLines) {
      // The edit window would not fit: the list says so and stays.
      Command(*t, "ed");
      EXPECT_TRUE(WaitRow(*t, static_cast<size_t>(z.lines - 2), kEditMsgTooFewLines)) << t->Screen();
      EXPECT_EQ(t->Screen().find(kEditTitle), std::string::npos);
    }
  }
  t->Type("q");
  ExpectEnd(*t, 0);
}

// On the command line and inside the edit window a size change draws the
// screen again for the new size, the line being typed kept; too small, the
// edit window says so until it grows; the list comes back laid out for the
// size it then has.
TEST_F(Marks, ResizeOnTheCommandLineAndInTheEditWindow) {
  Bookmarks({Alpha(), Beta()});
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 2));
  t->Type("/ne");
  ASSERT_TRUE(t->WaitFor("\n/ne"));
  ASSERT_TRUE(t->Resize(90, 28));
  EXPECT_TRUE(WaitRows(*t, {{0, std::string(34, ' ') + "Kavex Bookmark Editor"}, {27, "/ne"}})) << t->Screen();
  t->Type("w");
  t->Keys({"Enter"});
  ASSERT_TRUE(Ready(*t, 3));
  t->Type("A");
  ASSERT_TRUE(t->WaitFor(Hi("alpha"), 10000, true));
  Command(*t, "ed");
  ASSERT_TRUE(t->WaitFor("Select an item"));
  t->Type("J");
  ASSERT_TRUE(t->WaitFor("Enter a line of information"));
  t->Type("abc");
  ASSERT_TRUE(WaitRow(*t, 27, "> abc")) << t->Screen();
  ASSERT_TRUE(t->Resize(100, 30));
  std::vector<std::string> rows;
  EXPECT_TRUE(WaitRows(*t, {{0, std::string(42, ' ') + kEditTitle}, {29, "> abc"}}, &rows)) << t->Screen();
  EXPECT_EQ(Cell(rows, 28, 0), "Enter a line of information to store about this site.");
  EXPECT_EQ(Cell(rows, 13, 0), "  I Port:                     21");
  EXPECT_EQ(Cell(rows, 24, 0), "");
  // The field being edited still in reverse video.
  EXPECT_TRUE(t->WaitFor("\x1b[7mJ Comment:", 10000, true)) << t->lastScreen();
  ASSERT_TRUE(t->Resize(80, 12));
  EXPECT_TRUE(WaitRow(*t, 0, TooSmallText(kEditWinMinColumns, kEditWinMinLines))) << t->Screen();
  EXPECT_EQ(t->Screen().find("> abc"), std::string::npos);
  ASSERT_TRUE(t->Resize(100, 30));
  EXPECT_TRUE(WaitRow(*t, 29, "> abc")) << t->Screen();
  t->Type("d");
  t->Keys({"Enter"});
  EXPECT_TRUE(t->WaitFor("  J Comment:                  abcd\n")) << t->lastScreen();
  t->Type("X");
  EXPECT_TRUE(WaitRows(*t, {{0, std::string(39, ' ') + "Kavex Bookmark Editor"}, {27, "  ``abcd''"}}, &rows))
      << t->Screen();
  std::string untitledRow = HostListRowText(Untitled(), HostListLayoutOf(100));
  while (untitledRow.back() == ' ') untitledRow.pop_back();
  EXPECT_EQ(Cell(rows, 3, 58), untitledRow);
  t->Type("x");
  ExpectEnd(*t, 0);
  Bookmark alpha = Alpha();
  Strncpy(alpha.comment, "abcd", sizeof(alpha.comment));
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({Untitled(), alpha, Beta()}));
}

// After /del at the end of a scrolled list the highlight stays on the
// list: a move down says so, and Enter and /dup take the last bookmark.
TEST_F(Marks, DeleteAtTheEndOfAScrolledList) {
  std::vector<Bookmark> seven;
  for (const char *name : {"s1", "s2", "s3", "s4", "s5", "s6", "s7"}) seven.push_back(MakeBookmark(name, "h.example"));
  Bookmarks(seven);
  Opts o;
  o.lines = 12;  // five rows a page
  OPEN_OR_SKIP(t, {Our("run/sel")}, o);
  ASSERT_TRUE(Ready(*t, 7));
  t->Type("n");
  ASSERT_TRUE(t->WaitFor(Hi("s6"), 10000, true));
  t->Type("d");
  ASSERT_TRUE(t->WaitFor(Hi("s7"), 10000, true));
  Command(*t, "del");
  ASSERT_TRUE(Ready(*t, 6));
  ASSERT_TRUE(t->WaitFor(Hi("s6"), 10000, true));
  t->Type("d");
  EXPECT_TRUE(WaitRow(*t, 10, kHostMsgBottom)) << t->Screen();
  EXPECT_TRUE(t->WaitFor(Hi("s6"), 10000, true));
  Command(*t, "dup");
  ASSERT_TRUE(Ready(*t, 7));
  ASSERT_TRUE(t->WaitFor(Hi("s6-copy"), 10000, true)) << t->lastScreen();
  Bookmark copy = seven[5];
  Strncpy(copy.bookmarkName, "s6-copy", sizeof(copy.bookmarkName));
  seven.pop_back();
  seven.push_back(copy);
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile(seven));
  t->Keys({"Enter"});
  ExpectEnd(*t, 0);
  EXPECT_EQ(ReadText(Our("run/sel")), "s6-copy\n");
}

// Names and typing in a UTF-8 locale: characters by their columns, a
// Backspace takes a whole one. In the C locale every byte stays one
// character, shown as before.
struct LocaleCase {
  const char *locale;
  const char *listRow;   // from the list's first column
  const char *editRow;   // row A of the edit window
  const char *saved;     // the name after typing café and a Backspace
};

class MarksLocale : public Marks {
 protected:
  void NamesAndTyping(const LocaleCase &c);
};

TEST_F(MarksLocale, NamesAndTyping) {
  const LocaleCase cases[] = {
      {"C.UTF-8", "na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac       \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.example",
       "  A Bookmark name:            na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac", "caf"},
      {"C", "naM-CM-/ve M-f~W M-f~WM-%M-f~\\M-,M-hM-*", "  A Bookmark name:            naM-CM-/ve M-f~WM-%M-f~\\M-,",
       "caf\xc3"},
  };
  for (const LocaleCase &c : cases) {
    SCOPED_TRACE(c.locale);
    Renew();
    NamesAndTyping(c);
  }
}

void MarksLocale::NamesAndTyping(const LocaleCase &c) {
  const Bookmark jp = MakeBookmark("na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.example");
  Bookmarks({jp});
  Opts o;
  o.locale = c.locale;
  OPEN_OR_SKIP(t, {}, o);
  ASSERT_TRUE(Ready(*t, 1));
  ASSERT_TRUE(t->WaitFor("\x1b[7m" + std::string(c.listRow).substr(0, 6), 10000, true)) << t->lastScreen();
  EXPECT_EQ(Cell(Lines(t->Screen()), 3, 38), c.listRow);
  Command(*t, "ed");
  ASSERT_TRUE(t->WaitFor("Select an item"));
  EXPECT_EQ(Cell(Lines(t->lastScreen()), 5, 0), c.editRow);
  t->Type("A");
  ASSERT_TRUE(t->WaitFor(kEditFields[0].prompt));
  t->Type("caf\xc3\xa9");
  t->Keys({"BSpace", "Enter"});
  ASSERT_TRUE(t->WaitFor("Select an item"));
  t->Type("X");
  ASSERT_TRUE(Ready(*t, 1));
  t->Type("x");
  ExpectEnd(*t, 0);
  Bookmark after = jp;
  Strncpy(after.bookmarkName, c.saved, sizeof(after.bookmarkName));
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({after}));
}

// ---- Commands; the file after each.

TEST_F(Marks, CommandsSaveAtOnce) {
  const Bookmark fifteen = MakeBookmark("abcdefghijklmno", "f.example");
  Bookmarks({fifteen, Alpha(), Beta()});
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 3));

  Command(*t, "new");
  ASSERT_TRUE(Ready(*t, 4));
  EXPECT_TRUE(t->WaitFor(Hi(kNewBookmarkName), 10000, true)) << t->lastScreen();
  // Written in the table's order, the new one last; read back sorted.
  ExpectFile({fifteen, Alpha(), Beta(), Untitled()});

  t->Type("B");
  ASSERT_TRUE(t->WaitFor(Hi("beta"), 10000, true));
  Command(*t, "DUP");
  ASSERT_TRUE(Ready(*t, 5));
  EXPECT_TRUE(t->WaitFor(Hi("beta-copy"), 10000, true)) << t->lastScreen();
  Bookmark betaCopy = Beta();
  Strncpy(betaCopy.bookmarkName, "beta-copy", sizeof(betaCopy.bookmarkName));
  ExpectFile({Untitled(), fifteen, Alpha(), Beta(), betaCopy});

  // A 15-character name has no room for "-copy": a second of that name.
  t->Type("A");
  ASSERT_TRUE(t->WaitFor(Hi("abcdefghijklmno"), 10000, true));
  Command(*t, "dup");
  ASSERT_TRUE(Ready(*t, 6));
  ExpectFile({Untitled(), fifteen, Alpha(), Beta(), betaCopy, fifteen});
  Command(*t, "Del");
  ASSERT_TRUE(Ready(*t, 5));
  ExpectFile({Untitled(), fifteen, Alpha(), Beta(), betaCopy});

  // Deleting the last one highlights the one before it.
  t->Type("Z");
  ASSERT_TRUE(t->WaitFor(Hi("beta-copy"), 10000, true));
  Command(*t, "del");
  ASSERT_TRUE(Ready(*t, 4));
  EXPECT_TRUE(t->WaitFor(Hi("beta"), 10000, true)) << t->lastScreen();
  ExpectFile({Untitled(), fifteen, Alpha(), Beta()});

  // ed: the edit window, a comment, X; back on the same bookmark.
  Command(*t, "Ed");
  ASSERT_TRUE(t->WaitFor(kEditTitle)) << t->lastScreen();
  t->Type("J");
  ASSERT_TRUE(t->WaitFor("Enter a line of information"));
  t->Type("weekly");
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitFor("Select an item to edit"));
  t->Type("X");
  ASSERT_TRUE(Ready(*t, 4));
  EXPECT_TRUE(t->WaitFor(Hi("beta"), 10000, true)) << t->lastScreen();
  EXPECT_TRUE(WaitRow(*t, 22, "  ``weekly''")) << t->Screen();
  Bookmark beta = Beta();
  Strncpy(beta.comment, "weekly", sizeof(beta.comment));
  ExpectFile({Untitled(), fifteen, Alpha(), beta});
  t->Type("x");
  ExpectEnd(*t, 0);
}

TEST_F(Marks, EmptyTable) {
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 0));
  const struct {
    const char *key;
    bool command;
    const char *msg;
  } steps[] = {
      {"d", false, kHostMsgNoBookmarks},  {"p", false, kHostMsgNoBookmarks},   {"B", false, kHostMsgNothingToSelect},
      {"Enter", false, kHostMsgNothingToOpen}, {"dup", true, kHostMsgNothingToDup}, {"del", true, kHostMsgNothingToDelete},
  };
  for (const auto &s : steps) {
    if (s.command)
      Command(*t, s.key);
    else
      t->Keys({s.key});
    EXPECT_TRUE(WaitRow(*t, 23, s.msg)) << s.key << "\n" << t->Screen();
    t->Keys({"C-l"});  // clears the message
    EXPECT_TRUE(WaitRow(*t, 23, "")) << s.key;
  }
  EXPECT_EQ(Cell(Lines(t->Screen()), 3, 38), "~");
  Command(*t, "ed");  // nothing to edit: nothing happens
  Command(*t, "new");
  ASSERT_TRUE(Ready(*t, 1));
  ExpectFile({Untitled()});
  Command(*t, "del");
  ASSERT_TRUE(Ready(*t, 0));
  EXPECT_TRUE(WaitRow(*t, 22, "")) << t->Screen();
  ExpectFile({});
  EXPECT_EQ(Cell(Lines(t->Screen()), 3, 38), "~");
  t->Type("q");
  ExpectEnd(*t, 0);
}

// The save fails: its reason (the failed step's) stays on the message row
// after the list is drawn again, and the file is left.
TEST_F(Marks, FailedSaveShownAfterTheRedraw) {
  Bookmarks({Alpha()});
  const std::string moved = dir_.path() + "-gone";
  enum How { kDirectoryGoes, kNoDirectory, kLockHeld };
  const struct {
    How how;
    int before, after;  // bookmarks listed at the start and after the save
    const char *reason;
  } cases[] = {
      {kDirectoryGoes, 1, 0, "No such file or directory"},
      {kNoDirectory, 0, 0, "No such file or directory"},
      {kLockHeld, 1, 1, "another program is saving them"},  // after a few seconds' wait
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    Opts o;
    if (c.how == kNoDirectory) o.env = {{"KAVEXDIR", Our("none/deeper")}};
    OPEN_OR_SKIP(t, {}, o);
    ASSERT_TRUE(Ready(*t, c.before));
    int lock = -1;
    if (c.how == kDirectoryGoes) {
      ASSERT_EQ(rename(dir_.path().c_str(), moved.c_str()), 0);
    } else if (c.how == kLockHeld) {
      lock = open(Our("bookmarks.lock").c_str(), O_RDONLY | O_CREAT, 0600);
      ASSERT_EQ(flock(lock, LOCK_EX), 0);
    }
    Command(*t, "new");
    // The save waits for the lock a few seconds before it gives up.
    const bool shown = Ready(*t, c.after) && WaitRow(*t, 23, std::string("Could not save bookmarks: ") + c.reason, 60);
    if (c.how == kDirectoryGoes) {
      ASSERT_EQ(rename(moved.c_str(), dir_.path().c_str()), 0);
    }
    if (lock >= 0) close(lock);
    EXPECT_TRUE(shown) << t->Screen();
    t->Type("x");
    EXPECT_EQ(t->WaitExit(), 0);
    EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({Alpha()}));
  }
}

// ---- Two editors on one file, saving in turn: A saves, B (which read the
// file before) saves after the file has changed, then A saves once more
// without a change. Nothing either saved is lost, and B says what it did.

struct TwoEditors {
  const char *name;
  char aZoom, bZoom;         // the capital letter that selects each one's bookmark
  const char *aComment;      // A's edit of its comment, or nullptr: A deletes it
  const char *bComment;      // B's likewise
  std::vector<Bookmark> after;  // the file after B's save, and after A's second
  const char *bMessage;
  const char *aMessage;         // at A's second save: the file changed, or ""
};

constexpr char kChangedMeanwhile[] = "Another program changed the bookmarks meanwhile; shown as they are now.";

Bookmark Commented(Bookmark bm, const char *comment) {
  Strncpy(bm.comment, comment, sizeof(bm.comment));
  return bm;
}

class MarksTwoEditors : public Marks {
 protected:
  void NeitherLosesTheOthersSave(const TwoEditors &c);
  static void Change(kvtest::Tmux &t, char zoom, const char *comment) {
    t.Type(std::string(1, zoom));
    ASSERT_TRUE(t.WaitFor(Hi(zoom == 'A' ? "alpha" : "beta"), 10000, true)) << t.lastScreen();
    if (comment != nullptr)
      EditAndLeave(t, comment);
    else
      Command(t, "del");
  }
};

TEST_F(MarksTwoEditors, NeitherLosesTheOthersSave) {
  const TwoEditors cases[] = {
      {"Apart", 'A', 'B', "from A", "from B", {Commented(Alpha(), "from A"), Gamma(), Commented(Beta(), "from B")},
       "Another program changed the bookmarks meanwhile; your change was applied.", kChangedMeanwhile},
      {"SameBookmark", 'A', 'A', "from A", "from B",
       {Commented(Alpha(), "from A"), Beta(), Gamma(), Commented(Alpha(), "from B")},
       "alpha: changed by another program meanwhile; both versions kept.", kChangedMeanwhile},
      // B writes nothing: A's file stays A's.
      {"DeleteOfAChangedOne", 'A', 'A', "from A", nullptr, {Commented(Alpha(), "from A"), Beta(), Gamma()},
       "alpha: changed by another program meanwhile; not deleted.", ""},
      {"EditOfADeletedOne", 'A', 'A', nullptr, "from B", {Beta(), Gamma(), Commented(Alpha(), "from B")},
       "alpha: deleted or renamed by another program meanwhile; your version kept.", kChangedMeanwhile},
  };
  for (const TwoEditors &c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    NeitherLosesTheOthersSave(c);
  }
}

void MarksTwoEditors::NeitherLosesTheOthersSave(const TwoEditors &c) {
  Bookmarks({Alpha(), Beta(), Gamma()});
  OPEN_OR_SKIP(a);
  OPEN_OR_SKIP(b);
  ASSERT_TRUE(Ready(*a, 3));
  ASSERT_TRUE(Ready(*b, 3));

  const std::string before = ReadText(Our("bookmarks"));
  Change(*a, c.aZoom, c.aComment);
  ASSERT_NE(WaitFileChange(before), before);
  // B's message comes after its save.
  Change(*b, c.bZoom, c.bComment);
  EXPECT_TRUE(WaitRow(*b, 23, c.bMessage)) << b->Screen();
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile(c.after));
  ASSERT_TRUE(Ready(*b, static_cast<int>(c.after.size())));

  // A's next save, with nothing changed, keeps B's.
  a->Type("B");
  ASSERT_TRUE(a->WaitFor(Hi("beta"), 10000, true)) << a->lastScreen();
  EditAndLeave(*a);
  EXPECT_TRUE(WaitRow(*a, 23, c.aMessage)) << a->Screen();
  ASSERT_TRUE(Ready(*a, static_cast<int>(c.after.size())));
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile(c.after));
  // One at a time: both panes' shells write run/stty as they end.
  b->Type("x");
  EXPECT_EQ(b->WaitExit(), 0);
  a->Type("x");
  ExpectEnd(*a, 0);
}

// ---- The file's fields: a line read, saved twice through the edit window
// with nothing changed, stays what it was, or becomes the line the format
// can hold (never a line cut or split by a stray byte).

TEST_F(Marks, FieldsSurviveSavesThroughTheEditWindow) {
  const struct {
    const char *what, *line, *saved;
  } cases[] = {
      {"an address with a comma",  // its comment and local directory stay in place
       "site,host,bob,,,/pub,I,21,0,1,1,-1,1,10.0.0.1\\,x,my note,,,,,S,-1,/home/bob",
       "site,host,bob,,,/pub,I,21,0,1,1,-1,1,10.0.0.1\\,x,my note,,,,,S,-1,/home/bob"},
      {"a type of line feed", "site,host,,,,/pub,$0a,21,0,1,1,-1,1,,my note,,,,,S,-1,",
       "site,host,,,,/pub,I,21,0,1,1,-1,1,,my note,,,,,S,-1,"},
      {"a mode of NUL", "site,host,,,,/pub,A,21,0,1,1,-1,1,,my note,,,,,$00,-1,",
       "site,host,,,,/pub,A,21,0,1,1,-1,1,,my note,,,,,S,-1,"},
      {"port -5", "site,host,,,,/pub,I,-5,0,1,1,-1,1,,my note,,,,,S,-1,",
       "site,host,,,,/pub,I,0,0,1,1,-1,1,,my note,,,,,S,-1,"},
      {"port 70000", "site,host,,,,/pub,I,70000,0,1,1,-1,1,,my note,,,,,S,-1,",
       "site,host,,,,/pub,I,0,0,1,1,-1,1,,my note,,,,,S,-1,"},
  };
  const std::string header = "Kavex bookmark-file version: 8\nNumber of bookmarks: 1\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kvtest::WriteText(Our("bookmarks"), header + c.line + "\n", 0600));
    OPEN_OR_SKIP(t);
    ASSERT_TRUE(Ready(*t, 1));
    for (int round = 0; round < 2; ++round) EditAndLeave(*t);
    EXPECT_TRUE(WaitRow(*t, 22, "  ``my note''")) << t->Screen();
    t->Type("x");
    ExpectEnd(*t, 0);
    EXPECT_EQ(ReadText(Our("bookmarks")), header + c.saved + "\n");
  }
}

// ---- Files that cannot be read: set aside under a free name, told on the
// message row while the editor runs and on standard error after it ends.

TEST_F(Marks, BadFilesInARowAreAllKept) {
  ASSERT_TRUE(kvtest::WriteText(Our("bookmarks"), "first bad file\n", 0600));
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 0));
  EXPECT_TRUE(WaitRow(*t, 23, "bookmarks: invalid format, or bad version; moved to bookmarks.bad.")) << t->Screen();
  // Another program leaves a bad file; the next save finds it.
  ASSERT_TRUE(kvtest::WriteText(Our("bookmarks"), "second bad file\n", 0600));
  Command(*t, "new");
  ASSERT_TRUE(Ready(*t, 1));
  EXPECT_TRUE(WaitRow(*t, 23, "bookmarks: invalid format, or bad version; moved to bookmarks.bad.1.")) << t->Screen();
  t->Type("x");
  ExpectEnd(*t, 0);
  EXPECT_EQ(ReadText(Our("bookmarks.bad")), "first bad file\n");
  EXPECT_EQ(ReadText(Our("bookmarks.bad.1")), "second bad file\n");
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({Untitled()}));
  const std::string p = Our("bookmarks"), bad = p + ": invalid format, or bad version.\n" + p + ": moved to " + p;
  EXPECT_EQ(ReadText(Our("run/err")), bad + ".bad.\n" + bad + ".bad.1.\n");
}

TEST_F(Marks, FifosDoNotHoldUpTheStart) {
  for (const char *name : {"bookmarks", "firewall", "prefs_v3"}) {
    (void)unlink(Our(name).c_str());
    ASSERT_EQ(mkfifo(Our(name).c_str(), 0600), 0) << name;
  }
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 0));
  EXPECT_TRUE(WaitRow(*t, 23, "bookmarks: not a regular file; moved to bookmarks.bad.")) << t->Screen();
  t->Type("x");
  ExpectEnd(*t, 0);
  const std::string p = Our("bookmarks");
  EXPECT_EQ(ReadText(Our("run/err")), Our("firewall") + ": not a regular file\n" + Our("prefs_v3") +
                                          ": not a regular file\n" + p + ": not a regular file.\n" + p + ": moved to " +
                                          p + ".bad.\n");
}

// ---- Ways out.

struct WayOut {
  const char *name;
  // Typed before the last key, each followed by a wait for its text.
  std::vector<std::pair<std::string, std::string>> steps;
  const char *last;               // a key, or "TERM", "HUP", "QUIT": that signal by process id
  int status;
  bool savedNew;                  // keys include a /new whose save stays
};

class MarksWaysOut : public Marks {
 protected:
  void LeavesTheTerminalSane(const WayOut &w);
};

TEST_F(MarksWaysOut, LeavesTheTerminalSane) {
  const WayOut ways[] = {
      {"x", {}, "x", 0, false},
      {"q", {}, "q", 0, false},
      {"End", {}, "End", 0, false},
      {"IntInList", {{"/new\n", "bookmarks:   2"}}, "C-c", 0, true},
      {"IntOnCommandLine", {{"/ne", "\n/ne"}}, "C-c", 0, false},
      {"IntInEditWindow",
       {{"/new\n", "bookmarks:   2"}, {"/ed\n", kEditTitle}, {"J", "Enter a line"}, {"lost", "> lost"}}, "C-c", 0, true},
      {"TermInList", {{"/new\n", "bookmarks:   2"}}, "TERM", 1, true},
      {"TermInEditWindow", {{"/ed\n", kEditTitle}, {"A", "Type a new bookmark name"}}, "TERM", 1, false},
      // A hang-up and quit restore the terminal as terminate does.
      {"HupInList", {{"/new\n", "bookmarks:   2"}}, "HUP", 1, true},
      {"HupInEditWindow", {{"/ed\n", kEditTitle}, {"J", "Enter a line"}}, "HUP", 1, false},
      {"QuitInList", {}, "QUIT", 1, false},
      {"QuitOnCommandLine", {{"/ne", "\n/ne"}}, "QUIT", 1, false},
  };
  for (const WayOut &w : ways) {
    SCOPED_TRACE(w.name);
    Renew();
    LeavesTheTerminalSane(w);
  }
}

void MarksWaysOut::LeavesTheTerminalSane(const WayOut &w) {
  Bookmarks({Alpha()});
  OPEN_OR_SKIP(t);
  ASSERT_TRUE(Ready(*t, 1));
  for (const auto &[typed, shown] : w.steps) {
    t->Type(typed);
    ASSERT_TRUE(t->WaitFor(shown)) << typed << "\n" << t->lastScreen();
  }
  const std::pair<const char *, int> signals[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}};
  const auto sig = std::find_if(std::begin(signals), std::end(signals),
                                [&w](const auto &s) { return std::strcmp(s.first, w.last) == 0; });
  if (sig != std::end(signals)) {
    const pid_t pid = ProgramPid(*t);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, sig->second), 0);
  } else {
    t->Keys({w.last});
  }
  ExpectEnd(*t, w.status);
  EXPECT_EQ(ReadText(Our("bookmarks")), w.savedNew ? BookmarksFile({Alpha(), Untitled()}) : BookmarksFile({Alpha()}));
  EXPECT_EQ(ReadText(Our("run/err")), "");
  EXPECT_EQ(ReadText(Our("run/record")), "");  // nothing started
}

TEST_F(Marks, EndOfInputEndsPromptly) {
  Bookmarks({Alpha()});
  Opts o;
  o.stdinNull = true;
  OPEN_OR_SKIP(t, {}, o);
  EXPECT_EQ(t->WaitExit(5000), 0) << t->Screen();
}

// ---- Opening a bookmark.

TEST_F(Marks, OpeningStartsTheMainClient) {
  Bookmarks({Alpha(), Beta()});
  Opts o;
  o.blocked = true;  // the editor itself runs with SIGUSR1 blocked
  OPEN_OR_SKIP(t, {}, o);
  ASSERT_TRUE(Ready(*t, 2));
  t->Type("d");
  ASSERT_TRUE(t->WaitFor(Hi("beta"), 10000, true));
  t->Keys({"Enter"});
  // A clean screen: only the client's line.
  EXPECT_TRUE(t->WaitFor(kClientRan)) << t->lastScreen();
  for (const std::string &row : Lines(t->Screen()))
    if (!row.empty()) {
      EXPECT_EQ(row, kClientRan);
    }
  t->Keys({"Enter"});
  ExpectEnd(*t, 0);
  EXPECT_EQ(ReadText(Our("run/record")),
            "arg kavex\narg beta\ncwd " + Our("work") + "\nblocked\nicanon 1 echo 1\nprobe probe-42\n");
}

TEST_F(Marks, ClientThatCannotBeStarted) {
  Bookmarks({Alpha()});
  Opts o;
  o.program = KAVEXMARKS_NOCLIENT_PATH;
  OPEN_OR_SKIP(t, {}, o);
  ASSERT_TRUE(Ready(*t, 1));
  t->Keys({"Enter"});
  ExpectEnd(*t, 1);
  const std::string client = std::string(KAVEXMARKS_NOCLIENT_PATH);
  EXPECT_EQ(ReadText(Our("run/err")), "kavexmarks: cannot start " + client.substr(0, client.rfind('/')) +
                                          "/no-such-client: No such file or directory.\n");
}

struct Selection {
  const char *name;
  std::string arg;       // "~" stands for the program directory
  const char *existing;  // the file's contents before, or nullptr for none
  const char *after;     // afterwards, nullptr: not there
  int status;
  const char *err;       // after "kavexmarks: cannot write the selection file <arg>: "
};

class MarksSelection : public Marks {
 protected:
  void WritesTheName(const Selection &s);
};

TEST_F(MarksSelection, WritesTheName) {
  const Selection selections[] = {
      {"New", "~/run/sel", nullptr, "alpha\n", 0, nullptr},
      {"Existing", "~/run/sel", "an older and longer choice\n", "alpha\n", 0, nullptr},
      {"Relative", "sel", nullptr, nullptr, 0, nullptr},
      {"MissingFolder", "~/run/none/sel", nullptr, nullptr, 1, "No such file or directory"},
      {"WriteFails", "/dev/full", nullptr, nullptr, 1, "No space left on device"},
  };
  for (const Selection &s : selections) {
    SCOPED_TRACE(s.name);
    Renew();
    WritesTheName(s);
  }
}

void MarksSelection::WritesTheName(const Selection &s) {
  std::string arg = s.arg;
  if (arg[0] == '~') arg = dir_.path() + arg.substr(1);
  if (s.existing != nullptr) {
    ASSERT_TRUE(kvtest::WriteText(arg, s.existing));
  }
  Bookmarks({Alpha(), Beta()});
  OPEN_OR_SKIP(t, {arg});
  ASSERT_TRUE(Ready(*t, 2));
  t->Keys({"Enter"});
  ExpectEnd(*t, s.status);
  const std::string path = arg[0] == '/' ? arg : Our("work/" + arg);
  if (s.after != nullptr) {
    EXPECT_EQ(ReadText(path), s.after);
  } else if (path.rfind("/dev/", 0) != 0) {
    EXPECT_FALSE(kvtest::Exists(path));
  }
  EXPECT_EQ(ReadText(Our("run/err")),
            s.err != nullptr ? "kavexmarks: cannot write the selection file " + arg + ": " + s.err + ".\n" : "");
  EXPECT_EQ(ReadText(Our("run/record")), "");
}

// ---- Start-up without a screen.

TEST_F(Marks, ArgumentWithoutBookmarksIsStatus7) {
  const kvtest::ScopedEnv term("TERM", "xterm");
  for (const char *arg : {"/tmp/kv-never-written", "word"}) {
    const kvtest::RunResult r = kvtest::Run(KAVEXMARKS_PATH, "kavexmarks", {arg}, Our("run"));
    EXPECT_EQ(r.status, 7) << arg;
    EXPECT_EQ(r.out, "") << arg;  // the screen untouched
    EXPECT_EQ(r.err, "") << arg;
  }
  EXPECT_FALSE(kvtest::Exists("/tmp/kv-never-written"));
  // Without an argument the empty list runs (and ends with the input).
  EXPECT_EQ(kvtest::Run(KAVEXMARKS_PATH, "kavexmarks", {}, Our("run")).status, 0);
}

TEST_F(Marks, TerminalFailuresAreStatus1) {
  Bookmarks({Alpha()});
  const struct {
    const char *term, *columns, *lines, *err;
  } cases[] = {
      {"nosuch", nullptr, nullptr, "kavexmarks: cannot set up the terminal \"nosuch\".\n"},
      {nullptr, nullptr, nullptr, "kavexmarks: cannot set up the terminal: TERM is not set.\n"},
      {"xterm", "41", "25",
       "kavexmarks: the terminal (41 columns, 25 lines) is too small: at least 42 columns and 8 lines.\n"},
      {"xterm", "80", "7",
       "kavexmarks: the terminal (80 columns, 7 lines) is too small: at least 42 columns and 8 lines.\n"},
  };
  // Under the leak checker: curses keeps what it allocated for a terminal it
  // could not set up.
  ASSERT_TRUE(kvtest::WriteText(Our("run/lsan.supp"), "leak:new_prescr\n"));
  const kvtest::ScopedEnv lsan("LSAN_OPTIONS", ("suppressions=" + Our("run/lsan.supp") + ":print_suppressions=0").c_str());
  for (const auto &c : cases) {
    const kvtest::ScopedEnv term("TERM", c.term), cols("COLUMNS", c.columns), lines("LINES", c.lines);
    const kvtest::RunResult r = kvtest::Run(KAVEXMARKS_PATH, "kavexmarks", {}, Our("run"));
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(ReadText(Our("bookmarks")), BookmarksFile({Alpha()}));
}

}  // namespace
