// The curses utilities and the field editor on a real curses screen: a
// pseudo-terminal for the output, a pipe for the keys.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "testutil/files.h"
#include "testutil/skip.h"
#include "testutil/tempdir.h"
#include "vis/cursesutil.h"
#include "testutil/vis/cursespty.h"
#include "vis/wgets.h"

namespace {

using vistest::CellAttrs;
using vistest::CursesScreen;
using vistest::RowText;

// Runs body in a child whose standard input and output are a new
// pseudo-terminal of 24 x 80 (TERM term); its exit status (-1 when a signal
// ended it) and everything it wrote.
struct ChildRun {
  int status;
  std::string output;
};
// The parent drains the terminal until the child is gone and only then reaps it, so a child that
// writes a lot can't block on a full terminal buffer. body is a plain function pointer: lambdas
// passed here can't capture, and they report through small exit codes that show which check
// failed.
ChildRun InChild(const char *term, int (*body)()) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  // Status -2 means no pseudo-terminal could be had; it differs from the -1 of a signal and from
  // any exit code.
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return {-2, ""};
  // fork copies unflushed stdio buffers, and a body that leaves through std::exit would write that
  // copy into the captured output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    dup2(slave, 0);
    dup2(slave, 1);
    close(slave);
    setenv("TERM", term, 1);
    // Curses prefers these variables to the terminal's own size, so inherited values would
    // override the 24 x 80 set above.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    // _exit skips the exit handlers and buffers the child inherited from the test program.
    _exit(body());
  }
  // While the parent holds the slave side open, the read loop below would never see the child's
  // end.
  close(slave);
  ChildRun run{-1, ""};
  char buf[4096];
  // Ends on 0 or on an error other than EINTR; Linux reports EIO once the last slave descriptor is
  // closed. An interrupted read is repeated and appends nothing.
  for (ssize_t n; (n = read(master, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) run.output.append(buf, static_cast<size_t>(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(InitWindows, UnknownTerminalGivesMinusOne) {
  const ChildRun run = InChild("nosuch-terminal", [] {
    if (InitWindows() != -1 || gWinInit != 0) return 10;
    // Returns at the gWinInit check, before it touches stdscr, which a failed newterm has not set
    // up.
    EndWin();  // nothing to end
    return 5;
  });
  EXPECT_EQ(run.status, 5);
}

TEST(InitWindows, ExitBeforeInitAndAfterEndWinLeavesTerminal) {
  // gWinInit is still 0, so EndWin inside Exit draws nothing and the output must stay empty.
  ChildRun run = InChild("xterm", []() -> int { Exit(3); });
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.output, "");
  run = InChild("xterm", []() -> int {
    if (InitWindows() != 0 || gWinInit != 1) return 10;
    EndWin();
    // The first call set gWinInit back to 0, so this one must return without drawing.
    EndWin();
    if (gWinInit != 0) return 11;
    // write bypasses stdio, so anything stdout still holds has to go out first or it would land
    // after the mark.
    std::fflush(stdout);
    if (write(1, "MARK", 4) != 4) return 12;
    Exit(4);
  });
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.output, "MARK");  // the screen was drawn and cleared first
  // Exit(4) runs after the mark, so any drawing by its EndWin would show up behind it.
  EXPECT_TRUE(run.output.ends_with("MARK"));
}

// Terminate, hang-up and quit: the terminal restored, status 1.
TEST(InitWindows, TerminateHangUpAndQuitEndWithStatusOne) {
  // Static because the captureless lambda can't take s; fork hands the child the current value.
  static int sig;
  for (const int s : {SIGTERM, SIGHUP, SIGQUIT}) {
    sig = s;
    const ChildRun run = InChild("xterm", [] {
      if (InitWindows() != 0) return 10;
      // The handler runs before raise returns, so 11 means it came back. With no handler the
      // signal would end the child and give -1.
      raise(sig);
      return 11;
    });
    EXPECT_EQ(run.status, 1) << s;
  }
}


class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running on a missing screen.
    if (!screen_.ok()) GTEST_FAIL() << "no curses screen on a pseudo-terminal";
  }
  CursesScreen screen_{24, 80};
};

