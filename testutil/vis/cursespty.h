// A curses screen of a test's own, for the screens' tests without tmux: its
// output goes to a pseudo-terminal of a given size (read and thrown away by
// a thread, so curses never blocks), its input comes from a pipe that the
// test writes keys into and may close (the end of the input). What curses
// drew is read back from its windows.
//
// Conventions:
//  1. One CursesScreen at a time: curses has one current screen.
//  2. The screen is ended, and its pseudo-terminal closed, when it goes.
#ifndef KAVEX_TESTUTIL_VIS_CURSESPTY_H
#define KAVEX_TESTUTIL_VIS_CURSESPTY_H

#include <curses.h>

#include <string>
#include <thread>

namespace vistest {

class CursesScreen {
 public:
  // Curses on a terminal of type term; ok() tells whether it started.
  CursesScreen(int lines, int columns, const char *term = "xterm");
  ~CursesScreen();
  CursesScreen(const CursesScreen &) = delete;
  CursesScreen &operator=(const CursesScreen &) = delete;

  bool ok() const { return screen_ != nullptr; }
  // Queues bytes as typed keys (escape sequences whole).
  void Keys(const std::string &bytes);
  // Ends the input: reads then find nothing more.
  void CloseInput();

 private:
  int master_ = -1;
  FILE *out_ = nullptr;
  FILE *in_ = nullptr;
  int keysFd_ = -1;
  SCREEN *screen_ = nullptr;
  std::thread drain_;
};

// The characters of row y of w, from column x, n of them (to the right
// edge when n is negative).
std::string RowText(WINDOW *w, int y, int x = 0, int n = -1);

// The attributes of the cell at (y, x) of w.
attr_t CellAttrs(WINDOW *w, int y, int x);

}  // namespace vistest

#endif
