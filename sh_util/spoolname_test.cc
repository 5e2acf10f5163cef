#include "sh_util/spoolname.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "testutil/zone.h"

namespace {

constexpr time_t k20240115133045 = 1705325445;  // 2024-01-15 13:30:45 UTC

std::string Pid() {
  char s[16];
  std::snprintf(s, sizeof(s), "%010u", static_cast<unsigned>(getpid()));
  return s;
}

TEST(SpoolName, FieldsOfTheName) {
  kvtest::ZoneGuard zone;
  kvtest::UseZone("KVT-2");  // UTC + 2
  struct Case {
    int flag;
    int serial;
    time_t when;
    std::string want;  // after "/s/"
  };
  const Case cases[] = {
      {'g', 1, k20240115133045, "g-" + Pid() + "-0001-20240115-153045"},
      {'z', 0xabcd, k20240115133045, "z-" + Pid() + "-abcd-20240115-153045"},
      {'p', 65536 + 2, k20240115133045, "p-" + Pid() + "-0002-20240115-153045"},
      {'g', 1, LLONG_MAX, "g-" + Pid() + "-0001-19700101-000000"},  // no local time for it
  };
  for (const Case &c : cases) {
    char sp[256];
    EXPECT_EQ(SpoolName("/s", sp, sizeof(sp), c.flag, c.serial, c.when), 0);
    EXPECT_EQ(sp, "/s/" + c.want);
  }
}

TEST(SpoolName, ZeroAndMinusOneAreNow) {
  for (const time_t when : {time_t{0}, time_t{-1}}) {
    char sp[256];
    const time_t before = time(nullptr);
    ASSERT_EQ(SpoolName("/s", sp, sizeof(sp), 'g', /*serial=*/1, when), 0);
    const time_t after = time(nullptr);
    char a[64], b[64];
    ASSERT_EQ(SpoolName("/s", a, sizeof(a), 'g', /*serial=*/1, before), 0);
    ASSERT_EQ(SpoolName("/s", b, sizeof(b), 'g', /*serial=*/1, after), 0);
    EXPECT_TRUE(std::string(sp) == a || std::string(sp) == b) << sp;
  }
}

TEST(SpoolName, APathThatDoesNotFitIsRefused) {
  char sp[36];  // "/s/" and the 33-character name need 37 bytes
  EXPECT_EQ(SpoolName("/s", sp, sizeof(sp), 'g', /*serial=*/1, k20240115133045), -1);
  EXPECT_STREQ(sp, "");
  char exact[37];
  EXPECT_EQ(SpoolName("/s", exact, sizeof(exact), 'g', /*serial=*/1, k20240115133045), 0);
}

TEST(DecodeName, FiveNonEmptyFieldsGiveTheDueTime) {
  struct Case {
    const char *name;
    int rc, date, time;
  };
  const Case cases[] = {
      {"g-0000012345-0001-20240115-133045", 0, 20240115, 133045},
      {"x-0000012345-ffff-20991231-000001", 0, 20991231, 1},
      {"g--0000012345---0001-20240115-133045-", 0, 20240115, 133045},  // runs of "-" are one
      {"-g-1-2-20240115-7", 0, 20240115, 7},
      {"g-1-2-2024x-1330y", 0, 2024, 1330},  // numbers as atoi reads them
      {"g-0000012345-0001-20240115", -1, 0, 0},
      {"g-0000012345-0001-20240115-133045-extra", -1, 0, 0},
      {"", -1, 0, 0},
      {"batchlog", -1, 0, 0},
      {"g-0000012345-0001-20240115-133045-------------------------------", -1, 0, 0},  // over 63
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int date = -7, tod = -7;
    EXPECT_EQ(DecodeName(c.name, &date, &tod), c.rc);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(tod, c.time);
  }
}

}  // namespace
