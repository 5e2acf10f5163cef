/*
 * Keeps the user's preferences and turns them into text and back. Each option is a row in
 * gPrefOpts whose setter works in two directions: with a null stream it stores the value given,
 * otherwise it prints the current one and ignores the value. Set finds the row by name and calls
 * the setter, and Show1 uses the same setter to print. Some setters also copy their value into
 * gConn or gLib, so that the library sees the change. InitPrefs has to run before saved values are
 * applied, because it overwrites them with defaults.
 */
#include "vis/prefs.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/encode.h"
#include "client/firewall.h"
#include "client/program.h"
#include "ftplib/session.h"
#include "strn/strn.h"

// These starting values are repeated in InitPrefs, so a changed default has to be changed in both
// places. gPager differs: it is empty until InitPrefs fills it.
int gAutoResume = 0;
int gAutoSaveChangesToExistingBookmarks = 0;
int gConfirmClose = 1;
int gConnTimeout = 20;
int gCtrlTimeout = 135;
int gMaxLogSize = 10240;
char gOneTimeMessagesSeen[256];
char gPager[128];
// Three states: negative asks, 0 is no, positive is yes.
int gSavePasswords = -1;
int gMaySetXtermTitle = 0;
int gSOBufsize = 0;
int gXferTimeout = 3600;
// A count of changes, raised by Set, PostInitPrefs and SetSeenOneTimeMessage. The setters do not
// touch it, so code that calls one directly leaves it as it was.
int gPrefsDirty = 0;

// Rows that are not obsolete must have a setter, since Set calls it without a test. The last row
// is an end mark and is not counted in gNumPrefOpts, so a new row means raising both the array
// size and that number.
const PrefOpt gPrefOpts[32] = {
    {"anonopen", nullptr, kPrefObsolete},
    {"anonpass", SetAnonPass, kPrefObsolete},
    {"anon-password", SetAnonPass, kPrefShown},
    {"auto-resume", SetAutoResume, kPrefShown},
    {"autosave-bookmark-changes", SetAutoSaveChangesToExistingBookmarks, kPrefShown},
    {"blank-lines", nullptr, kPrefObsolete},
    {"confirm-close", SetConfirmClose, kPrefShown},
    {"connect-timeout", SetConnTimeout, kPrefShown},
    {"control-timeout", SetCtrlTimeout, kPrefShown},
    {"logsize", SetLogSize, kPrefShown},
    {"maxbookmarks", nullptr, kPrefObsolete},
    {"one-time-messages-seen", SetOneTimeMessages, kPrefHidden},
    {"pager", SetPager, kPrefShown},
    {"passive", SetPassive, kPrefShown},
    {"progress-meter", SetProgressMeter, kPrefShown},
    {"remote-msgs", nullptr, kPrefObsolete},
    {"restore-lcwd", nullptr, kPrefObsolete},
    {"save-passwords", SetSavePasswords, kPrefShown},
    {"show-trailing-space", nullptr, kPrefObsolete},
    {"show-status-in-xterm-titlebar", SetXtTitle, kPrefShown},
    {"so-bufsize", SetSOBufsize, kPrefShown},
    {"startup-lcwd", nullptr, kPrefObsolete},
    {"startup-msgs", nullptr, kPrefObsolete},
    {"timeout", nullptr, kPrefObsolete},
    {"total-runs", nullptr, kPrefObsolete},
    {"total-xfer-hundredths-of-seconds", nullptr, kPrefObsolete},
    {"total-xfer-kbytes", nullptr, kPrefObsolete},
    {"trace", nullptr, kPrefObsolete},
    {"utime", nullptr, kPrefObsolete},
    {"visual", nullptr, kPrefObsolete},
    {"xfer-timeout", SetXferTimeout, kPrefShown},
    {nullptr, nullptr, 0},
};
const int gNumPrefOpts = 31;

