#include "vis/editwin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/program.h"
#include "strn/strn.h"
#include "vis/bmfile.h"
#include "vis/bmtable.h"
#include "vis/cursesutil.h"
#include "vis/editwin_model.h"
#include "vis/hostwin_hooks.h"
#include "vis/internal/holdsignals.h"
#include "vis/wgets.h"

WINDOW *gEditHostWin = nullptr;
Bookmark gEditRsi;

namespace {

constexpr char kSelectMsg[] = "Select an item to edit by typing its corresponding letter.";
constexpr char kTitle[] = "Bookmark Options";

// The name the bookmark had when the window opened. File-scope, like the
// other state of the window: an interrupt may jump out of it.
char gEditOrigName[128];
char gEditLine[256];

int Rows() { return getmaxy(gEditHostWin); }
int Columns() { return getmaxx(gEditHostWin); }

// One key; -1 at the end of the input (an interrupted read is no key).
int ReadKey() {
  for (;;) {
    errno = 0;
    const int c = wgetch(gEditHostWin);
    if (c != ERR) return c;
    if (errno != EINTR) return -1;
  }
}

// text from column x of row y, cut at the window's edge, the rest of the row
// cleared.
void PutRow(int y, int x, const char *text) {
  (void)wmove(gEditHostWin, y, x);
  const int room = Columns() - x;
  if (room <= 0) return;
  waddnstr(gEditHostWin, text, room);
  // A text that reached the edge left the cursor on the next row.
  if (getcury(gEditHostWin) == y) wclrtoeol(gEditHostWin);
}

void DrawItem(int row, char letter, const char *label, const std::string &value, int hilite) {
  (void)wmove(gEditHostWin, row, 2);
  WAttr(gEditHostWin, kWAttrReverse, 1);
  waddch(gEditHostWin, static_cast<unsigned char>(letter));
  WAttr(gEditHostWin, kWAttrReverse, 0);
  if (hilite != 0) WAttr(gEditHostWin, kWAttrReverse, 1);
  PutRow(row, 3, EditRowText(label, value, Columns()).c_str());
  if (hilite != 0) WAttr(gEditHostWin, kWAttrReverse, 0);
}

// The input row: "> " in bold and a line read after it into gEditLine.
// The wg_Gets result.
int ReadInputLine(size_t size, int echoMode, int *changed) {
  const int y = Rows() - 1;
  (void)wmove(gEditHostWin, y, 0);
  WAttr(gEditHostWin, kWAttrBold, 1);
  waddstr(gEditHostWin, "> ");
  WAttr(gEditHostWin, kWAttrBold, 0);
  wclrtoeol(gEditHostWin);
  wrefresh(gEditHostWin);
  curs_set(1);

  gEditLine[0] = '\0';
  const int result =
      wg_GetsLine(gEditHostWin, y, 2, Columns() - 3, gEditLine, std::min(size, sizeof(gEditLine)), echoMode, changed);
  cbreak();

  (void)wmove(gEditHostWin, y, 0);
  wclrtoeol(gEditHostWin);
  wrefresh(gEditHostWin);
  curs_set(0);
  return result;
}

// Field f's edit. 0, or -1 when the input ended.
int EditOne(int f) {
  const EditField &field = kEditFields[f];
  switch (field.kind) {
    case kEditToggle:
      return ToggleXferType();
    case kEditNumber:
      return EditHostWinGetNum(&gEditRsi.port);
    case kEditText:
      break;
  }
  const int rc = EditHostWinGetStr(EditTextField(&gEditRsi, f), field.size, field.canBeEmpty, field.canEcho);
  // A new host has no known address, also when its name was kept.
  if (f == kEditHostField) gEditRsi.lastIP[0] = '\0';
  return rc;
}

// The selection loop. True when left with X, false at the end of the input.
bool SelectAndEdit() {
  for (;;) {
    EditHostWinMsg(kSelectMsg);
    const int c = ReadKey();
    if (c < 0) return false;
    const int item = EditKeyToItem(c);
    if (item == kEditDoneItem) return true;
    if (item < 0) continue;
    EditHostWinDraw(EditFieldBit(item), 1);
    EditHostWinMsg(kEditFields[item].prompt);
    const int rc = EditOne(item);
    EditHostWinDraw(EditFieldBit(item), 0);
    if (rc < 0) return false;
  }
}

}  // namespace

void EditHostWinDraw(int flags, int hilite) {
  for (int f = 0; f < kEditNumFields; ++f) {
    if ((flags & EditFieldBit(f)) == 0) continue;
    const EditField &field = kEditFields[f];
    DrawItem(field.row, field.letter, field.label,
             EditFieldValue(gEditRsi, f, gLib.defaultAnonPassword, Columns()), hilite);
  }
  if ((flags & kEditDoneBit) != 0) DrawItem(kEditDoneRow, 'X', kEditDoneLabel, "", hilite);
  (void)wmove(gEditHostWin, Rows() - 1, 0);
  wrefresh(gEditHostWin);
}

