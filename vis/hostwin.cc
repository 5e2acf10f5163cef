#include "vis/hostwin.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "ftplib/util.h"
#include "strn/strn.h"
#include "vis/bmtable.h"
#include "vis/cursesutil.h"
#include "vis/editwin.h"
#include "vis/hostlist_model.h"
#include "vis/wgets.h"

WINDOW *gHostWin = nullptr;
WINDOW *gHostListWin = nullptr;
int gHostListWinWide = 0;
int gNeedToClearMsg = 0;
sigjmp_buf gHostWinJmp;
HostWinOpenProc gHostWinOpenProc = nullptr;

namespace {

struct HelpRow {
  int row;
  const char *text;
};
constexpr HelpRow kHelpRows[] = {
    {3, "Open selected site:       <enter>"},
    {4, "Edit selected site:       /ed"},
    {5, "Delete selected site:     /del"},
    {6, "Duplicate selected site:  /dup"},
    {7, "Add a new site:           /new"},
    {9, "Up one:                   <u>"},
    {10, "Down one:                 <d>"},
    {11, "Previous page:            <p>"},
    {12, "Next page:                <n>"},
    {14, "Capital letters selects first"},
    {15, "  site starting with the letter."},
    {17, "Exit the bookmark editor: <x>"},
};

// Kept across the jump back from the interrupt handler: file-scope, so no
// register copy of them goes stale.
volatile int gSigIntInstalled = 0;
FTPSigProc volatile gOldSigInt = SIG_DFL;
char gChosen[sizeof(Bookmark::bookmarkName)];
char gCmdLine[256];
// The message on the message row until the next key, drawn again with the
// rest of the window on a new size.
std::string gShownMsg;
// The terminal's size the windows were last laid out for.
int gLaidOutLines = 0, gLaidOutColumns = 0;

int Lines() { return getmaxy(gHostWin); }
int Columns() { return getmaxx(gHostWin); }
int MsgRow() { return Lines() - 2; }
int InputRow() { return Lines() - 1; }

// text from column x of row y of w as shown, cut at the edge, the rest of
// the row blanked in the current attributes.
void PutRow(WINDOW *w, int y, int x, const std::string &text) { WPutRow(w, y, x, text, true); }

void ClearRow(int y) {
  (void)wmove(gHostWin, y, 0);
  wclrtoeol(gHostWin);
}

void DrawHelp() {
  for (const HelpRow &h : kHelpRows) {
    // Rows that would fall on the status, message or input row are left out.
    if (h.row >= Lines() - 3) continue;
    if (wmove(gHostWin, h.row, 2) == OK) waddstr(gHostWin, h.text);
  }
}

// The list's drawing and the layout call each other.
void DrawListWindows();
void UpdateWindows(int uptAll);

// Lays the window out for the terminal's size, as at the start: the title
// and help rows, the list in the layout its width selects with the
// highlight on one of its rows, the status row and the message shown. On a
// terminal too small for it, only a line that says so (and no list). True
// when laid out.
bool LayOut() {
  if (gHostListWin != nullptr) delwin(gHostListWin);
  gHostListWin = nullptr;
  gLaidOutLines = LINES;
  gLaidOutColumns = COLS;
  (void)wresize(gHostWin, LINES, COLS);
  wclear(gHostWin);
  if (COLS < kHostWinMinColumns || LINES < kHostWinMinLines) {
    // Written on as many rows as it needs.
    (void)mvwaddstr(gHostWin, 0, 0, TooSmallText(kHostWinMinColumns, kHostWinMinLines).c_str());
    wrefresh(gHostWin);
    return false;
  }
  WAttr(gHostWin, kWAttrBold, 1);
  WAddCenteredStr(gHostWin, 0, "Kavex Bookmark Editor");
  WAttr(gHostWin, kWAttrBold, 0);
  DrawHelp();
  const HostListLayout layout = HostListLayoutOf(COLS);
  gHostListWin = derwin(gHostWin, LINES - 7, layout.width, 3, layout.column);
  if (gHostListWin == nullptr) return false;
  gHostListWinWide = layout.wide != 0 ? layout.width : 0;
  SetHostListPageSize(getmaxy(gHostListWin));
  if (gNeedToClearMsg != 0) PutRow(gHostWin, MsgRow(), 0, gShownMsg);
  DrawListWindows();
  return true;
}

// The command line's field after a new size: the window laid out again,
// "/" and the field on the new input row.
int CommandLineResized(WGetsParams *p) {
  if (!LayOut()) return -1;
  (void)wmove(gHostWin, InputRow(), 0);
  waddch(gHostWin, '/');
  wclrtoeol(gHostWin);
  p->w = gHostWin;
  p->sy = InputRow();
  p->sx = 1;
  p->fieldLen = Columns() - 1;
  return 0;
}

// Deletes the windows, takes the list's drawing away and puts the interrupt
// handler back.
void CloseWindows() {
  if (gEditHostWin != nullptr) {
    delwin(gEditHostWin);
    gEditHostWin = nullptr;
  }
  if (gHostListWin != nullptr) delwin(gHostListWin);
  if (gHostWin != nullptr) delwin(gHostWin);
  gHostListWin = gHostWin = nullptr;
  SetHostWinHooks(nullptr);
  if (gSigIntInstalled != 0) (void)KvSignal(SIGINT, gOldSigInt);
  gSigIntInstalled = 0;
}

void DrawListWindows() {
  if (gHostWin == nullptr || gHostListWin == nullptr) return;
  const HostListLayout layout = HostListLayoutOf(Columns());
  (void)wmove(gHostWin, 2, layout.column);
  WAttr(gHostWin, kWAttrUnderline, 1);
  waddstr(gHostWin, "Number of bookmarks");
  WAttr(gHostWin, kWAttrUnderline, 0);
  char count[32];
  std::snprintf(count, sizeof(count), ": %3d", gNumBookmarks);
  waddstr(gHostWin, count);
  wclrtoeol(gHostWin);

  const int rows = getmaxy(gHostListWin);
  for (int r = 0; r < rows; ++r) {
    const int i = gHostListWinStart + r;
    if (i >= 0 && i < gNumBookmarks) {
      const bool hilite = gCurHostListItem != nullptr && i == gHilitedHost;
      if (hilite) WAttr(gHostListWin, kWAttrReverse, 1);
      PutRow(gHostListWin, r, 0, HostListRowText(gBookmarkTable[i], layout));
      if (hilite) WAttr(gHostListWin, kWAttrReverse, 0);
    } else {
      PutRow(gHostListWin, r, 0, "~");
    }
  }

  // Blanked to the edge: old text goes.
  PutRow(gHostWin, Lines() - 3, 2, HostStatusText(gCurHostListItem, Columns()));
  (void)wmove(gHostWin, InputRow(), 0);
  UpdateWindows(0);
}

void UpdateWindows(int uptAll) {
  if (gHostWin == nullptr) return;
  // The terminal changed size while another window had the keys.
  if (uptAll != 0 && (LINES != gLaidOutLines || COLS != gLaidOutColumns)) (void)LayOut();
  if (gHostListWin == nullptr) return;
  if (uptAll != 0) {
    DrawListWindows();
    touchwin(gHostListWin);
    touchwin(gHostWin);
  }
  wnoutrefresh(gHostListWin);
  wnoutrefresh(gHostWin);
  doupdate();
}

void ShowMessage(const char *msg) {
  if (gHostWin == nullptr) return;
  gShownMsg = msg;
  gNeedToClearMsg = 1;
  if (gHostListWin == nullptr) return;  // too small: shown when laid out again
  PutRow(gHostWin, MsgRow(), 0, msg);
  (void)wmove(gHostWin, InputRow(), 0);
  wrefresh(gHostWin);
  beep();
}

// What the model and the edit window draw the list with while it runs.
constexpr HostWinHooks kHostWinHooks{DrawListWindows, UpdateWindows, ShowMessage};

void RunCommand() {
  if (HostWinGetStr(gCmdLine, sizeof(gCmdLine)) < 0) return;
  if (HostListCommand(gCmdLine) == kHostCmdEdit) HostWinEdit();
}

// The key loop. True when a bookmark was chosen (its name in gChosen).
bool KeyLoop() {
  for (;;) {
    const int c = HostWinGetKey();
    if (c < 0) return false;
    if (c == KEY_RESIZE) {
      (void)LayOut();
      continue;
    }
    // Too small: no key acts on what cannot be seen.
    if (gHostListWin == nullptr) continue;
    if (gNeedToClearMsg != 0) {
      ClearRow(MsgRow());
      wrefresh(gHostWin);
      gNeedToClearMsg = 0;
    }
    switch (HostListKey(HostKeyOf(c))) {
      case kHostGoOn:
        break;
      case kHostOpen:
        Strncpy(gChosen, gCurHostListItem->bookmarkName, sizeof(gChosen));
        return true;
      case kHostQuit:
        return false;
      case kHostReadCommand:
        // The end of the input on the command line or in the edit window
        // shows at the next key.
        RunCommand();
        break;
    }
  }
}

}  // namespace