namespace {

constexpr char kDefaultPager[] = "more";

void BoolPref(int *var, const char *val, FILE *fp) {
  if (fp == nullptr)
    *var = StrToBool(val);
  else
    std::fputs(*var != 0 ? "yes" : "no", fp);
}

void NumberPref(int *var, const char *val, FILE *fp) {
  if (fp == nullptr)
    *var = DecimalInt(val);
  else
    std::fprintf(fp, "%d", *var);
}

void TextPref(char *var, size_t size, const char *val, FILE *fp) {
  if (fp == nullptr)
    Strncpy(var, val, size);
  else
    std::fputs(var, fp);
}

// Session time limits are unsigned; the value is taken as it is.
uint32_t Seconds(int v) { return static_cast<uint32_t>(v); }

const char *PassiveWord(int mode) {
  if (mode == kDataPortModePort) return "off";
  if (mode == kDataPortModePasv) return "on";
  return "optional";
}

}  // namespace

void SetAnonPass(int, const char *val, FILE *fp) {
  TextPref(gLib.defaultAnonPassword, sizeof(gLib.defaultAnonPassword), val, fp);
}

void SetAutoResume(int, const char *val, FILE *fp) { BoolPref(&gAutoResume, val, fp); }

void SetAutoSaveChangesToExistingBookmarks(int, const char *val, FILE *fp) {
  BoolPref(&gAutoSaveChangesToExistingBookmarks, val, fp);
}

void SetConfirmClose(int, const char *val, FILE *fp) { BoolPref(&gConfirmClose, val, fp); }

void SetConnTimeout(int, const char *val, FILE *fp) {
  NumberPref(&gConnTimeout, val, fp);
  if (fp == nullptr) gConn.connTimeout = Seconds(gConnTimeout);
}

void SetCtrlTimeout(int, const char *val, FILE *fp) {
  NumberPref(&gCtrlTimeout, val, fp);
  if (fp == nullptr) gConn.ctrlTimeout = Seconds(gCtrlTimeout);
}

void SetLogSize(int, const char *val, FILE *fp) { NumberPref(&gMaxLogSize, val, fp); }

void SetOneTimeMessages(int, const char *val, FILE *fp) {
  TextPref(gOneTimeMessagesSeen, sizeof(gOneTimeMessagesSeen), val, fp);
}

void SetPager(int, const char *val, FILE *fp) { TextPref(gPager, sizeof(gPager), val, fp); }

// A firewall mode of 0 or more overrides the user's choice: it is what gets printed, and a value
// given to set is dropped in favour of it.
void SetPassive(int, const char *val, FILE *fp) {
  if (fp != nullptr) {
    std::fputs(PassiveWord(gFwDataPortMode >= 0 ? gFwDataPortMode : gDataPortMode), fp);
    return;
  }
  if (gFwDataPortMode >= 0) {
    gDataPortMode = gFwDataPortMode;
    return;
  }
  // Words not matched below, "off" among them, leave port mode in place. The three-letter test
  // accepts both "opt" and "optional", so each word PassiveWord prints reads back as the mode it
  // stands for. A leading digit gives the mode by number.
  int mode = kDataPortModePort;
  if (strncasecmp(val, "opt", 3) == 0)
    mode = kDataPortModePasvThenPort;
  else if (strcasecmp(val, "on") == 0)
    mode = kDataPortModePasv;
  else if (std::isdigit(static_cast<unsigned char>(val[0])))
    mode = DecimalInt(val);
  gDataPortMode = mode;
  gConn.dataPortMode = mode;
}

void SetProgressMeter(int, const char *, FILE *) {}

// "ask" is tested first because StrToBool yields only the yes or no states; printing gives back
// the same three words.
void SetSavePasswords(int, const char *val, FILE *fp) {
  if (fp == nullptr) {
    gSavePasswords = strcasecmp(val, "ask") == 0 ? -1 : StrToBool(val);
    return;
  }
  std::fputs(gSavePasswords < 0 ? "ask" : gSavePasswords == 0 ? "no" : "yes", fp);
}

void SetXtTitle(int, const char *val, FILE *fp) { BoolPref(&gMaySetXtermTitle, val, fp); }

void SetSOBufsize(int, const char *val, FILE *fp) {
  NumberPref(&gSOBufsize, val, fp);
  if (fp != nullptr) {
    // The note follows the number already printed, so a size of 0 shows as "0 (use system
    // default)".
    if (gSOBufsize <= 0) std::fputs(" (use system default)", fp);
    return;
  }
  // 0 asks for the system's size; a negative size must not become a huge one.
  const size_t size = gSOBufsize > 0 ? static_cast<size_t>(gSOBufsize) : 0;
  gConn.dataSocketRBufSize = size;
  gConn.dataSocketSBufSize = size;
}

