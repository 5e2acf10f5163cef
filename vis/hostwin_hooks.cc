#include "vis/hostwin_hooks.h"

BookmarkPtr gCurHostListItem = nullptr;
int gHilitedHost = 0;
int gHostListWinStart = 0;
int gHostListPageSize = 0;

namespace {

HostWinHooks gHooks{};

}  // namespace

void SetHostWinHooks(const HostWinHooks *hooks) { gHooks = hooks != nullptr ? *hooks : HostWinHooks{}; }

void DrawHostList() {
  if (gHooks.drawHostList != nullptr) gHooks.drawHostList();
}

void UpdateHostWindows(int uptAll) {
  if (gHooks.updateHostWindows != nullptr) gHooks.updateHostWindows(uptAll);
}

void HostWinMsg(const char *msg) {
  if (gHooks.hostWinMsg != nullptr) gHooks.hostWinMsg(msg);
}
