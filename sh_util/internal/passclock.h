// The clock and the sleep of the pass loop, and the pieces of it that tests
// check on their own: the pause rule and the signal handler's log line.
//
// Conventions:
//  1. A seam is a record of function pointers; a null member is the system's.
#ifndef KAVEX_SH_UTIL_INTERNAL_PASSCLOCK_H
#define KAVEX_SH_UTIL_INTERNAL_PASSCLOCK_H

#include <cstddef>
#include <ctime>

// The clock that decides which entries are due, and the sleep of the pauses
// and of the one-second waits before an exit: a seam for tests. A null member
// is the system's (time, sleep).
struct BatchClock {
  time_t (*now)() = nullptr;
  void (*sleep)(unsigned int seconds) = nullptr;
};

// Makes `clock` the pass loop's; BatchClock{} restores the system's.
void SetBatchClock(BatchClock clock);

// The current time and a sleep, through the clock above.
time_t BatchNow();
void BatchSleep(unsigned int seconds);

// Pauses are held to this many seconds: a longer one starts again at kRestartPause.
constexpr unsigned int kMaxPauseBeforeRestart = 900;
constexpr unsigned int kFirstPause = 3;
constexpr unsigned int kRestartPause = 60;

// The pause after `sleepval`: kFirstPause for 0, kRestartPause above
// kMaxPauseBeforeRestart, else sleepval times 1.2 + 0.1 * (r mod 15)
// (r >= 0) in double precision, truncated to whole seconds.
unsigned int NextPause(unsigned int sleepval, int r);

// The batch log line of SigExit, stamp and all, for local time = now plus
// gmtoff seconds, made without the C library's time zone code (which holds a
// lock the interrupted flow may own). Returns its length; 0 when it does not
// fit size.
size_t SignalLogLine(char *buf, size_t size, int sigNum, unsigned int pid, time_t now, long gmtoff);

#endif
