// What tests change in opening a session: the clock and the sleep of the
// redial loop.
//
// Conventions:
//  1. A seam is a record of function pointers; a null member is the system's.
#ifndef KAVEX_FTPLIB_INTERNAL_SESSION_H
#define KAVEX_FTPLIB_INTERNAL_SESSION_H

#include <ctime>

// The redial loop's clock (time) and sleep (sleep).
struct FTPRedialClock {
  time_t (*now)() = nullptr;
  void (*sleep)(unsigned int seconds) = nullptr;
};

// Makes `clock` the redial loop's; FTPRedialClock{} restores the system's.
void FTPSetRedialClock(FTPRedialClock clock);

#endif