void EditHostWinMsg(const char *msg) {
  PutRow(Rows() - 2, 0, msg);
  (void)wmove(gEditHostWin, Rows() - 1, 0);
  wrefresh(gEditHostWin);
}

int EditHostWinGetStr(char *dst, size_t size, int canBeEmpty, int canEcho) {
  int changed = 0;
  const int rc = ReadInputLine(size, canEcho != 0 ? wg_EchoChars : wg_EchoDots, &changed);
  if (rc == kWgResultNoInput) return -1;
  if (changed != 0 || canBeEmpty == 1) Strncpy(dst, gEditLine, size);
  return 0;
}

int EditHostWinGetNum(unsigned int *dst) {
  int changed = 0;
  if (ReadInputLine(sizeof(gEditLine), wg_EchoChars, &changed) == kWgResultNoInput) return -1;
  (void)PortFromLine(dst, gEditLine);
  return 0;
}

int ToggleXferType() {
  for (;;) {
    const int c = ReadKey();
    if (c < 0) return -1;
    if (c == 'x' || c == '\n' || c == '\r' || c == KEY_ENTER) return 0;
    if (c <= 255 && std::isspace(c) != 0) {
      gEditRsi.xferType = NextXferType(gEditRsi.xferType);
      EditHostWinDraw(EditFieldBit(kEditTypeField), 1);
    }
  }
}

int SaveAndReload() {
  int saved, err, loaded;
  {
    // No signal between the write of the bookmarks file and its rename, nor
    // during the reload.
    const HoldSignals hold;
    const int wasQuiet = gBookmarkQuiet;
    // The file's own messages would land on the screen: they are kept for
    // after the end, and shown on the message row below.
    if (gWinInit != 0) gBookmarkQuiet = 1;
    saved = SaveBookmarkTable();
    err = errno;
    loaded = LoadBookmarkTable();
    gBookmarkQuiet = wasQuiet;
    if (loaded < 0) {
      EndWin();
      std::fputs("Suddenly unable to re-load bookmarks.\n", stderr);
      Exit(1);
    }
  }
  char notice[512];
  const bool noticed = TakeBookmarkNotice(notice, sizeof(notice)) != 0;
  if (saved == 0) {
    if (noticed) HostWinMsg(notice);
    return 0;
  }
  // EWOULDBLOCK: another program's save still holds the file's lock.
  std::string msg = std::string("Could not save bookmarks: ") +
                    (err == EWOULDBLOCK ? "another program is saving them" : std::strerror(err));
  if (noticed) msg += std::string("  ") + notice;
  HostWinMsg(msg.c_str());
  return -1;
}

void ShowBookmarkNotice() {
  char notice[512];
  if (TakeBookmarkNotice(notice, sizeof(notice)) != 0) HostWinMsg(notice);
}

void HostWinEdit() {
  if (gCurHostListItem == nullptr) return;
  gEditHostWin = newwin(LINES, COLS, 0, 0);
  if (gEditHostWin == nullptr) return;
  Strncpy(gEditOrigName, gCurHostListItem->bookmarkName, sizeof(gEditOrigName));
  // Arrow keys arrive as one key, not as an Escape and letters that would
  // open fields.
  keypad(gEditHostWin, TRUE);
  notimeout(gEditHostWin, TRUE);
  cbreak();
  wclear(gEditHostWin);

  WAttr(gEditHostWin, kWAttrBold, 1);
  WAddCenteredStr(gEditHostWin, 0, kTitle);
  WAttr(gEditHostWin, kWAttrBold, 0);
  gEditRsi = *gCurHostListItem;
  EditHostWinDraw(-1, 0);

  const bool done = SelectAndEdit();
  delwin(gEditHostWin);
  gEditHostWin = nullptr;
  if (done) {
    *gCurHostListItem = gEditRsi;
    (void)SaveAndReload();
    BookmarkPtr bmp = SearchBookmarkTable(gEditOrigName);
    // Renamed: the old name is gone, the first bookmark is taken.
    if (bmp == nullptr && gNumBookmarks > 0) bmp = gBookmarkTable;
    gCurHostListItem = bmp;
    gHilitedHost = bmp != nullptr ? static_cast<int>(bmp - gBookmarkTable) : 0;
    gHostListWinStart = std::max(0, gHilitedHost - gHostListPageSize + 1);
  }
  UpdateHostWindows(1);
}
