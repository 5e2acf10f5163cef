#include "ftplib/timestamp.h"
#include "testutil/zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Runs each test under a chosen TZ and puts the old one back.
class ZoneTest : public ::testing::Test {
 protected:
  static void UseZone(const char *zone) { kvtest::UseZone(zone); }
  static long OffsetAt(time_t t) {
    struct tm tm;
    return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
  }
  kvtest::ZoneGuard zone_;  // TZ as it was, back after each test
};

struct Stamp {
  const char *text;
  time_t utc;
};

const Stamp kStamps[] = {
    {"19991002143000", 938874600},
    {"20240115120000", 1705320000},       // central European winter
    {"20240715120000", 1721044800},       // central European summer
    {"20240715120000.123", 1721044800},   // fractions are ignored
    {"2024071512000099", 1721044800},     // so is anything after 14 digits
    {"1999100214300", 938874600},         // a short last field still counts
    {"1999100214305", 938874605},
    {"19700101000000", 0},
    {"20380119031408", 2147483648LL},     // past 32-bit time_t
    {"  19991002143000", 938874600},
};

TEST_F(ZoneTest, StampsAreUtcInEveryZone) {
  struct Zone {
    const char *name;
    time_t probe;  // a moment whose local offset the zone must show
    long offset;
  };
  const Zone zones[] = {
      {"UTC", 1705320000, 0},
      {"Europe/Berlin", 1705320000, 3600},  // winter
      {"Europe/Berlin", 1721044800, 7200},  // summer
      {"Asia/Kolkata", 1721044800, 19800},
  };
  for (const Zone &z : zones) {
    SCOPED_TRACE(z.name);
    UseZone(z.name);
    // Without zone data every zone is UTC and the test would pass for nothing.
    ASSERT_EQ(OffsetAt(z.probe), z.offset);
    for (const Stamp &s : kStamps) EXPECT_EQ(UnMDTMDate(s.text), s.utc) << s.text;
  }
}

TEST(UnMDTMDateTest, MalformedStampsAreUnknown) {
  const std::string good = "19991002143000";
  for (size_t len = 0; len <= 12; ++len)  // every prefix that lacks a field
    EXPECT_EQ(UnMDTMDate(good.substr(0, len).c_str()), -1) << len;
  const char *hostile[] = {
      "abc",
      "YYYYMMDDhhmmss",
      "19991302143000",  // month 13
      "19990002143000",  // month 0
      "19991000143000",  // day 0
      "19991032143000",  // day 32
      "19991002243000",  // hour 24
      "19991002146000",  // minute 60
      "19991002143061",  // second 61
      "-1999100214300",
      "+1999100214300",
      "1999 10 02 14 30 00",
      "1999\xff" "1002143000",
      "\xc3\xa4" "19991002143000",
  };
  for (const char *h : hostile) EXPECT_EQ(UnMDTMDate(h), -1) << h;
  EXPECT_EQ(UnMDTMDate(nullptr), -1);
}

// Each day of the calendar, and only those: timegm alone carries a date that
// does not exist into the next month.
TEST(UnMDTMDateTest, OnlyDatesThatExist) {
  const Stamp rows[] = {
      {"20240229120000", 1709208000},  // 2024 is a leap year
      {"20000229000000", 951782400},   // so is 2000 (divisible by 400)
      {"20230228235959", 1677628799},
      {"20240430235959", 1714521599},
      {"20231231235959", 1704067199},
      {"20161231235960", 1483228799},  // a leap second stays in its day
      {"20230229120000", -1},          // 2023 is not a leap year
      {"19000229120000", -1},          // nor is 1900
      {"20240230120000", -1},
      {"20240231120000", -1},
      {"20241131120000", -1},
      {"20240431120000", -1},
      {"20240631120000", -1},
      {"20240931120000", -1},
      {"20241301120000", -1},  // month 13
      {"20240101240000", -1},  // hour 24
      {"20240101126000", -1},  // minute 60
      {"20240101120060", -1},  // second 60 outside the last minute of a day
      {"20240101235860", -1},
  };
  for (const Stamp &r : rows) EXPECT_EQ(UnMDTMDate(r.text), r.utc) << r.text;
}

TEST_F(ZoneTest, UtcOffsetOfTheLocalZone) {
  UseZone("UTC");
  EXPECT_EQ(GetUTCOffset(0, 15), 0);
  UseZone("Europe/Berlin");
  EXPECT_EQ(GetUTCOffset(0, 15), 3600);
  EXPECT_EQ(GetUTCOffset(6, 15), 7200);
  UseZone("America/New_York");
  EXPECT_EQ(GetUTCOffset(0, 15), -5 * 3600);
  UseZone("Asia/Kolkata");
  EXPECT_EQ(GetUTCOffset(0, 15), 5 * 3600 + 1800);
}

}  // namespace
