// Tests that set the time zone: TZ is put back as it was when the guard goes.
//
// Conventions:
//  1. The zone is process-wide: a test that changes it holds a ZoneGuard.
#ifndef KAVEX_TESTUTIL_ZONE_H
#define KAVEX_TESTUTIL_ZONE_H

#include <cstdlib>
#include <ctime>
#include <string>

namespace kvtest {

// Switches the process to `zone` (a TZ value such as "Europe/Berlin").
inline void UseZone(const char *zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// Remembers TZ at construction and restores it at destruction.
class ZoneGuard {
 public:
  ZoneGuard() {
    const char *tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
  }
  ~ZoneGuard() {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard &) = delete;
  ZoneGuard &operator=(const ZoneGuard &) = delete;

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

}  // namespace kvtest

#endif
