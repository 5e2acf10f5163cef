// Numbers in spool entry names and texts.
#ifndef KAVEX_SH_UTIL_INTERNAL_NUMBER_H
#define KAVEX_SH_UTIL_INTERNAL_NUMBER_H

#include <climits>
#include <cstdlib>

// The leading decimal integer of s as atoi reads it (blanks, a sign,
// digits; 0 without one), held to the range of int instead of overflowing.
inline int LeadingInt(const char *s) {
  const long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

#endif