void SigIntHostWin(int) {
  alarm(0);
  siglongjmp(gHostWinJmp, 1);
}

int HostWindow() {
  if (gWinInit == 0) return 0;
  gHostWin = gHostListWin = nullptr;
  gSigIntInstalled = 0;
  if (COLS < kHostWinMinColumns || LINES < kHostWinMinLines) return -1;
  gHostWin = newwin(LINES, COLS, 0, 0);
  if (gHostWin == nullptr) return -1;
  curs_set(0);
  cbreak();
  clearok(gHostWin, TRUE);
  wclear(gHostWin);
  keypad(gHostWin, TRUE);
  notimeout(gHostWin, TRUE);

  // The mask is saved, so the jump leaves no signal blocked.
  if (sigsetjmp(gHostWinJmp, 1) != 0) {
    (void)KvSignal(SIGINT, SIG_IGN);
    CloseWindows();
    return 0;
  }
  const FTPSigProc old = KvSignal(SIGINT, SigIntHostWin);
  if (old != SIG_ERR) {
    gOldSigInt = old;
    gSigIntInstalled = 1;
  }

  SetHostWinHooks(&kHostWinHooks);
  gHostListWinStart = 0;
  SelectHostIndex(0);
  if (!LayOut()) {
    CloseWindows();
    return -1;
  }
  (void)wmove(gHostWin, InputRow(), 0);
  UpdateWindows(1);
  // A file set aside at start-up is told here, with the list it left.
  ShowBookmarkNotice();

  const bool chosen = KeyLoop();
  CloseWindows();
  if (chosen && gHostWinOpenProc != nullptr) gHostWinOpenProc(gChosen);
  return 0;
}

