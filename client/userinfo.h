// Who runs the program and where the user's files live: the user globals and
// the user program directory, and names of files inside it.
//
// Conventions:
//  1. Sizes are full buffer sizes; a name that does not fit is refused (an
//     empty result), never cut into another name.
//  2. gOurDirectoryPath is empty when the program runs without a program
//     directory; callers that need one test it themselves.
//  3. The globals are set only by InitUserInfo and InitOurDirectory.
#ifndef KAVEX_CLIENT_USERINFO_H
#define KAVEX_CLIENT_USERINFO_H

#include <sys/types.h>

#include <cstddef>

extern uid_t gUid;                     // effective user id
extern char gUser[32];                 // login name
extern char gHome[256];                // home directory
extern char gShell[256];               // login shell
extern char gOurDirectoryPath[260];    // program directory, absolute; "" for none
extern char gOurInstallationPath[260]; // always ""

// The longest program directory: the longest name the programs build in it
// (a spool entry's path) must still fit their 256-byte paths.
constexpr size_t kMaxOurDirectoryLen = 255 - sizeof("/spool/g-0123456789-abcd-20001231-235959") + 1;

// Fills gUid, gUser, gHome, gShell from the password database (else from
// LOGNAME, HOME, SHELL, with two lines on standard error), then InitOurDirectory.
void InitUserInfo();

// Settles gOurDirectoryPath from KAVEXDIR (made absolute) or gHome/.kavex and
// creates that last component with mode 0700 when nothing of its name exists.
void InitOurDirectory();

// Why there is no program directory (the directory tried and what failed),
// "" while gOurDirectoryPath is set; valid until InitOurDirectory runs again.
const char *OurDirectoryProblem();

// dst = parent + "/" + fname; dst is "" when that does not fit siz. Returns dst.
char *Path(char *dst, size_t siz, const char *parent, const char *fname);

// Path(dst, siz, gOurDirectoryPath, fname). Returns dst.
char *OurDirectoryPath(char *dst, size_t siz, const char *fname);

// Path(dst, siz, gOurInstallationPath, fname). Returns dst.
char *OurInstallationPath(char *dst, size_t siz, const char *fname);

#endif
