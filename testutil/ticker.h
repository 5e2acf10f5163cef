// SIGALRM for tests of waits under signals: a handler installed without
// SA_RESTART (so a blocking call sees EINTR), fired by ITIMER_REAL.
//
// Conventions:
//  1. One AlarmTicker at a time per process; its scope ends the timer and
//     restores the earlier handler.
//  2. The tick callback runs in the handler: async-signal-safe work only (such
//     as setting a session's cancelXfer).
#ifndef KAVEX_TESTUTIL_TICKER_H
#define KAVEX_TESTUTIL_TICKER_H

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>

namespace kvtest {

class AlarmTicker {
 public:
  using Tick = void (*)(int count);  // count: ticks so far, this one included

  // First tick after `first`, then every `interval` (zero: only the one).
  AlarmTicker(std::chrono::milliseconds first, std::chrono::milliseconds interval, Tick onTick = nullptr) {
    count_ = 0;
    tick_ = onTick;
    struct sigaction sa {};
    sa.sa_handler = Handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGALRM, &sa, &old_);
    itimerval it{Timeval(interval), Timeval(first)};
    setitimer(ITIMER_REAL, &it, nullptr);
  }
  ~AlarmTicker() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
    tick_ = nullptr;
  }
  AlarmTicker(const AlarmTicker &) = delete;
  AlarmTicker &operator=(const AlarmTicker &) = delete;

  static int Count() { return count_.load(); }

 private:
  static timeval Timeval(std::chrono::milliseconds ms) {
    return {static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
  }
  static void Handler(int) {
    const int n = ++count_;
    if (Tick t = tick_.load(); t != nullptr) t(n);
  }

  static inline std::atomic<int> count_{0};
  static inline std::atomic<Tick> tick_{nullptr};
  struct sigaction old_ {};
};

// Runs `make` with SIGALRM blocked in this thread, so that the threads it
// starts (which inherit the mask) never take a tick meant for this one.
template <class Make>
auto WithAlarmsBlocked(Make make) {
  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old);
  auto made = make();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return made;
}

}  // namespace kvtest

#endif
