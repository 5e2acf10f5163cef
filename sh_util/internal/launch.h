// Starting kavexbatch from a client and waiting for its first process;
// shared by the queue listing and the hand-over.
#ifndef KAVEX_SH_UTIL_INTERNAL_LAUNCH_H
#define KAVEX_SH_UTIL_INTERNAL_LAUNCH_H

#include <sys/types.h>

// Forks and runs kavexbatch from the search path with argv (NULL-ended,
// argv[0] the program's name); closeFd (>= 0) is closed in the child first.
// A program that cannot be run ends the child with status 1 after "Could not
// run %s.  Is it in your $PATH?" and perror. The child's pid, or -1 after
// perror("fork").
pid_t StartBatchProgram(const char *const *argv, int closeFd);

// Waits for pid (through signals) and reports on standard error, in one
// line naming `what`, a status other than 0 or an end by a signal.
void WaitForBatchProgram(pid_t pid, const char *what);

#endif
