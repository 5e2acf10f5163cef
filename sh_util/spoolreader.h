// Reading a spool entry into the current-entry fields, in the job runner's
// variant (messages to the batch log) and the queue listing's (silent).
//
// Conventions:
//  1. Only a private file is read: a regular file, not a link, owned by the
//     effective user and not writable by group or others.
//  2. A value is never cut: one longer than its field, one holding a NUL, or
//     one on a line longer than kEntryLineMax characters (and a CR) makes the
//     entry incomplete under its key; the rest of such a line is discarded,
//     never read as a line of its own. So does, for the runner, a port
//     outside 0 to kPortMax: it is never taken modulo 65536.
//  3. The stored password stays in its stored form.
//  4. The fields are file-scope state: one entry at a time.
#ifndef KAVEX_SH_UTIL_SPOOLREADER_H
#define KAVEX_SH_UTIL_SPOOLREADER_H

#include "sh_util/entryformat.h"

extern int gOperation;                // op: 'G' or 'P' once complete
extern char gHost[kHostLen + 1];      // hostname (host-ip when none)
extern char gHostIP[kHostIPLen + 1];  // host-ip
extern unsigned int gPort;            // port; 21 by default (also for "port=0")
extern char gRUser[kUserLen + 1];     // user; "" (the listing: "anonymous")
extern char gRPass[kStoredPassLen + 1];  // pass, stored form
extern int gXtype;                    // xtype; 'I' by default
extern int gRecursive;                // recursive: 0 or 1
extern int gDelete;                   // delete: 0 or 1
extern int gPassive;                  // passive; 2 by default
extern char gRDir[kPathLen + 1];      // remote-dir
extern char gLDir[kPathLen + 1];      // local-dir
extern char gRFile[kPathLen + 1];     // remote-file
extern char gLFile[kPathLen + 1];     // local-file

// ReadItemToRun's result for an entry that is complete.
constexpr int kItemComplete = 1;

// The runner's reader: fills the fields from the entry at path, with op
// defaulting to iType (the queued letter of the claimed entry). Returns
// kItemComplete; 0 for an incomplete or invalid entry (logged: run again, it
// cannot succeed); -1 when it cannot be opened or is not private (logged:
// put it back).
int ReadItemToRun(const char *path, int iType);

// The listing's reader: 0 when the entry at path is complete (an empty user
// becomes "anonymous"), else -1; nothing is logged.
int ReadItemToList(const char *path);

#endif
