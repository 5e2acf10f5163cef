// A stand-in for the host list window, for the edit window's driver and
// tests: hooks for vis/hostwin_hooks.h over one plain full-screen window
// that shows the table's count, the highlight and the messages.
//
// Conventions:
//  1. The stand-in replaces the installed hooks (vis/hostwin_hooks.h) as
//     the window's own would; messages are kept until the next install.
#ifndef KAVEX_TESTUTIL_VIS_HOSTSTUB_H
#define KAVEX_TESTUTIL_VIS_HOSTSTUB_H

#include <curses.h>

#include <string>
#include <vector>

// Installs the stand-in's hooks, without a window: messages are only
// recorded. Forgets the messages recorded before.
void HostStubInstall();

// After InitWindows: HostStubInstall, then the stand-in's window, drawn.
// NULL when it cannot be made.
WINDOW *HostStubOpen();

// Every text HostWinMsg was given since HostStubInstall, oldest first.
const std::vector<std::string> &HostStubMessages();

#endif
