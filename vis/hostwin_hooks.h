// What the bookmark edit window uses of the host list window: the
// highlighted bookmark and the list's position, the redraw of both of its
// windows, and its message row. The host list window defines them; a
// program without it (a test driver) defines its own.
//
// Conventions:
//  1. Indexes are into gBookmarkTable; gCurHostListItem points into it and
//     is only valid until the table is loaded again.
//  2. Nothing here fails or returns a result; both functions draw only
//     while curses runs.
#ifndef KAVEX_VIS_HOSTWIN_HOOKS_H
#define KAVEX_VIS_HOSTWIN_HOOKS_H

#include "vis/bookmark.h"

extern BookmarkPtr gCurHostListItem;  // the highlighted entry of gBookmarkTable, or NULL
extern int gHilitedHost;              // its index
extern int gHostListWinStart;         // the index on the list's first row
extern int gHostListPageSize;         // the list's rows

// Refreshes the host list's windows; with uptAll, draws them anew first.
void UpdateHostWindows(int uptAll);

// Shows msg on the host list's message row, with a beep.
void HostWinMsg(const char *msg);

#endif
