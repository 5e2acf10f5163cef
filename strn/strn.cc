#include "strn/strn.h"

#include <cstring>

namespace {

// Copies src into dst until its NUL or until limit-1 bytes are stored, then
// terminates. Returns the position of the NUL written.
char *CopyBounded(char *dst, const char *src, size_t limit) {
  char *const last = dst + limit - 1;
  while (dst < last && *src != '\0') *dst++ = *src++;
  *dst = '\0';
  return dst;
}

// Length of dst's text within its n bytes; an unterminated field is cut to
// n-1 so that every result stays a terminated string.
size_t FieldLength(char *dst, size_t n) {
  size_t len = strnlen(dst, n);
  if (len == n) dst[--len] = '\0';
  return len;
}

}  // namespace

char *Strncpy(char *dst, const char *src, size_t n) {
  if (n == 0) return dst;
  char *end = CopyBounded(dst, src, n);
  std::memset(end, 0, static_cast<size_t>(dst + n - end));
  return dst;
}

char *Strncat(char *dst, const char *src, size_t n) {
  if (n == 0) return dst;
  const size_t len = FieldLength(dst, n);
  if (len >= n - 1) return dst;
  Strncpy(dst + len, src, n - len);
  return dst;
}

char *Strnpcpy(char *dst, const char *src, size_t n) {
  if (n == 0) return dst;
  return CopyBounded(dst, src, n);
}

char *Strnpcat(char *dst, const char *src, size_t n) {
  if (n == 0) return dst;
  const size_t len = FieldLength(dst, n);
  if (len >= n - 1) return dst + len;
  return CopyBounded(dst + len, src, n - len);
}