TEST_F(Screen, CenteredTitle) {
  // 80 - 21 leaves 59 spare columns; half of that, rounded down, puts the title at column 29,
  // behind columns 0 to 28.
  WAddCenteredStr(stdscr, 0, "Kavex Bookmark Editor");  // 21 characters
  EXPECT_EQ(RowText(stdscr, 0, 0, 29), std::string(29, ' '));
  EXPECT_EQ(RowText(stdscr, 0, 29, 21), "Kavex Bookmark Editor");
  WINDOW *w = newwin(3, 10, 5, 0);
  ASSERT_NE(w, nullptr);
  (void)wmove(w, 1, 2);
  // 10 - 11 gives -1, which rounds down to -1 rather than to 0, so the cursor stays at (1, 2) and
  // row 0 is not used. Eight letters fit in columns 2 to 9.
  WAddCenteredStr(w, 0, "abcdefghijk");  // one column too wide: written from the cursor
  EXPECT_EQ(RowText(w, 1, 2, 8), "abcdefgh");
  delwin(w);
}

TEST_F(Screen, ClearToEolCarriesAttributes) {
  WINDOW *w = newwin(2, 40, 0, 0);
  ASSERT_NE(w, nullptr);
  WAttr(w, kWAttrReverse, 1);
  (void)wmove(w, 0, 39);
  // One column is left (40 - 39), so one reversed blank is written and column 38 stays plain.
  swclrtoeol(w);
  EXPECT_TRUE(CellAttrs(w, 0, 39) & A_REVERSE);
  EXPECT_FALSE(CellAttrs(w, 0, 38) & A_REVERSE);
  (void)wmove(w, 1, 0);
  // On the window's last row the cursor can't move past the final cell, yet column 39 must be
  // reversed too, so the loop checks all 40.
  swclrtoeol(w);
  for (int x = 0; x < 40; ++x) EXPECT_TRUE(CellAttrs(w, 1, x) & A_REVERSE) << x;
  delwin(w);
}

// A row that fills the window's last line keeps its last character.
TEST_F(Screen, RowFillingTheLastLineKeepsItsLastColumn) {
  WINDOW *w = newwin(2, 10, 0, 0);
  ASSERT_NE(w, nullptr);
  // Ten characters fill ten columns and the cursor stays on the "j"; clearing from the cursor at
  // that point would erase it.
  WPutRow(w, 1, 0, "abcdefghij", true);
  EXPECT_EQ(RowText(w, 1), "abcdefghij");
  // From column 2 there is room for 8; the backspace is shown as two characters, so 4 columns are
  // used and the other 4 cleared.
  WPutRow(w, 0, 2, "a\bz", false);  // drawn as shown, the rest cleared
  EXPECT_EQ(RowText(w, 0), "  a^Hz    ");
  delwin(w);
}

chtype Attrs() { return static_cast<chtype>(getattrs(stdscr)); }

TEST_F(Screen, AttributeBits) {
  // 1 and 8 are in no entry of WAttr's table, so they must not switch on any other attribute; the
  // second check below looks for that.
  WAttr(stdscr, kWAttrReverse | kWAttrBold | kWAttrUnderline | 1 | 8, 1);
  EXPECT_EQ(Attrs() & (A_REVERSE | A_BOLD | A_UNDERLINE), A_REVERSE | A_BOLD | A_UNDERLINE);
  EXPECT_EQ(Attrs() & ~(A_REVERSE | A_BOLD | A_UNDERLINE | A_COLOR), 0U);
  WAttr(stdscr, kWAttrBold, 0);
  EXPECT_EQ(Attrs() & (A_REVERSE | A_BOLD | A_UNDERLINE), A_REVERSE | A_UNDERLINE);
  WAttr(stdscr, 0x40, 0);  // not ours: nothing changes
  EXPECT_EQ(Attrs() & (A_REVERSE | A_BOLD | A_UNDERLINE), A_REVERSE | A_UNDERLINE);
}

// A field of the editor on row 3 from column 5; keys from the pipe.
class Field : public Screen {
 protected:
  WGetsParams Params(char *dst, size_t size, int fieldLen = 20, int echo = wg_EchoChars) {
    WGetsParams p{};
    p.w = stdscr;
    p.sy = 3;
    p.sx = 5;
    p.dst = dst;
    p.fieldLen = fieldLen;
    p.dstSize = size;
    p.echoMode = echo;
    return p;
  }
  kvtest::TempDir dir_{"kv-wgets-"};
  // Declared after dir_, whose path it takes; members are destroyed in reverse order, so this one
  // goes first.
  kvtest::InCwd cwd_{dir_.path()};
};

