// Ending a session without QUIT, and the firewall login types.
//
// Conventions:
//  1. A NULL record or one without the library magic is left alone.
#ifndef KAVEX_FTPLIB_SESSION_H
#define KAVEX_FTPLIB_SESSION_H

#include "ftplib/ftp.h"

// firewallType values: one login sequence each.
constexpr int kFirewallNone = 0;
constexpr int kFirewallUserAtHost = 1;
constexpr int kFirewallLoginThenUserAtHost = 2;
constexpr int kFirewallLoginThenSite = 3;
constexpr int kFirewallLoginThenOpen = 4;
constexpr int kFirewallUserAtFwUserAtHost = 5;
constexpr int kFirewallFwUserAtHostThenUser = 6;
constexpr int kFirewallUserAtHostFwUserAcct = 7;

// Drops the session at once: closes the data and control connections (no
// command is sent) and frees the session's allocations.
void FTPShutdownHost(FTPCIPtr cip);

#endif
