/*
 * Implements the host window hooks over one plain curses window, with the window pointer and the
 * recorded messages as file-wide state. Messages are recorded even when there is no window, while
 * drawing is skipped until HostStubOpen has made one.
 */
#include "testutil/vis/hoststub.h"

#include <cstdio>

#include "vis/bmtable.h"
#include "vis/hostwin_hooks.h"

namespace {

WINDOW *gStubWin = nullptr;
std::vector<std::string> gMessages;

void Row(int y, const char *text) {
  (void)wmove(gStubWin, y, 0);
  // Stops one column short of the edge: in 80 columns at most 79 characters are written, so the
  // cursor stays on this row and wclrtoeol clears the rest of it.
  waddnstr(gStubWin, text, getmaxx(gStubWin) - 1);
  wclrtoeol(gStubWin);
}

void Update(int uptAll) {
  if (gStubWin == nullptr) return;
  if (uptAll != 0) {
    char line[256];
    Row(0, "Host list stand-in");
    std::snprintf(line, sizeof(line), "Bookmarks: %d", gNumBookmarks);
    Row(2, line);
    std::snprintf(line, sizeof(line), "Highlighted: %s (index %d, list start %d)",
                  gCurHostListItem != nullptr ? gCurHostListItem->bookmarkName : "(none)", gHilitedHost,
                  gHostListWinStart);
    Row(3, line);
    touchwin(gStubWin);
  }
  wrefresh(gStubWin);
}

void Draw() { Update(1); }

void Msg(const char *msg) {
  gMessages.emplace_back(msg);
  if (gStubWin == nullptr) return;
  Row(getmaxy(gStubWin) - 2, msg);
  wrefresh(gStubWin);
}

constexpr HostWinHooks kStubHooks{Draw, Update, Msg};

}  // namespace

void HostStubInstall() {
  gMessages.clear();
  SetHostWinHooks(&kStubHooks);
}

WINDOW *HostStubOpen() {
  HostStubInstall();
  gStubWin = newwin(LINES, COLS, 0, 0);
  if (gStubWin == nullptr) return nullptr;
  keypad(gStubWin, TRUE);
  notimeout(gStubWin, TRUE);
  Update(1);
  return gStubWin;
}

const std::vector<std::string> &HostStubMessages() { return gMessages; }
