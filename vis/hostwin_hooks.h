// The host list as the rest of the editor reaches it: the highlighted
// bookmark and the list's position, and what shows the list (its drawing,
// the refresh of its windows, its message row). The host list window
// installs its drawing while it runs; a program without it (the edit
// window's test driver) installs a stand-in's, and a model test a recorder.
//
// Conventions:
//  1. Indexes are into gBookmarkTable; gCurHostListItem points into it and
//     is only valid until the table is loaded again.
//  2. The hooks are plain function pointers, copied when installed. With
//     none installed, or a NULL member, the call does nothing.
//  3. Nothing here fails or returns a result.
#ifndef KAVEX_VIS_HOSTWIN_HOOKS_H
#define KAVEX_VIS_HOSTWIN_HOOKS_H

#include "vis/bookmark.h"

extern BookmarkPtr gCurHostListItem;  // the highlighted entry of gBookmarkTable, or NULL
extern int gHilitedHost;              // its index
extern int gHostListWinStart;         // the index on the list's first row
extern int gHostListPageSize;         // the list's rows

// What shows the host list.
struct HostWinHooks {
  void (*drawHostList)();                 // the count, the list and the status row, refreshed
  void (*updateHostWindows)(int uptAll);  // refreshes; with uptAll, draws everything anew first
  void (*hostWinMsg)(const char *msg);    // msg on the message row, with a beep
};

// Installs a copy of *hooks in place of the ones before; NULL: none.
void SetHostWinHooks(const HostWinHooks *hooks);

// Draws the count, the list and the status row (the installed drawHostList).
void DrawHostList();

// Refreshes the host list's windows; with uptAll, draws them anew first.
void UpdateHostWindows(int uptAll);

// Shows msg on the host list's message row, with a beep.
void HostWinMsg(const char *msg);

#endif
