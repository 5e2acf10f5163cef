// What tests change in the transfer timer: the clock it reads.
//
// Conventions:
//  1. A seam is a record of function pointers; a null member is the system's.
#ifndef KAVEX_FTPLIB_INTERNAL_TIMER_H
#define KAVEX_FTPLIB_INTERNAL_TIMER_H

#include <sys/time.h>

// The timer's clock (gettimeofday without a time zone).
struct FTPTimerClock {
  int (*now)(struct timeval *tv) = nullptr;
};

// Makes `clock` the timer's; FTPTimerClock{} restores the system's.
void FTPSetTimerClock(FTPTimerClock clock);

#endif
