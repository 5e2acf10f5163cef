// Firewall (FTP proxy) preferences: read at start-up from the system file,
// the user's "firewall" file and the fixed system file, in that order; a
// commented default user file is written when none of them exists.
//
// Conventions:
//  1. Files that cannot be read and values that cannot be used are skipped
//     without a message; a value read later replaces one read earlier.
//  2. Text values are cut to their fields as the files' format has always
//     had it (the other programs of the family read the same files).
//  3. The user file holds the firewall password in clear text (the format
//     is shared); it is created with mode 0600 and never overwritten here.
#ifndef KAVEX_CLIENT_FIREWALL_H
#define KAVEX_CLIENT_FIREWALL_H

#include <cstdio>

extern int gFirewallType;                 // 0 none, 1 to 7 a login sequence
extern char gFirewallHost[64];
extern unsigned int gFirewallPort;        // 0: not set
extern char gFirewallUser[32];
extern char gFirewallPass[32];
extern char gFirewallExceptionList[256];  // hosts and domains that bypass it
extern int gFwDataPortMode;               // set by a "passive" line; -1 none
extern int gDataPortMode;                 // the user's data port mode
extern int gFirewallPrefsLoaded;          // 1 once LoadFirewallPrefs ran
extern int gNumProgramRuns;               // 1 when the default file was just written

// The system-wide files, read before and after the user's own.
inline constexpr char kFirewallSystemPrefsPath[] = "/etc/kavex.firewall";
inline constexpr char kFirewallFixedPrefsPath[] = "/etc/kavex.firewall.fixed";
// The user's file in the program directory.
inline constexpr char kFirewallPrefsFileName[] = "firewall";

// Loads the settings once (again when forceReload is non-zero).
void LoadFirewallPrefs(int forceReload);

// Applies the lines of the open file fp, to its end, to the globals.
void ProcessFirewallPrefFile(FILE *fp);

// Writes the default user file's text to fp; a login name or domain holding
// a line break is left out (the example text kept), never a line of its own.
void WriteDefaultFirewallPrefs(FILE *fp);

// 1 when a session to host hn must go through the firewall, else 0.
int MayUseFirewall(const char *hn, int firewallType, const char *firewallExceptionList);

#endif
