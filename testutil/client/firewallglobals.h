// The firewall globals' reset that the tests and the fuzz targets share.
// Header-only: the fuzz targets link no test library.
//
// Conventions:
//  1. The globals are the client program's own (client/firewall.h); the
//     reset puts each one back at the value a fresh program starts with.
#ifndef KAVEX_TESTUTIL_CLIENT_FIREWALLGLOBALS_H
#define KAVEX_TESTUTIL_CLIENT_FIREWALLGLOBALS_H

#include "client/firewall.h"

namespace clienttest {

// Every firewall global back at its starting value.
inline void ResetFirewallGlobals() {
  gFirewallType = 0;
  gFirewallHost[0] = '\0';
  gFirewallPort = 0;
  gFirewallUser[0] = '\0';
  gFirewallPass[0] = '\0';
  gFirewallExceptionList[0] = '\0';
  gFwDataPortMode = -1;
  gDataPortMode = 0;
  gFirewallPrefsLoaded = 0;
  gNumProgramRuns = 0;
}

}  // namespace clienttest

#endif
