#include "strn/strn.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

constexpr char kGuard = '#';
constexpr size_t kField = 16;  // room in the test buffer; `n` is always <= this

// A field of `n` usable bytes inside a larger buffer filled with guard bytes,
// so that any store at or past dst[n] shows.
struct Field {
  std::array<char, kField + 8> buf;
  Field() { buf.fill(kGuard); }
  explicit Field(std::string_view initial) : Field() {
    std::copy(initial.begin(), initial.end(), buf.begin());
    if (initial.size() < buf.size()) buf[initial.size()] = '\0';
  }
  char *dst() { return buf.data(); }
  bool GuardIntactFrom(size_t n) const {
    for (size_t i = n; i < buf.size(); ++i)
      if (buf[i] != kGuard) return false;
    return true;
  }
};

struct CopyCase {
  const char *name;
  std::string_view src;
  size_t n;
  std::string_view text;  // expected text left in dst
};

const CopyCase kCopyCases[] = {
    {"SizeZeroStoresNothing", "abc", 0, ""},
    {"SizeOneStoresOnlyNul", "abc", 1, ""},
    {"CutsToSizeMinusOne", "abcdef", 4, "abc"},
    {"ExactFitWithRoomForNul", "abc", 4, "abc"},
    {"ShortSourceFits", "ab", 8, "ab"},
    {"EmptySource", "", 5, ""},
    {"HighBytesCopiedAsIs", "\xe9\xff", 3, "\xe9\xff"},
};

TEST(Strncpy, CopiesCutsAndZeroFillsTheWholeField) {
  for (const auto &c : kCopyCases) {
    SCOPED_TRACE(c.name);
    Field f;
    std::string src(c.src);
    EXPECT_EQ(Strncpy(f.dst(), src.c_str(), c.n), f.dst());
    if (c.n == 0) {
      EXPECT_TRUE(f.GuardIntactFrom(0));
      continue;
    }
    EXPECT_EQ(std::string(f.dst()), c.text);
    for (size_t i = c.text.size(); i < c.n; ++i) EXPECT_EQ(f.buf[i], '\0') << "byte " << i;
    EXPECT_TRUE(f.GuardIntactFrom(c.n));
  }
}

TEST(Strnpcpy, CopiesCutsAndReturnsTheEndLeavingTheRestAlone) {
  for (const auto &c : kCopyCases) {
    SCOPED_TRACE(c.name);
    Field f;
    std::string src(c.src);
    char *end = Strnpcpy(f.dst(), src.c_str(), c.n);
    if (c.n == 0) {
      EXPECT_EQ(end, f.dst());
      EXPECT_TRUE(f.GuardIntactFrom(0));
      continue;
    }
    EXPECT_EQ(std::string(f.dst()), c.text);
    EXPECT_EQ(end, f.dst() + c.text.size());
    EXPECT_EQ(*end, '\0');
    // Only the copied bytes and one NUL are written.
    EXPECT_TRUE(f.GuardIntactFrom(c.text.size() + 1));
  }
}

struct CatCase {
  const char *name;
  std::string_view initial;
  std::string_view src;
  size_t n;
  std::string_view text;
};

const CatCase kCatCases[] = {
    {"SizeZeroLeavesDstUntouched", "ab", "cd", 0, "ab"},
    {"SizeOneOnEmptyField", "", "cd", 1, ""},
    {"CutsTheAppendedText", "ab", "cdef", 5, "abcd"},
    {"FullFieldUnchanged", "abcd", "ef", 5, "abcd"},
    {"ExactFit", "ab", "cd", 5, "abcd"},
    {"AppendToEmpty", "", "xyz", 8, "xyz"},
    {"AppendEmpty", "ab", "", 8, "ab"},
};

TEST(Strncat, AppendsCutsAndZeroFillsFromTheOldEnd) {
  for (const auto &c : kCatCases) {
    SCOPED_TRACE(c.name);
    Field f(c.initial);
    std::string src(c.src);
    EXPECT_EQ(Strncat(f.dst(), src.c_str(), c.n), f.dst());
    EXPECT_EQ(std::string(f.dst()), c.text);
    for (size_t i = c.text.size(); i < c.n; ++i) EXPECT_EQ(f.buf[i], '\0') << "byte " << i;
    EXPECT_TRUE(f.GuardIntactFrom(c.n > c.initial.size() + 1 ? c.n : c.initial.size() + 1));
  }
}

TEST(Strnpcat, AppendsAndReturnsTheEndEvenWhenFull) {
  for (const auto &c : kCatCases) {
    SCOPED_TRACE(c.name);
    Field f(c.initial);
    std::string src(c.src);
    char *end = Strnpcat(f.dst(), src.c_str(), c.n);
    EXPECT_EQ(std::string(f.dst()), c.text);
    if (c.n == 0) {
      EXPECT_EQ(end, f.dst());
    } else {
      // Appending at the result continues at the end, never at the start.
      EXPECT_EQ(end, f.dst() + c.text.size());
      EXPECT_EQ(*end, '\0');
    }
    EXPECT_TRUE(f.GuardIntactFrom(c.n > c.initial.size() + 1 ? c.n : c.initial.size() + 1));
  }
}

TEST(Strnpcpy, ResultChainsIntoFurtherAppends) {
  char field[10];
  char *p = Strnpcpy(field, "abc", sizeof(field));
  ASSERT_EQ(p - field, 3);
  p = Strnpcat(field, "defg", sizeof(field));
  p = Strnpcat(field, "hijk", sizeof(field));
  EXPECT_STREQ(field, "abcdefghi");
  EXPECT_EQ(p, field + 9);
}

TEST(BoundedStrings, SourceIsNotReadPastWhatFits) {
  // An unterminated source: reading one byte too far would hit the guard page
  // under AddressSanitizer; here it would copy a wrong byte.
  const char src[4] = {'w', 'x', 'y', 'z'};
  char a[4], b[4];
  Strncpy(a, src, sizeof(a));
  Strnpcpy(b, src, sizeof(b));
  EXPECT_STREQ(a, "wxy");
  EXPECT_STREQ(b, "wxy");
}

TEST(BoundedStrings, UnterminatedDestinationIsCutNotOverrun) {
  Field f("abcdefgh");  // 8 bytes, no NUL among the first 5
  Strncat(f.dst(), "zz", 5);
  EXPECT_EQ(std::string(f.dst()), "abcd");
  Field g("abcdefgh");
  char *end = Strnpcat(g.dst(), "zz", 5);
  EXPECT_EQ(end, g.dst() + 4);
  EXPECT_EQ(std::string(g.dst()), "abcd");
}

}  // namespace
