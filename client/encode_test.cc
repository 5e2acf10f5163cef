/*
 * Checks the codecs, the stored-password form and the two text readers against tables of inputs
 * and results. The base64 tests go through Encode and Decode, which add checks of their own: that
 * the NUL is written, and that nothing outside the destination changes. Expected values include
 * the refusals, where the destination must come back cleared. The tests share no state, so their
 * order does not matter.
 */
#include "client/encode.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

namespace {

std::string Encode(const std::string &in) {
  // The '#' filling makes the check of the last byte meaningful: a NUL there can only have come
  // from ToBase64.
  std::string out(Base64Len(in.size()) + 1, '#');
  ToBase64(out.data(), in.data(), in.size(), 1);
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

// Decodes into a buffer of dsize bytes between two guard zones; the guards
// must be untouched whatever the result.
struct Decoded {
  int result;
  // May hold NULs, and '#' where FromBase64 wrote nothing.
  std::string bytes;  // the dsize bytes of the destination
};
// dsize may be at most 80, the buffer less its front guard; the largest used here, 64, leaves 16
// bytes of guard behind.
Decoded Decode(const std::string &in, size_t dsize, int terminate) {
  std::array<char, 96> buf;
  buf.fill('#');
  constexpr size_t kGuard = 16;
  int r = FromBase64(buf.data() + kGuard, dsize, in.data(), in.size(), terminate);
  for (size_t i = 0; i < kGuard; ++i) EXPECT_EQ(buf[i], '#') << "written before dst";
  for (size_t i = kGuard + dsize; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past dst";
  return {r, std::string(buf.data() + kGuard, dsize)};
}

TEST(Base64, EncodesEachLastGroupLengthWithZeroFillNeverEquals) {
  struct Case {
    const char *in, *out;
  };
  for (const Case &c : {Case{"", ""}, Case{"a", "YQAA"}, Case{"ab", "YWIA"}, Case{"abc", "YWJj"},
                        Case{"abcd", "YWJjZAAA"}, Case{"abcde", "YWJjZGUA"}})
    EXPECT_EQ(Encode(c.in), c.out) << c.in;
  // Every byte value, and the high bits of each position.
  EXPECT_EQ(Encode(std::string("\xff\xfe\xfd", 3)), "//79");
  // The explicit length is needed because a plain literal would end at its first NUL.
  EXPECT_EQ(Encode(std::string("\0\0\0", 3)), "AAAA");
}

TEST(Base64, RoundTripGivesThePasswordAndAtMostTwoFillNuls) {
  std::string pw;
  for (int len = 0; len <= 40; ++len) {
    const std::string enc = Encode(pw);
    ASSERT_EQ(enc.size() % 4, 0u);
    const Decoded d = Decode(enc, 64, 1);
    // Decoding cannot tell fill from data, so one byte encoded as four characters comes back as
    // three, the upper limit of len + 2.
    ASSERT_GE(d.result, len);
    EXPECT_LE(d.result, len + 2);
    // Built from a C string, so it stops at the first NUL and drops the fill.
    EXPECT_EQ(std::string(d.bytes.data()), pw);
    // The value lies between 1 and 255; a NUL inside pw would cut the comparison above short.
    pw += static_cast<char>(1 + (len * 37) % 255);  // every non-NUL byte shows up
  }
}

TEST(Base64, DecodesShortLastGroupsAsStandardBase64Does) {
  struct Case {
    const char *in;
    int result;
    const char *text;
  };
  for (const Case &c : {Case{"YWI", 2, "ab"}, Case{"YW", 1, "a"}, Case{"Y", 0, ""}, Case{"", 0, ""},
                        Case{"YWJjZA", 4, "abcd"}, Case{"YWJjZ", 3, "abc"}}) {
    const Decoded d = Decode(c.in, 8, 1);
    EXPECT_EQ(d.result, c.result) << c.in;
    EXPECT_STREQ(d.bytes.c_str(), c.text) << c.in;
  }
  // "=" is a value (64) like any other, and no character is rejected.
  EXPECT_EQ(Decode("YQ==", 8, 1).result, 3);
  // Each "!" reads as 127, and the group still yields three bytes, all 0xff.
  EXPECT_EQ(Decode("!!!!", 8, 1).result, 3);
}

TEST(Base64, NeverWritesPastTheDestination) {
  // "ab" comes back with one zero fill byte, which may be dropped.
  Decoded d = Decode("YWIA", 3, 1);
  // One of the 3 bytes is kept for the NUL; "ab" takes the other two and the zero fill is dropped
  // without being counted.
  EXPECT_EQ(d.result, 2);
  EXPECT_EQ(d.bytes, std::string("ab\0", 3));
  d = Decode("YWIA", 2, 0);
  EXPECT_EQ(d.result, 2);
  EXPECT_EQ(d.bytes, "ab");
  // A real byte that does not fit refuses the whole text.
  d = Decode("YWIA", 2, 1);
  // With the NUL only one byte is left, so "b" is refused.
  EXPECT_EQ(d.result, -1);
  // The "a" stored before the refusal must be gone as well.
  EXPECT_EQ(d.bytes, std::string(2, '\0'));
  EXPECT_EQ(Decode("YWJjZGUA", 4, 1).result, -1);
  // Not even the NUL has a place here, while the empty text without a NUL in the next check needs
  // none.
  EXPECT_EQ(Decode("YWJj", 0, 1).result, -1);
  EXPECT_EQ(Decode("", 0, 0).result, 0);
}

TEST(StoredPassword, EncodesAndDecodesTheFixedForm) {
  char buf[32];
  ASSERT_EQ(EncodeStoredPassword(buf, sizeof(buf), "ab"), 0);
  EXPECT_STREQ(buf, "*encoded*YWIA");
  ASSERT_EQ(EncodeStoredPassword(buf, sizeof(buf), ""), 0);
  EXPECT_STREQ(buf, "*encoded*");

  struct Case {
    const char *stored, *pass;
  };
  // The prefix must match exactly, so other case or a missing last "*" makes the value a plain
  // password.
  for (const Case &c : {Case{"*encoded*YWIA", "ab"}, Case{"*encoded*", ""}, Case{"*encoded*c2VjcmV0", "secret"},
                        Case{"plain", "plain"}, Case{"*ENCODED*YWIA", "*ENCODED*YWIA"},
                        Case{"*encoded", "*encoded"}}) {
    ASSERT_EQ(DecodeStoredPassword(buf, sizeof(buf), c.stored), 0) << c.stored;
    EXPECT_STREQ(buf, c.pass) << c.stored;
  }
}

TEST(StoredPassword, RefusesWhatDoesNotFit) {
  char buf[14];  // "*encoded*YWIA" and its NUL
  EXPECT_EQ(EncodeStoredPassword(buf, sizeof(buf), "ab"), 0);
  // Four bytes encode to 8 characters, so 9 + 8 + 1 = 18 bytes would be needed.
  EXPECT_EQ(EncodeStoredPassword(buf, sizeof(buf), "abcd"), -1);
  EXPECT_STREQ(buf, "");
  char small[4];
  // "sec" fills the room of 3, then "r" is refused and the buffer cleared.
  EXPECT_EQ(DecodeStoredPassword(small, sizeof(small), "*encoded*c2VjcmV0"), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(DecodeStoredPassword(small, sizeof(small), "secret"), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(DecodeStoredPassword(small, sizeof(small), "*encoded*YWJj"), 0);  // "abc" fits
  EXPECT_STREQ(small, "abc");
}

TEST(StrToBool, ReadsTheBooleanWords) {
  struct Case {
    const char *s;
    int want;
  };
  // Words are judged by their first letter, or the second after "o". 4294967296 is 2^32, which
  // would turn into 0 if cut to 32 bits.
  for (const Case &c : {Case{"false", 0}, Case{"No", 0}, Case{"off", 0}, Case{"Off", 0}, Case{"OFF", 0},
                        Case{"0", 0}, Case{"", 0}, Case{" 0", 0}, Case{"maybe", 0}, Case{"-0", 0},
                        Case{"true", 1}, Case{"Yes", 1}, Case{"on", 1}, Case{"ON", 1}, Case{"ok", 1},
                        Case{"o", 1}, Case{"oblivious", 1}, Case{"1", 1}, Case{"42", 1}, Case{"-1", 1},
                        Case{" +7", 1}, Case{"007", 1}, Case{"4294967296", 1}, Case{"x1", 0}})
    EXPECT_EQ(StrToBool(c.s), c.want) << '"' << c.s << '"';
}

TEST(DecimalInt, ReadsAsAtoiWithoutOverflow) {
  // A sign must touch its digits, so "- 5" gives 0.
  const struct {
    const char *text;
    int value;
  } cases[] = {
      {"", 0},
      {"x1", 0},
      {"42", 42},
      {"  \t-7x", -7},
      {"+3", 3},
      {"- 5", 0},
      {"12 34", 12},
      {"0 (use system default)", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"99999999999", INT_MAX},  // held, not overflowed
      {"-99999999999", INT_MIN},
  };
  for (const auto &c : cases) EXPECT_EQ(DecimalInt(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
