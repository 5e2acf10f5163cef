// Where LoadFirewallPrefs finds the two system-wide files: a seam, where tests
// put files of their own.
//
// Conventions:
//  1. A seam is a record; a null member is the system's.
//  2. The paths given stay the caller's; they must outlive their use.
#ifndef KAVEX_CLIENT_INTERNAL_FIREWALL_FILES_H
#define KAVEX_CLIENT_INTERNAL_FIREWALL_FILES_H

// The system-wide files, read before (system, kFirewallSystemPrefsPath) and
// after (fixed, kFirewallFixedPrefsPath) the user's.
struct FirewallPrefsFiles {
  const char *system = nullptr;
  const char *fixed = nullptr;
};

// Makes `files` LoadFirewallPrefs's; FirewallPrefsFiles{} restores the system's.
void SetFirewallPrefsFiles(FirewallPrefsFiles files);

#endif
