// Interrupt and terminate held back (blocked) while an object lives, for
// the writes that must not be cut off half way: a signal that arrives
// meanwhile is delivered when the object goes.
#ifndef KAVEX_VIS_INTERNAL_HOLDSIGNALS_H
#define KAVEX_VIS_INTERNAL_HOLDSIGNALS_H

#include <signal.h>

class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HoldSignals(const HoldSignals &) = delete;
  HoldSignals &operator=(const HoldSignals &) = delete;

 private:
  sigset_t old_;
};

#endif
