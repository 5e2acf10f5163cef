// Where LoadFirewallPrefs finds the two system-wide files. Tests point these
// at files of their own; nothing else changes them.
#ifndef KAVEX_CLIENT_INTERNAL_FIREWALL_FILES_H
#define KAVEX_CLIENT_INTERNAL_FIREWALL_FILES_H

extern const char *gFirewallSystemPrefsFile;  // kFirewallSystemPrefsPath
extern const char *gFirewallFixedPrefsFile;   // kFirewallFixedPrefsPath

#endif
