/*
 * Runs the key loop of one input field between curses and the editing model. wg_Gets checks the
 * parameters, sets the window's input modes, loads gModel, then draws and feeds it mapped keys
 * until the outcome is no longer kWgGoOn, and finally copies the line to the caller. gModel and
 * gTrace are shared by the helpers, so calls must not overlap.
 */
#include "vis/wgets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "strn/strn.h"
#include "vis/cursesutil.h"

namespace {

// File-scope, not on the stack: an interrupt handler may jump out of a call.
WgModel gModel(1, 1, wg_EchoChars, -1, nullptr);
// Stays open if a call is left by a jump; the next wg_Gets that passes its checks closes it before
// opening its own.
FILE *gTrace = nullptr;

void CloseTrace() {
  if (gTrace != nullptr) std::fclose(gTrace);
  gTrace = nullptr;
}

// The trace file for appending, or NULL: not followed when a link, no wait
// for a reader when a FIFO, and kept only when a regular file of ours.
FILE *OpenTrace() {
  const int fd = open(kWgTraceFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0600);
  if (fd < 0) return nullptr;
  struct stat st;
  // Checked on the open descriptor, not the path, so the file examined is the one that will be
  // written.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  FILE *fp = fdopen(fd, "a");
  if (fp == nullptr) close(fd);
  return fp;
}

void Trace(const std::string &text) {
  if (gTrace != nullptr) std::fwrite(text.data(), 1, text.size(), gTrace);
}

int MapKey(int c) {
  switch (c) {
    case KEY_ENTER: return kWgKeyEnter;
    case KEY_HOME: return kWgKeyHome;
    case KEY_END: return kWgKeyEnd;
    case KEY_LEFT: return kWgKeyLeft;
    case KEY_RIGHT: return kWgKeyRight;
    case KEY_BACKSPACE: return kWgKeyBackspace;
    case KEY_DC: return kWgKeyDelete;
    case KEY_CANCEL:
    case KEY_CLOSE:
    case KEY_EXIT: return kWgKeyCancel;
    case KEY_EOL: return kWgKeyKillToEnd;
    case KEY_CLEAR: return kWgKeyRepaint;
    case KEY_UP: return kWgKeyUp;
    case KEY_DOWN: return kWgKeyDown;
    // Curses key codes lie above 255, so plain bytes pass unchanged and unlisted codes become
    // kWgKeyOther.
    default: return c >= 0 && c <= 255 ? c : kWgKeyOther;
  }
}

void Draw(const WGetsParams *p) {
  if (wmove(p->w, p->sy, p->sx) == OK) (void)WAddShown(p->w, gModel.Field(), p->fieldLen);
  (void)wmove(p->w, p->sy, p->sx + gModel.CursorColumn());
  wrefresh(p->w);
}

void SetModes(WINDOW *w) {
  cbreak();
  // Reads must block: without this wgetch would return ERR when no key is waiting, and the loop
  // would take that for the end of input.
  nodelay(w, FALSE);
  keypad(w, TRUE);
  notimeout(w, TRUE);
}

// The order matters: p is tested before its fields are read, and the window before its size is
// asked for.
int Check(const WGetsParams *p) {
  if (p == nullptr) return kWgResultNoParams;
  if (p->dstSize <= 1) return kWgResultBadSize;
  if (p->fieldLen <= 0) return kWgResultBadField;
  if (p->w == nullptr) return kWgResultNoWindow;
  if (p->sy < 0 || p->sy >= getmaxy(p->w) || p->sx < 0 || p->sx >= getmaxx(p->w)) return kWgResultBadPlace;
  if (p->dst == nullptr) return kWgResultNoDst;
  return 0;
}

// The caller's new layout: true when the field can be shown in it.
bool Resized(WGetsParams *p) {
  // The procedure changes p in place, so the new window, position and width must pass the same
  // checks again. The modes are then set again because the window may be another one.
  if (p->resize(p) != 0 || Check(p) != 0) return false;
  SetModes(p->w);
  gModel.SetFieldLen(p->fieldLen);
  return true;
}

}  // namespace

