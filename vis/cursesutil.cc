#include "vis/cursesutil.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ftplib/util.h"
#include "vis/screentext.h"

int gWinInit = 0;

int InitWindows() {
  gWinInit = 0;
  // The character set only: numbers, messages and sorting stay as they are.
  (void)std::setlocale(LC_CTYPE, "");
  // newterm rather than initscr: a terminal that cannot be set up gives a
  // result here instead of ending the process inside curses.
  SCREEN *screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr || stdscr == nullptr) return -1;
  set_term(screen);
  gWinInit = 1;
  // A hang-up or quit restores the terminal as terminate does.
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) (void)KvSignal(sig, SigTerm);
  nl();
  noecho();
  return 0;
}

void EndWin() {
  if (gWinInit == 0) return;
  gWinInit = 0;
  clearok(stdscr, TRUE);
  move(0, 0);
  clrtobot();
  refresh();
  endwin();
}

void Exit(int exitStatus) {
  EndWin();
  std::exit(exitStatus);
}

void swclrtoeol(WINDOW *w) {
  for (int n = getmaxx(w) - getcurx(w); n > 0; --n) waddch(w, ' ');
}

void WAttr(WINDOW *w, int attr, int on) {
  struct Bit {
    int bit;
    attr_t curses;
  };
  static constexpr Bit kBits[] = {
      {kWAttrReverse, A_REVERSE}, {kWAttrBold, A_BOLD}, {kWAttrUnderline, A_UNDERLINE}};
  for (const Bit &b : kBits) {
    if ((attr & b.bit) == 0) continue;
    if (on != 0)
      wattr_on(w, b.curses, nullptr);
    else
      wattr_off(w, b.curses, nullptr);
  }
}

void WAddCenteredStr(WINDOW *w, int y, const char *str) {
  const long room = static_cast<long>(getmaxx(w)) - static_cast<long>(std::strlen(str));
  // Rounded down also below zero, so a text one column too wide is not moved.
  const long x = room >= 0 ? room / 2 : -((1 - room) / 2);
  if (x >= 0) (void)wmove(w, y, static_cast<int>(x));
  waddstr(w, str);
}

int WAddShown(WINDOW *w, std::string_view text, int columns) {
  int used = 0;
  for (const ShownChar &c : ShownChars(text)) {
    if (used + c.width > columns) break;
    used += c.width;
    if (c.notation) {
      for (size_t i = c.from; i < c.from + c.len; ++i)
        for (const char *p = ByteNotation(static_cast<unsigned char>(text[i])); *p != '\0'; ++p)
          waddch(w, static_cast<unsigned char>(*p));
    } else if (c.wide[0] < 0x80 && c.wide[1] == L'\0') {
      waddch(w, static_cast<chtype>(c.wide[0]));
    } else {
      cchar_t cell;
      if (setcchar(&cell, c.wide, A_NORMAL, 0, nullptr) == OK) wadd_wch(w, &cell);
    }
  }
  return used;
}

void WPutRow(WINDOW *w, int y, int x, std::string_view text, bool inAttrs) {
  const int room = getmaxx(w) - x;
  if (room <= 0 || wmove(w, y, x) == ERR) return;
  const int used = WAddShown(w, text, room);
  // By count, not up to the cursor: after the last cell of the window's last
  // row the cursor stays on that cell.
  if (used >= room) return;
  if (inAttrs)
    for (int n = room - used; n > 0; --n) waddch(w, ' ');
  else
    wclrtoeol(w);
}

void SigTerm(int) { Exit(1); }
