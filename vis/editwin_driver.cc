// Opens the bookmark edit window on one bookmark of the user's bookmarks
// file, with a stand-in for the host list around it; for the tests that
// run it in a terminal. After the window it waits for one key (or the end
// of the input) and ends with status 0.
//
// Usage: editwin_driver <bookmark name>
// Status 2: no such bookmark; 1: no terminal; 7: the table cannot be made.
#include <cstdio>

#include "client/firewall.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/init.h"
#include "strn/strn.h"
#include "vis/bmtable.h"
#include "vis/cursesutil.h"
#include "vis/editwin.h"
#include "vis/hostwin_hooks.h"
#include "vis/prefs.h"
#include "vis/prefsfile.h"
#include "testutil/vis/hoststub.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bookmark name>\n", argv[0]);
    return 2;
  }
  InitUserInfo();
  if (LoadBookmarkTable() < 0) return 7;
  if (FTPInitLibrary(&gLib) < 0 || FTPInitConnectionInfo(&gLib, &gConn, 4096) < 0) return 1;
  // This machine's name is given: nothing is looked up.
  Strncpy(gLib.ourHostName, "driver.lab.example.net", sizeof(gLib.ourHostName));
  gLib.htried = 1;
  InitPrefs();
  LoadFirewallPrefs(0);
  LoadPrefs();

  gCurHostListItem = SearchBookmarkTable(argv[1]);
  if (gCurHostListItem == nullptr) {
    std::fprintf(stderr, "%s: no bookmark named %s\n", argv[0], argv[1]);
    return 2;
  }
  gHilitedHost = static_cast<int>(gCurHostListItem - gBookmarkTable);
  gHostListWinStart = 0;

  if (InitWindows() < 0) {
    std::fprintf(stderr, "%s: the terminal cannot be set up\n", argv[0]);
    return 1;
  }
  gHostListPageSize = LINES - 7;
  cbreak();
  curs_set(0);
  WINDOW *stub = HostStubOpen();
  if (stub == nullptr) Exit(1);

  HostWinEdit();
  (void)wgetch(stub);
  Exit(0);
}
