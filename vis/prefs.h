// The preferences of the family's client programs: the table of options,
// their variables and defaults, one setter per option, showing and setting
// an option by name, and the one-time messages already shown.
//
// Conventions:
//  1. gPrefOpts lists every option once, in the order of "show all" and of
//     the saved file; obsolete names are recognised and otherwise ignored.
//  2. A setter (PrefProc) parses val into its variables when fp is NULL,
//     else prints the current value, without name or newline, to fp.
//  3. Text values are cut to their variables and numbers are taken without
//     a range check, as the shared file's format has always had it.
//  4. gPrefsDirty only grows: non-zero means SavePrefs (prefsfile.h)
//     rewrites the file.
//  5. Output of Set and Show1 goes to standard output.
#ifndef KAVEX_VIS_PREFS_H
#define KAVEX_VIS_PREFS_H

#include <cstdio>
#include <type_traits>

// PrefOpt::visible values.
constexpr int kPrefShown = 1;      // listed by "show all", saved
constexpr int kPrefHidden = 0;     // saved; shown or set by name only
constexpr int kPrefObsolete = -1;  // ignored, never saved

// A setter: t is the row's index (unused), val the text to parse, fp NULL
// to parse or the stream to print the value to.
typedef void (*PrefProc)(int t, const char *val, FILE *fp);

// One row of the options table.
struct PrefOpt {
  const char *varname;
  PrefProc proc;  // NULL for most obsolete rows
  int visible;
};
static_assert(std::is_standard_layout_v<PrefOpt> && std::is_trivially_copyable_v<PrefOpt>);

// The 31 options, then a row of NULL, NULL, 0.
extern const PrefOpt gPrefOpts[32];
extern const int gNumPrefOpts;  // 31

// The preference variables (InitPrefs sets the defaults shown).
extern int gAutoResume;                          // 0
extern int gAutoSaveChangesToExistingBookmarks;  // 0
extern int gConfirmClose;                        // 1
extern int gConnTimeout;                         // 20 seconds, also gConn.connTimeout
extern int gCtrlTimeout;                         // 135 seconds, also gConn.ctrlTimeout
extern int gMaxLogSize;                          // 10240
extern char gOneTimeMessagesSeen[256];           // names separated by commas
extern char gPager[128];                         // PAGER, else "more"
extern int gSavePasswords;                       // -1 ask, 0 no, 1 yes
extern int gMaySetXtermTitle;                    // 0
extern int gSOBufsize;                           // 0 or less: the system's
extern int gXferTimeout;                         // 3600 seconds, also gConn.xferTimeout
extern int gPrefsDirty;                          // starts at 0

// Sets every preference variable to its default; touches neither gConn nor
// gLib (gDataPortMode becomes 2, optional passive).
void InitPrefs();

// Fills an empty anonymous password of gLib (login@this machine) and counts
// it dirty; a firewall data port mode goes into gConn.
void PostInitPrefs();

// Prints row t's name in 30 columns, a blank, its value and a newline.
void Show1(int t);

// tok1 NULL or "all": Show1 of every shown row. Else the row named tok1 (any
// case): shown when tok2 is NULL, else set to tok2 and counted dirty.
void Set(const char *tok1, const char *tok2);

// 1 when msg (exact text) is in gOneTimeMessagesSeen, else 0.
int HasSeenOneTimeMessage(const char *msg);

// Appends msg to gOneTimeMessagesSeen (the list cut at 255) and counts it dirty.
void SetSeenOneTimeMessage(const char *msg);

// 1 the first time for msg (then recorded as seen): show it now; else 0.
int OneTimeMessage(const char *msg);

// The setters of the table's rows; a boolean word is StrToBool's, printed
// "yes" or "no", a number atoi's, printed "%d".
// anon-password: gLib.defaultAnonPassword, cut to 79 characters.
void SetAnonPass(int t, const char *val, FILE *fp);
// auto-resume: gAutoResume, a boolean word.
void SetAutoResume(int t, const char *val, FILE *fp);
// autosave-bookmark-changes: gAutoSaveChangesToExistingBookmarks, a boolean word.
void SetAutoSaveChangesToExistingBookmarks(int t, const char *val, FILE *fp);
// confirm-close: gConfirmClose, a boolean word.
void SetConfirmClose(int t, const char *val, FILE *fp);
// connect-timeout: gConnTimeout and gConn.connTimeout, a number.
void SetConnTimeout(int t, const char *val, FILE *fp);
// control-timeout: gCtrlTimeout and gConn.ctrlTimeout, a number.
void SetCtrlTimeout(int t, const char *val, FILE *fp);
// logsize: gMaxLogSize, a number.
void SetLogSize(int t, const char *val, FILE *fp);
// one-time-messages-seen: gOneTimeMessagesSeen, cut to 255 characters.
void SetOneTimeMessages(int t, const char *val, FILE *fp);
// pager: gPager, cut to 127 characters.
void SetPager(int t, const char *val, FILE *fp);
// passive: gDataPortMode and gConn.dataPortMode; a firewall data port mode
// (gFwDataPortMode >= 0) wins over val. Else "opt..." 2, "on" 1, a number
// its value, anything else 0; printed "off", "on" or "optional" (others).
void SetPassive(int t, const char *val, FILE *fp);
// progress-meter: no effect; prints nothing.
void SetProgressMeter(int t, const char *val, FILE *fp);
// save-passwords: gSavePasswords, "ask" -1, else a boolean word; printed
// "ask", "no" or "yes".
void SetSavePasswords(int t, const char *val, FILE *fp);
// show-status-in-xterm-titlebar: gMaySetXtermTitle, a boolean word.
void SetXtTitle(int t, const char *val, FILE *fp);
// so-bufsize: gSOBufsize and gConn's data socket buffer sizes (0 for 0 or
// less), a number; printed with " (use system default)" for 0 or less.
void SetSOBufsize(int t, const char *val, FILE *fp);
// xfer-timeout: gXferTimeout and gConn.xferTimeout, a number.
void SetXferTimeout(int t, const char *val, FILE *fp);

#endif
