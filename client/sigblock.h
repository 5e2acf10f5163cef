// Holding signals back while a piece of work must not be cut off half way
// (a claim and its release, a log line, the write of a saved file).
//
// Conventions:
//  1. A signal that arrives while it is held is delivered when the guard
//     goes; guards nest (each puts back the mask it found).
//  2. The mask is the calling thread's; the programs start no threads.
#ifndef KAVEX_CLIENT_SIGBLOCK_H
#define KAVEX_CLIENT_SIGBLOCK_H

#include <pthread.h>

#include <csignal>
#include <initializer_list>

// The set of the given signals.
inline sigset_t SignalSet(std::initializer_list<int> sigs) {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : sigs) sigaddset(&set, sig);
  return set;
}

// Blocks `set` while it lives.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t &set) { pthread_sigmask(SIG_BLOCK, &set, &old_); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

#endif