int HostWinGetKey() {
  for (;;) {
    (void)wmove(gHostWin, InputRow(), 0);
    errno = 0;
    const int c = wgetch(gHostWin);
    if (c != ERR) return c;
    if (errno != EINTR) return -1;
  }
}

int HostWinGetStr(char *str, size_t size) {
  const int y = InputRow();
  (void)wmove(gHostWin, y, 0);
  waddch(gHostWin, '/');
  wclrtoeol(gHostWin);
  wrefresh(gHostWin);
  curs_set(1);

  str[0] = '\0';
  // A line ended with ^D counts like an empty one.
  const int rc = wg_GetsLine(gHostWin, y, 1, Columns() - 1, str, size, wg_EchoChars, nullptr, CommandLineResized);

  cbreak();
  if (gHostListWin != nullptr) {
    ClearRow(InputRow());
    wrefresh(gHostWin);
  }
  curs_set(0);
  return rc == kWgResultNoInput ? -1 : 0;
}

int HostKeyOf(int c) {
  switch (c) {
    case KEY_UP: return kHostKeyUp;
    case KEY_DOWN: return kHostKeyDown;
    case KEY_LEFT: return kHostKeyLeft;
    case KEY_RIGHT: return kHostKeyRight;
    case KEY_PPAGE: return kHostKeyPrevPage;
    case KEY_NPAGE: return kHostKeyNextPage;
    case KEY_ENTER: return kHostKeyEnter;
    case KEY_END: return kHostKeyEnd;
    case KEY_RESIZE: return kHostKeyResize;
    default: return c >= 0 && c <= 255 ? c : kHostKeyOther;
  }
}
