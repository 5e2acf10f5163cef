/*
 * Runs the bookmark editor from start-up to exit. MarksMain loads the bookmark table, sets up the
 * FTP library and preferences, then hands control to HostWindow. The window calls back through
 * gHostWinOpenProc into OpenSelected, which uses gStandAlone and gBookmarkSelectionFile to choose
 * between replacing the process and writing a file. Both globals must therefore be settled before
 * the window opens.
 */
#include "vis/marksmain.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/firewall.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/errors.h"
#include "ftplib/init.h"
#include "vis/bmfile.h"
#include "vis/bmtable.h"
#include "vis/cursesutil.h"
#include "vis/hostlist_model.h"
#include "vis/hostwin.h"
#include "vis/internal/holdsignals.h"
#include "vis/prefs.h"
#include "vis/prefsfile.h"

int gStandAlone = 1;
const char *gBookmarkSelectionFile = nullptr;

namespace {

constexpr char kProgram[] = "kavexmarks";

// The error number comes in by value, so whatever EndWin does to errno cannot change the reported
// reason.
[[noreturn]] void Fail(const std::string &what, int err) {
  EndWin();
  std::fprintf(stderr, "%s: %s: %s.\n", kProgram, what.c_str(), std::strerror(err));
  Exit(1);
}

// The window's way out with a chosen bookmark.
void OpenSelected(const char *bookmarkName) {
  if (gStandAlone != 0) {
    LaunchKavex(bookmarkName);
    Fail(std::string("cannot start ") + kMainClientPath, errno);
  }
  if (gBookmarkSelectionFile == nullptr) return;
  if (WriteSelectedBMToFile(bookmarkName) < 0)
    Fail(std::string("cannot write the selection file ") + gBookmarkSelectionFile, errno);
}

// One write may take only part of the text: if 4 of 10 bytes go out, the next call starts at
// offset 4 with 6 left. An interrupted call is repeated, and empty text succeeds without a write.
int WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void LaunchKavex(const char *bookmarkName) {
  EndWin();
  // A successful execv runs no atexit handlers, so the messages have to be written here or they
  // would be lost.
  FlushBookmarkMessages();
  char arg0[] = "kavex";
  char *const args[] = {arg0, const_cast<char *>(bookmarkName), nullptr};
  // The client starts with no signal held back, whatever the editor was
  // started with.
  sigset_t none;
  sigemptyset(&none);
  sigset_t old;
  sigprocmask(SIG_SETMASK, &none, &old);
  execv(kMainClientPath, args);
  const int err = errno;
  // Only a failed execv gets here; the caller gets back its own signal mask, and the errno of
  // execv rather than of later calls.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = err;
}

int WriteSelectedBMToFile(const char *bookmarkName) {
  if (gBookmarkSelectionFile == nullptr) return 0;
  const HoldSignals hold;
  const int fd = open(gBookmarkSelectionFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const int rc = WriteAll(fd, std::string(bookmarkName) + "\n");
  const int err = errno;
  // A failed close counts as a failed write. When both fail, the earlier write error is the one
  // reported.
  if (close(fd) != 0 || rc != 0) {
    if (rc != 0) errno = err;
    return -1;
  }
  return 0;
}

void MarksMain(int argc, char **argv) {
  gBookmarkSelectionFile = nullptr;
  gStandAlone = 1;
  // What the bookmarks file's messages say (a file set aside) is shown on
  // the message row while the editor runs, and written once it has ended
  // (every way out passes through exit).
  gBookmarkQuiet = 1;
  // Registered before the table is loaded, so that the exit with status 7 just below also runs it.
  std::atexit(FlushBookmarkMessages);
  InitUserInfo();
  if (LoadBookmarkTable() < 0) std::exit(7);
  if (argc > 1) {
    // "/tmp/sel" sets both globals, while "sel" only clears gStandAlone, and OpenSelected then
    // returns without doing anything.
    gStandAlone = 0;
    if (argv[1][0] == '/') gBookmarkSelectionFile = argv[1];
    if (gNumBookmarks <= 0) std::exit(7);
  }
  if (const int e = FTPInitLibrary(&gLib); e < 0) {
    std::fprintf(stderr, "kavex: init library error %d (%s).\n", e, FTPStrError(e));
    std::exit(1);
  }
  if (const int e = FTPInitConnectionInfo(&gLib, &gConn, 4096); e < 0) {
    std::fprintf(stderr, "kavex: init connection info error %d (%s).\n", e, FTPStrError(e));
    std::exit(1);
  }
  InitPrefs();
  LoadFirewallPrefs(0);
  LoadPrefs();

  if (InitWindows() < 0) {
    const char *term = std::getenv("TERM");
    if (term == nullptr || term[0] == '\0')
      std::fprintf(stderr, "%s: cannot set up the terminal: TERM is not set.\n", kProgram);
    else
      std::fprintf(stderr, "%s: cannot set up the terminal \"%s\".\n", kProgram, term);
    std::exit(1);
  }
  gHostWinOpenProc = OpenSelected;
  // Copied before HostWindow and EndWin run, so the message below gives the size the window was
  // tried with.
  const int columns = COLS, lines = LINES;
  if (HostWindow() < 0) {
    EndWin();
    if (columns < kHostWinMinColumns || lines < kHostWinMinLines)
      std::fprintf(stderr, "%s: the terminal (%d columns, %d lines) is too small: at least %d columns and %d lines.\n",
                   kProgram, columns, lines, kHostWinMinColumns, kHostWinMinLines);
    else
      std::fprintf(stderr, "%s: cannot make the windows.\n", kProgram);
    Exit(1);
  }
  Exit(0);
}
