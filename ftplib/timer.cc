/*
 * Keeps the statistics of one transfer in the session record and reports them through its progress
 * callback. Starting stamps t0, an update derives elapsed time, rate, percentage and time left
 * from t0 and the byte counters, and stopping forces one last update. Time is read through a
 * single replaceable clock that the whole process shares.
 */
#include "ftplib/timer.h"

#include "ftplib/internal/timer.h"

namespace {

int SystemTimeOfDay(struct timeval *tv) { return gettimeofday(tv, nullptr); }

FTPTimerClock gClock = {SystemTimeOfDay};

void Notify(FTPCIPtr cip, int message) {
  if (cip->progress != nullptr) cip->progress(cip, message);
}

}  // namespace

// A null function brings the system clock back, so passing {} undoes a test's clock.
void FTPSetTimerClock(FTPTimerClock clock) { gClock.now = clock.now != nullptr ? clock.now : SystemTimeOfDay; }

void FTPInitIOTimer(FTPCIPtr cip) {
  cip->kBytesPerSec = -1.0;
  cip->percentCompleted = -1.0;
  cip->sec = -1.0;
  cip->secLeft = -1.0;
  cip->bytesTransferred = 0;
  cip->expectedSize = -1;
  cip->mdtm = static_cast<time_t>(-1);
  cip->rname = nullptr;
  cip->lname = nullptr;
  cip->nextProgressUpdate = 0;
  cip->stalled = 0;
  cip->useProgressMeter = 1;
  gClock.now(&cip->t0);
}

void FTPStartIOTimer(FTPCIPtr cip) {
  gClock.now(&cip->t0);
  Notify(cip, kProgressStart);
}

void FTPUpdateIOTimer(FTPCIPtr cip) {
  timeval now{};
  gClock.now(&now);
  // The gate counts wall-clock seconds, not elapsed ones: updates at 1000.9 and 1001.0 both pass.
  if (now.tv_sec < cip->nextProgressUpdate) return;
  cip->nextProgressUpdate = now.tv_sec + 1;

  long secs = static_cast<long>(now.tv_sec - cip->t0.tv_sec);
  long usecs = static_cast<long>(now.tv_usec - cip->t0.tv_usec);
  // From 1000.5 to 1002.2 the differences are 2 s and -300000 us, which become 1 s and 700000 us.
  if (usecs < 0) {
    --secs;
    usecs += 1000000;
  }
  const double sec = static_cast<double>(secs) + static_cast<double>(usecs) * 0.000001;
  cip->kBytesPerSec = sec > 0.0 ? static_cast<double>(cip->bytesTransferred) / (1024.0 * sec) : -1.0;

  if (cip->expectedSize == -1) {
    cip->percentCompleted = -1.0;
    cip->secLeft = -1.0;
  } else if (cip->expectedSize <= 0) {
    cip->percentCompleted = 100.0;
    cip->secLeft = 0.0;
  } else {
    const double done = static_cast<double>(cip->bytesTransferred + cip->startPoint);
    const double p = done * 100.0 / static_cast<double>(cip->expectedSize);
    if (p >= 100.0) {
      cip->percentCompleted = 100.0;
      cip->secLeft = 0.0;
    } else {
      cip->percentCompleted = p;
      if (p <= 0.0) cip->secLeft = 999.0;
      // Without a rate secLeft keeps what it held: the 999 just set, or the value of an earlier
      // update or reset.
      if (cip->kBytesPerSec > 0.0) {
        const double left =
            (static_cast<double>(cip->expectedSize - cip->bytesTransferred - cip->startPoint) / 1024.0) /
            cip->kBytesPerSec;
        cip->secLeft = left < 0.0 ? 0.0 : left;
      }
    }
  }
  cip->sec = sec;
  if (cip->useProgressMeter != 0) Notify(cip, kProgressUpdate);
}

void FTPStopIOTimer(FTPCIPtr cip) {
  // Opens the gate, so the final figures go out even within the second of the last update.
  cip->nextProgressUpdate = 0;
  FTPUpdateIOTimer(cip);
  Notify(cip, kProgressEnd);
}
