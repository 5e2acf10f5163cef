/*
 * Converts values kept in text files: passwords to and from their stored form, boolean words and
 * decimal numbers. Both base64 directions rest on kAlphabet, from which kDecode is built at
 * compile time. The stored-password functions add or strip the prefix around the base64 routines
 * and check sizes for them. The two text readers at the end have no error result.
 */
#include "client/encode.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "strn/strn.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet characters give their values, "=" 64, every other byte 127.
constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> t{};
  t.fill(127);
  // Stops before index 64, where kAlphabet holds its closing NUL.
  for (uint8_t v = 0; v < 64; ++v) t[static_cast<unsigned char>(kAlphabet[v])] = v;
  t['='] = 64;
  return t;
}();

}  // namespace

void ToBase64(void *dst0, const void *src0, size_t n, int terminate) {
  auto *dst = static_cast<char *>(dst0);
  const auto *src = static_cast<const unsigned char *>(src0);
  for (size_t i = 0; i < n; i += 3) {
    const unsigned c0 = src[i];
    // Missing source bytes count as zero: "ab" gives the values 24, 22, 8 and 0, written as
    // "YWIA".
    const unsigned c1 = i + 1 < n ? src[i + 1] : 0;
    const unsigned c2 = i + 2 < n ? src[i + 2] : 0;
    *dst++ = kAlphabet[c0 >> 2];
    *dst++ = kAlphabet[((c0 & 0x3) << 4) | (c1 >> 4)];
    *dst++ = kAlphabet[((c1 & 0xf) << 2) | (c2 >> 6)];
    *dst++ = kAlphabet[c2 & 0x3f];
  }
  if (terminate) *dst = '\0';
}

int FromBase64(void *dst0, size_t dsize, const void *src0, size_t n, int terminate) {
  auto *dst = static_cast<unsigned char *>(dst0);
  const auto *src = static_cast<const unsigned char *>(src0);
  // The NUL's place is set aside first, so the final dst[stored] stays inside dsize even when room
  // is used up.
  const size_t room = terminate ? (dsize > 0 ? dsize - 1 : 0) : dsize;
  if (terminate && dsize == 0) return -1;
  size_t stored = 0;
  auto put = [&](unsigned v) {
    const auto byte = static_cast<unsigned char>(v & 0xff);
    if (stored < room) {
      dst[stored++] = byte;
      return true;
    }
    return byte == 0;  // a zero fill byte may be dropped; a real one may not
  };
  bool fits = true;
  for (size_t i = 0; i < n && fits; i += 4) {
    const size_t have = n - i < 4 ? n - i : 4;
    if (have < 2) break;  // a lone character holds no whole byte
    const unsigned a = kDecode[src[i]];
    const unsigned b = kDecode[src[i + 1]];
    const unsigned c = have > 2 ? kDecode[src[i + 2]] : 0;
    const unsigned d = have > 3 ? kDecode[src[i + 3]] : 0;
    fits = put((a << 2) | (b >> 4));
    // The shifts leave bits above the low eight, which belong to the byte before; put masks them
    // off.
    if (fits && have > 2) fits = put((b << 4) | (c >> 2));
    if (fits && have > 3) fits = put((c << 6) | d);
  }
  if (!fits) {
    // Also wipes the bytes already stored, so a refused password leaves no beginning behind.
    std::memset(dst, 0, dsize);
    return -1;
  }
  if (terminate) dst[stored] = '\0';
  return static_cast<int>(stored);
}

int EncodeStoredPassword(char *dst, size_t dsize, const char *pass) {
  const size_t n = std::strlen(pass);
  // Equality is refused too, because the NUL needs a byte: "ab" takes 9 + 4 + 1 = 14.
  if (kEncodedPrefixLen + Base64Len(n) >= dsize) {
    if (dsize > 0) dst[0] = '\0';
    return -1;
  }
  Strncpy(dst, kEncodedPrefix, dsize);
  ToBase64(dst + kEncodedPrefixLen, pass, n, 1);
  return 0;
}

int DecodeStoredPassword(char *dst, size_t dsize, const char *stored) {
  if (std::strncmp(stored, kEncodedPrefix, kEncodedPrefixLen) == 0) {
    const char *text = stored + kEncodedPrefixLen;
    return FromBase64(dst, dsize, text, std::strlen(text), 1) < 0 ? -1 : 0;
  }
  if (std::strlen(stored) >= dsize) {
    if (dsize > 0) dst[0] = '\0';
    return -1;
  }
  Strncpy(dst, stored, dsize);
  return 0;
}

int StrToBool(const char *s) {
  const int c = std::tolower(static_cast<unsigned char>(s[0]));
  if (c == 'f' || c == 'n') return 0;
  if (c == 't' || c == 'y') return 1;
  // Reading s[1] is within the text, since s[0] is a letter; at worst it is the NUL, and "o" gives
  // 1.
  if (c == 'o') return std::tolower(static_cast<unsigned char>(s[1])) == 'f' ? 0 : 1;
  // As atoi reads it: blanks, a sign, digits; only whether it is zero matters,
  // so no number is converted (and none can overflow).
  const char *p = s;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') ++p;
  while (*p == '0') ++p;
  return *p >= '1' && *p <= '9' ? 1 : 0;
}

int DecimalInt(const char *s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  const bool neg = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // Holding v at INT_MAX + 1 keeps the next multiplication small and still lets a negated value
    // reach exactly INT_MIN.
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;  // stays in range, still too big
  }
  if (neg) v = -v;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}