TEST_F(Field, ParameterChecksInOrder) {
  char dst[16] = "keep";
  EXPECT_EQ(wg_Gets(nullptr), kWgResultNoParams);
  // The first four cases each break two parameters, and the result expected is that of the earlier
  // check: size, field length, window, place, destination. Row 24 and column 80 are the first
  // values outside a 24 x 80 screen.
  struct {
    void (*change)(WGetsParams &);
    int result;
  } const cases[] = {
      {[](WGetsParams &p) { p.dstSize = 1; p.fieldLen = 0; }, kWgResultBadSize},
      {[](WGetsParams &p) { p.fieldLen = 0; p.w = nullptr; }, kWgResultBadField},
      {[](WGetsParams &p) { p.w = nullptr; p.sy = -1; }, kWgResultNoWindow},
      {[](WGetsParams &p) { p.sy = 24; p.dst = nullptr; }, kWgResultBadPlace},
      {[](WGetsParams &p) { p.sx = 80; }, kWgResultBadPlace},
      {[](WGetsParams &p) { p.sx = -1; }, kWgResultBadPlace},
      {[](WGetsParams &p) { p.dst = nullptr; }, kWgResultNoDst},
  };
  for (const auto &c : cases) {
    WGetsParams p = Params(dst, sizeof(dst));
    c.change(p);
    EXPECT_EQ(wg_Gets(&p), c.result);
  }
  EXPECT_STREQ(dst, "keep");
  EXPECT_EQ(RowText(stdscr, 3), std::string(80, ' '));
  EXPECT_FALSE(kvtest::Names(dir_.path()).size() > 0) << "no trace for a refused call";
}

TEST_F(Field, EditsWithFunctionKeysAndTraces) {
  char dst[64];
  // xterm's keypad sequences: Left, Home, End; Enter as a carriage return
  // arrives as a newline.
  screen_.Keys("abc\x1bOD" "X" "\x1bOH" ">" "\x1bOF" "\r");
  // Left puts the cursor between b and c, so X gives "abXc"; Home puts ">" in front, and End moves
  // behind the text before Enter.
  WGetsParams p = Params(dst, sizeof(dst));
  ASSERT_EQ(wg_Gets(&p), kWgResultEntered);
  EXPECT_STREQ(dst, ">abXc");
  EXPECT_EQ(p.dstLen, 5);
  EXPECT_EQ(p.changed, 1);
  EXPECT_EQ(RowText(stdscr, 3, 5, 20), ">abXc" + std::string(15, ' '));
  // Function keys are traced with their curses codes, such as 0x104 for Left; the brackets hold
  // only the low byte, which is why End, 0x168, appears as "h" (0x68).
  EXPECT_EQ(kvtest::ReadText(dir_ / kWgTraceFileName),
            "<START>\n[a] = 0x61\n[b] = 0x62\n[c] = 0x63\n[\x04] = 0x104\n[X] = 0x58\n[\x06] = 0x106\n"
            "[>] = 0x3E\n[h] = 0x168\n(\\n)\n<DONE>\n");
  EXPECT_EQ(kvtest::ModeOf(dir_ / kWgTraceFileName), 0600U);
}

TEST_F(Field, ScrollsOnScreen) {
  char dst[64];
  screen_.Keys("abcdefghijklmnopqrstuvwxy");
  // With no Enter after the 25 letters, the call ends on the closed pipe and leaves the scrolled
  // field as it was for the checks.
  screen_.CloseInput();
  WGetsParams p = Params(dst, sizeof(dst));
  EXPECT_EQ(wg_Gets(&p), kWgResultNoInput);
  // The view starts at the 17th letter, "q": 9 letters are shown and the cursor stands right after
  // them, while dst still gets all 25.
  EXPECT_EQ(getcurx(stdscr), 5 + 9);
  EXPECT_EQ(RowText(stdscr, 3, 5, 20), "qrstuvwxy" + std::string(11, ' '));
  EXPECT_STREQ(dst, "abcdefghijklmnopqrstuvwxy");
}

TEST_F(Field, EndOfInputIsNotCtrlD) {
  char dst[64] = "old";
  screen_.CloseInput();
  WGetsParams p = Params(dst, sizeof(dst));
  // The old text is the starting line, so an end of input with no edit must hand it back
  // unchanged.
  p.useCurrentContents = 1;
  EXPECT_EQ(wg_Gets(&p), kWgResultNoInput);
  EXPECT_STREQ(dst, "old");
  EXPECT_EQ(p.changed, 0);
  screen_.Keys("\x04");
  p.useCurrentContents = 0;
  // A closed pipe stays closed: a second call also ends at once.
  EXPECT_EQ(wg_Gets(&p), kWgResultNoInput);
}

