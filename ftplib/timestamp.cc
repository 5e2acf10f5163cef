#include "ftplib/timestamp.h"

#include <cstring>

namespace {

struct Field {
  int width;
  int lo;
  int hi;
};

// year, month, day, hour, minute, second; a second of 60 is a leap second.
constexpr Field kFields[6] = {{4, 0, 9999}, {2, 1, 12}, {2, 1, 31},
                              {2, 0, 23},   {2, 0, 59}, {2, 0, 60}};

constexpr bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

time_t UnMDTMDate(const char *text) {
  if (text == nullptr) return -1;
  while (*text == ' ') ++text;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    int n = 0, value = 0;
    while (n < kFields[i].width && *text >= '0' && *text <= '9') {
      value = value * 10 + (*text++ - '0');
      ++n;
    }
    if (n == 0 || value < kFields[i].lo || value > kFields[i].hi) return -1;
    v[i] = value;
  }
  // timegm would carry an impossible date into another one (30 February
  // into 1 or 2 March): refused instead.
  if (v[2] > DaysInMonth(v[0], v[1])) return -1;
  if (v[5] == 60) {
    // Leap seconds are inserted only after 23:59:59. time_t cannot count one;
    // it stays in its own day as 23:59:59 rather than becoming the next day.
    if (v[3] != 23 || v[4] != 59) return -1;
    v[5] = 59;
  }
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  // The stamp is UTC: timegm, not mktime plus a guess at the local offset.
  return timegm(&tm);
}

int GetUTCOffset(int month, int day) {
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  local.tm_year = 94;
  local.tm_mon = month;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  if (mktime(&local) == static_cast<time_t>(-1)) return 0;
  // The zone's own offset: whole hours would be wrong for zones such as
  // Asia/Kolkata (+5:30).
  return static_cast<int>(local.tm_gmtoff);
}
