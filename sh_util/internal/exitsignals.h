// Interrupt, terminate and hang-up held back while kavexbatch changes what its
// handler would undo (a claim and its release) or writes a log line, so the
// handler never sees half of either.
#ifndef KAVEX_SH_UTIL_INTERNAL_EXITSIGNALS_H
#define KAVEX_SH_UTIL_INTERNAL_EXITSIGNALS_H

#include <pthread.h>

#include <csignal>

// SIGINT, SIGTERM and SIGHUP: the signals that end kavexbatch through
// SigExit (hang-up only until it detaches; then it is ignored).
inline sigset_t ExitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Blocks ExitSignals() for the calling thread while it lives; one that
// arrives meanwhile is delivered when the guard goes. Guards nest.
class ExitSignalsBlocked {
 public:
  ExitSignalsBlocked() {
    const sigset_t set = ExitSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~ExitSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  ExitSignalsBlocked(const ExitSignalsBlocked &) = delete;
  ExitSignalsBlocked &operator=(const ExitSignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

#endif