TEST_F(Field, CtrlDOnUneditedLine) {
  char dst[64] = "old";
  screen_.Keys("\x04");
  WGetsParams p = Params(dst, sizeof(dst));
  EXPECT_EQ(wg_Gets(&p), kWgResultCtrlD);
  // useCurrentContents is not set, so the line starts empty and "old" is lost, yet that does not
  // count as a change.
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(p.changed, 0);
  EXPECT_EQ(p.dstLen, 0);
}

TEST_F(Field, DotsShownAndNothingTraced) {
  char dst[64];
  screen_.Keys("abc\n");
  WGetsParams p = Params(dst, sizeof(dst), 20, wg_EchoDots);
  ASSERT_EQ(wg_Gets(&p), kWgResultEntered);
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(RowText(stdscr, 3, 5, 4), "... ");
  // Text that is not echoed as typed must not reach the trace file either, so the folder stays
  // empty.
  EXPECT_FALSE(kvtest::Names(dir_.path()).size() > 0);
  screen_.Keys("abc\n");
  p = Params(dst, sizeof(dst), 20, wg_EchoBlanks);
  ASSERT_EQ(wg_Gets(&p), kWgResultEntered);
  // The dots of the first call stood in these cells, so this also shows that the field was
  // cleared.
  EXPECT_EQ(RowText(stdscr, 3, 5, 4), "    ");
  EXPECT_FALSE(kvtest::Names(dir_.path()).size() > 0);
}

TEST_F(Field, HistoryByArrowKeys) {
  LineList history;
  InitLineList(&history);
  AddLine(&history, "get a");
  char dst[64];
  screen_.Keys("\x1bOA" "b\n");
  WGetsParams p = Params(dst, sizeof(dst));
  p.history = &history;
  ASSERT_EQ(wg_Gets(&p), kWgResultEntered);
  // Up brings back "get a" with the cursor at its end, so "b" is appended; the entered line then
  // joins the history as a second entry.
  EXPECT_STREQ(dst, "get ab");
  ASSERT_EQ(history.nLines, 2);
  EXPECT_STREQ(history.last->line, "get ab");
  DisposeLineListContents(&history);
}

// A trace file that is not a regular file of ours is left alone, and no
// read of the keys waits on it.
TEST_F(Field, TraceFileOnlyWhenRegularAndOurs) {
  // Known contents behind the link: a trace written through it would change them.
  const std::string target = dir_ / "target";
  ASSERT_TRUE(kvtest::WriteText(target, "T\n"));
  const std::string trace = dir_ / kWgTraceFileName;
  struct {
    const char *what;
    bool (*make)(const std::string &trace, const std::string &target);
  } const cases[] = {
      {"a link", [](const std::string &t, const std::string &to) { return symlink(to.c_str(), t.c_str()) == 0; }},
      {"a FIFO", [](const std::string &t, const std::string &) { return mkfifo(t.c_str(), 0600) == 0; }},
      {"a folder", [](const std::string &t, const std::string &) { return mkdir(t.c_str(), 0700) == 0; }},
      {"another user's file",
       [](const std::string &t, const std::string &) {
         return kvtest::WriteText(t, "") && chown(t.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const auto &c : cases) {
    // This case is last in the table, so the others have already run when root is missing.
    if (std::strcmp(c.what, "another user's file") == 0 && geteuid() != 0) {
      KV_SKIP_OR_FAIL("changing a file's owner needs root");
    }
    ASSERT_TRUE(c.make(trace, target)) << c.what;
    char dst[16];
    screen_.Keys("ab\n");
    WGetsParams p = Params(dst, sizeof(dst));
    // The FIFO has no reader, so an open or write that waited for one would hang the test here.
    EXPECT_EQ(wg_Gets(&p), kWgResultEntered) << c.what;
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(kvtest::ReadText(target), "T\n") << c.what;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the regular target file.
    ASSERT_EQ(lstat(trace.c_str(), &st), 0);
    // Only the other user's file is regular; it was made empty, so size 0 means nothing was added.
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_size, 0) << c.what;
    }
    // The name must be free again, as the next case's symlink, mkfifo or mkdir fails on an
    // existing one.
    if (S_ISDIR(st.st_mode))
      rmdir(trace.c_str());
    else
      unlink(trace.c_str());
  }
}

}  // namespace
