#include "vis/editwin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "client/program.h"
#include "strn/strn.h"
#include "vis/bmtable.h"
#include "vis/cursesutil.h"
#include "vis/editwin_model.h"
#include "vis/hostlist_model.h"
#include "vis/hostwin_hooks.h"
#include "vis/screentext.h"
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
// What a new terminal size draws again besides the fields: the field being
// edited (-1: none), the message, and whether the input row is in use.
int gEditHilite = -1;
const char *gEditMsg = "";
bool gEditInput = false;
// The terminal is too small for the window: it shows only that.
bool gEditTooSmall = false;

int Rows() { return getmaxy(gEditHostWin); }
int Columns() { return getmaxx(gEditHostWin); }

// text as shown from column x of row y, cut at the window's edge, the rest
// of the row cleared.
void PutRow(int y, int x, const std::string &text) { WPutRow(gEditHostWin, y, x, text, false); }

void DrawPromptMark() {
  (void)wmove(gEditHostWin, Rows() - 1, 0);
  WAttr(gEditHostWin, kWAttrBold, 1);
  waddstr(gEditHostWin, "> ");
  WAttr(gEditHostWin, kWAttrBold, 0);
  wclrtoeol(gEditHostWin);
}

// Draws the whole window for the terminal's size: title, fields, the field
// being edited in reverse video, the message and the input row's mark; on a
// terminal too small for it only a line that says so. 0, or -1 when too small.
int LayOut() {
  (void)wresize(gEditHostWin, LINES, COLS);
  // A full repaint: the old screen's rows are gone.
  wclear(gEditHostWin);
  gEditTooSmall = COLS < kEditWinMinColumns || LINES < kEditWinMinLines;
  if (gEditTooSmall) {
    (void)mvwaddstr(gEditHostWin, 0, 0, TooSmallText(kEditWinMinColumns, kEditWinMinLines).c_str());
    wrefresh(gEditHostWin);
    return -1;
  }
  WAttr(gEditHostWin, kWAttrBold, 1);
  WAddCenteredStr(gEditHostWin, 0, kTitle);
  WAttr(gEditHostWin, kWAttrBold, 0);
  EditHostWinDraw(-1, 0);
  if (gEditHilite >= 0) EditHostWinDraw(EditFieldBit(gEditHilite), 1);
  EditHostWinMsg(gEditMsg);
  if (gEditInput) DrawPromptMark();
  return 0;
}

// One key; -1 at the end of the input (an interrupted read is no key). A
// new terminal size lays the window out again; while it is too small no
// key is given.
int ReadKey() {
  for (;;) {
    errno = 0;
    const int c = wgetch(gEditHostWin);
    if (c == ERR) {
      if (errno != EINTR) return -1;
    } else if (c == KEY_RESIZE) {
      (void)LayOut();
    } else if (!gEditTooSmall) {
      return c;
    }
  }
}

// The input line's field after a new size: on the new input row, as wide as
// the new width.
int InputResized(WGetsParams *p) {
  if (LayOut() != 0) return -1;
  wrefresh(gEditHostWin);
  p->sy = Rows() - 1;
  p->fieldLen = Columns() - 3;
  return 0;
}

// Space and the other white-space keys call step and redraw the rows of
// flags in reverse video; "x" or Enter ends. 0, or -1 when the input ended.
template <typename Step>
int ToggleLoop(int flags, Step step) {
  for (;;) {
    const int c = ReadKey();
    if (c < 0) return -1;
    if (c == 'x' || c == '\n' || c == '\r' || c == KEY_ENTER) return 0;
    if (c <= 255 && std::isspace(c) != 0) {
      step();
      EditHostWinDraw(flags, 1);
    }
  }
}

void DrawItem(int row, char letter, const char *label, const std::string &value, int hilite) {
  (void)wmove(gEditHostWin, row, 2);
  WAttr(gEditHostWin, kWAttrReverse, 1);
  waddch(gEditHostWin, static_cast<unsigned char>(letter));
  WAttr(gEditHostWin, kWAttrReverse, 0);
  if (hilite != 0) WAttr(gEditHostWin, kWAttrReverse, 1);
  // A value printed whole is cut at the window's edge before it is shown.
  PutRow(row, 3, EditRowText(label, ShownCut(value, Columns() - 3 - 27), Columns()));
  if (hilite != 0) WAttr(gEditHostWin, kWAttrReverse, 0);
}

// The input row: "> " in bold and a line read after it into gEditLine.
// The wg_Gets result.
int ReadInputLine(size_t size, int echoMode, int *changed) {
  DrawPromptMark();
  wrefresh(gEditHostWin);
  curs_set(1);
  gEditInput = true;

  gEditLine[0] = '\0';
  const int result = wg_GetsLine(gEditHostWin, Rows() - 1, 2, Columns() - 3, gEditLine,
                                 std::min(size, sizeof(gEditLine)), echoMode, changed, InputResized);
  cbreak();
  gEditInput = false;

  if (!gEditTooSmall) {
    (void)wmove(gEditHostWin, Rows() - 1, 0);
    wclrtoeol(gEditHostWin);
    wrefresh(gEditHostWin);
  }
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
    gEditHilite = item;
    EditHostWinDraw(EditFieldBit(item), 1);
    EditHostWinMsg(kEditFields[item].prompt);
    const int rc = EditOne(item);
    gEditHilite = -1;
    EditHostWinDraw(EditFieldBit(item), 0);
    if (rc < 0) return false;
  }
}

}  // namespace

void EditHostWinDraw(int flags, int hilite) {
  if (gEditTooSmall) return;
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
  gEditMsg = msg;
  if (gEditTooSmall) return;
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
  return ToggleLoop(EditFieldBit(kEditTypeField), [] { gEditRsi.xferType = NextXferType(gEditRsi.xferType); });
}

int EditWinToggle(int *val, int bitNum, int min, int max) {
  // A bit that selects no row draws nothing.
  const int flags = bitNum >= 0 && bitNum <= kEditNumFields ? 1 << (bitNum + 1) : 0;
  return ToggleLoop(flags, [=] { *val = NextToggleValue(*val, min, max); });
}

void HostWinEdit() {
  if (gCurHostListItem == nullptr) return;
  // Drawn on fewer lines, the input rows would land on the fields.
  if (COLS < kEditWinMinColumns || LINES < kEditWinMinLines) {
    HostWinMsg(kEditMsgTooFewLines);
    return;
  }
  gEditHostWin = newwin(LINES, COLS, 0, 0);
  if (gEditHostWin == nullptr) return;
  Strncpy(gEditOrigName, gCurHostListItem->bookmarkName, sizeof(gEditOrigName));
  // Arrow keys arrive as one key, not as an Escape and letters that would
  // open fields.
  keypad(gEditHostWin, TRUE);
  notimeout(gEditHostWin, TRUE);
  cbreak();
  gEditRsi = *gCurHostListItem;
  gEditHilite = -1;
  gEditMsg = "";
  gEditInput = false;
  (void)LayOut();

  const bool done = SelectAndEdit();
  delwin(gEditHostWin);
  gEditHostWin = nullptr;
  if (done) {
    *gCurHostListItem = gEditRsi;
    (void)SaveAndReload();
    SelectHostByName(gEditOrigName);
  }
  UpdateHostWindows(1);
}