void SetXferTimeout(int, const char *val, FILE *fp) {
  NumberPref(&gXferTimeout, val, fp);
  if (fp == nullptr) gConn.xferTimeout = Seconds(gXferTimeout);
}

// Sets only the globals here and leaves gConn alone; the timeouts and buffer sizes reach the
// session when their setters run. An unset or empty PAGER gives "more".
void InitPrefs() {
  gPager[0] = '\0';
  gOneTimeMessagesSeen[0] = '\0';
  gAutoResume = 0;
  gAutoSaveChangesToExistingBookmarks = 0;
  gConfirmClose = 1;
  gConnTimeout = 20;
  gCtrlTimeout = 135;
  gMaxLogSize = 10240;
  const char *pager = std::getenv("PAGER");
  Strncpy(gPager, pager != nullptr && pager[0] != '\0' ? pager : kDefaultPager, sizeof(gPager));
  gDataPortMode = kDataPortModePasvThenPort;
  gSavePasswords = -1;
  gMaySetXtermTitle = 0;
  gSOBufsize = 0;
  gXferTimeout = 3600;
}

// Meant for after the preferences are loaded: an anonymous password already set is kept, and one
// made here counts as a change. The firewall's mode reaches gConn here, as SetPassive does not
// pass it on.
void PostInitPrefs() {
  if (gLib.defaultAnonPassword[0] == '\0') {
    FTPInitializeAnonPassword(&gLib);
    ++gPrefsDirty;
  }
  if (gFwDataPortMode >= 0) gConn.dataPortMode = gFwDataPortMode;
}

void Show1(int t) {
  const PrefOpt &opt = gPrefOpts[t];
  std::printf("%-30s ", opt.varname);
  // The stream makes the setter print, so the empty value is never read.
  if (opt.proc != nullptr) opt.proc(t, "", stdout);
  std::putchar('\n');
}

void Set(const char *tok1, const char *tok2) {
  if (tok1 == nullptr || strcasecmp(tok1, "all") == 0) {
    for (int t = 0; t < gNumPrefOpts; ++t)
      if (gPrefOpts[t].visible == kPrefShown) Show1(t);
    return;
  }
  int t = 0;
  while (t < gNumPrefOpts && strcasecmp(gPrefOpts[t].varname, tok1) != 0) ++t;
  // Reaching the count means no name matched; this must be tested before the row is used, as the
  // end mark has a null name.
  if (t == gNumPrefOpts) {
    std::printf("Unknown option \"%s\" -- try \"show all\" to list available options.\n", tok1);
    return;
  }
  if (gPrefOpts[t].visible == kPrefObsolete) {
    std::printf("The \"%s\" option is obselete or not implemented.\n", tok1);
    return;
  }
  if (tok2 == nullptr) {
    Show1(t);
    return;
  }
  gPrefOpts[t].proc(t, tok2, nullptr);
  // Counts every accepted setting, even one equal to the old value.
  ++gPrefsDirty;
}

// Works on a copy because strtok_r writes null bytes over the separators. Names must match whole
// and in case: with "a,bc" stored, "bc" is found and "b" is not. A name containing a comma would
// never match.
int HasSeenOneTimeMessage(const char *msg) {
  char list[sizeof(gOneTimeMessagesSeen)];
  Strncpy(list, gOneTimeMessagesSeen, sizeof(list));
  char *save = nullptr;
  for (char *name = strtok_r(list, ",\n", &save); name != nullptr; name = strtok_r(nullptr, ",\n", &save))
    if (std::strcmp(name, msg) == 0) return 1;
  return 0;
}

void SetSeenOneTimeMessage(const char *msg) {
  ++gPrefsDirty;
  // The comma goes in only between names, so the first one stands alone: "a", then "a,b".
  if (gOneTimeMessagesSeen[0] != '\0') Strncat(gOneTimeMessagesSeen, ",", sizeof(gOneTimeMessagesSeen));
  Strncat(gOneTimeMessagesSeen, msg, sizeof(gOneTimeMessagesSeen));
}

// Returns 1 the first time a name is asked about and records it at once, so the caller should show
// the message whenever it gets 1.
int OneTimeMessage(const char *msg) {
  if (HasSeenOneTimeMessage(msg) != 0) return 0;
  SetSeenOneTimeMessage(msg);
  return 1;
}