int wg_Gets(WGetsParamPtr wgpp) {
  if (const int bad = Check(wgpp); bad != 0) return bad;
  SetModes(wgpp->w);
  (void)wmove(wgpp->w, wgpp->sy, wgpp->sx);
  wrefresh(wgpp->w);

  // Ends dst before the model may read it as the starting text.
  wgpp->dst[wgpp->dstSize - 1] = '\0';
  // A kill character above 0x7f must match the byte wgetch gives for it.
  const char kill = killchar();
  gModel = WgModel(wgpp->dstSize - 1, wgpp->fieldLen, wgpp->echoMode,
                   kill == static_cast<char>(ERR) ? -1 : static_cast<unsigned char>(kill), wgpp->history);
  gModel.Start(wgpp->useCurrentContents != 0 ? wgpp->dst : nullptr);
  CloseTrace();
  if (wgpp->echoMode == wg_EchoChars) gTrace = OpenTrace();
  Trace("<START>\n");

  WgOutcome outcome = kWgGoOn;
  bool shown = true;
  while (outcome == kWgGoOn) {
    if (shown) Draw(wgpp);
    int key;
    do {
      // Cleared first, or an old EINTR would make the end of input look like an interrupted read
      // and the loop would go on.
      errno = 0;
      const int c = wgetch(wgpp->w);
      if (c == ERR) {
        // An interrupted read is no key; any other ERR is the input's end.
        key = errno == EINTR ? kWgKeyNone : kWgKeyEndOfInput;
      } else if (c == KEY_RESIZE && wgpp->resize != nullptr) {
        // On failure the keys that follow are read and dropped until a later resize succeeds. The
        // end of input still gets through, so the loop can finish.
        shown = Resized(wgpp);
        key = kWgKeyNone;
        // Drawn here because kWgKeyNone keeps the inner loop running and the Draw above is not
        // reached.
        if (shown) Draw(wgpp);
      } else {
        // Without a resize procedure KEY_RESIZE comes here too and is mapped to kWgKeyOther.
        Trace(WgTraceLine(c, c == KEY_ENTER));
        key = MapKey(c);
      }
    } while (key == kWgKeyNone || (!shown && key != kWgKeyEndOfInput));
    outcome = gModel.Key(key);
    if (gModel.beeped()) beep();
    if (gModel.repaint()) {
      // Marks the whole physical screen as changed, so the refresh repaints all of it and not just
      // the differences.
      touchwin(curscr);
      wrefresh(curscr);
    }
  }

  nocbreak();
  Strncpy(wgpp->dst, gModel.line().c_str(), wgpp->dstSize);
  wgpp->changed = gModel.changed() ? 1 : 0;
  wgpp->dstLen = static_cast<int>(gModel.line().size());
  gModel.Finish();
  Trace("<DONE>\n");
  CloseTrace();
  return outcome == kWgEntered ? kWgResultEntered : outcome == kWgCtrlD ? kWgResultCtrlD : kWgResultNoInput;
}

int wg_GetsLine(WINDOW *w, int sy, int sx, int fieldLen, char *dst, size_t dstSize, int echoMode, int *changed,
                WgResizeProc resize) {
  // Zeroed, so *changed is 0 when a check fails: with fieldLen 0, wg_Gets returns -4 before it
  // sets changed.
  WGetsParams wgp{};
  wgp.w = w;
  wgp.sy = sy;
  wgp.sx = sx;
  wgp.dst = dst;
  wgp.fieldLen = fieldLen;
  wgp.dstSize = dstSize;
  wgp.useCurrentContents = 0;
  wgp.echoMode = echoMode;
  wgp.history = nullptr;
  wgp.resize = resize;
  const int result = wg_Gets(&wgp);
  if (changed != nullptr) *changed = wgp.changed;
  return result;
}
