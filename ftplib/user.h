// Look-ups of the user running the program, and the password prompt.
//
// Conventions:
//  1. Sizes are full buffer sizes; copies are bounded and terminated.
//  2. A name from the environment or the login record is trusted only when
//     its password entry belongs to the real user id.
//  3. GetPass keeps one process-wide static buffer; not thread-safe.
#ifndef KAVEX_FTPLIB_USER_H
#define KAVEX_FTPLIB_USER_H

#include <pwd.h>

#include <cstddef>

// The password entry of the login name (getlogin(), else LOGNAME, else USER),
// or NULL when there is no name, no entry, or the entry's uid is not getuid().
// Points into getpwnam's static storage.
struct passwd *GetPwByName();

// The user's login name into dst; "UNKNOWN" at worst.
void GetUsrName(char *dst, size_t size);

// The user's home directory into dst; "." at worst.
void GetHomeDir(char *dst, size_t size);

// Prompts on a terminal standard output and reads a line (at most 126
// characters) without echo. Returns a static buffer, valid until the next
// call; empty when standard output is not a terminal or nothing was read.
char *GetPass(const char *prompt);

#endif
