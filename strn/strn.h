// Bounded copy and append into fixed-size text fields.
//
// Conventions:
//  1. `n` is always the full size of `dst` in bytes, room for the NUL included.
//  2. Nothing is ever stored at or past dst[n]; with n > 0 the result is always
//     a terminated string (text that does not fit is cut).
//  3. `src` must be terminated unless it holds at least n-1 readable bytes;
//     it is never read past the characters that fit.
//  4. Source and destination must not overlap.
#ifndef KAVEX_STRN_STRN_H
#define KAVEX_STRN_STRN_H

#include <cstddef>

// Copies at most n-1 bytes of src and fills the rest of dst with NULs. Returns dst.
char *Strncpy(char *dst, const char *src, size_t n);

// Appends src to dst's text, cut to fit, and fills the rest with NULs. Returns dst.
char *Strncat(char *dst, const char *src, size_t n);

// Copies at most n-1 bytes of src plus one NUL; returns the position of that NUL
// (dst itself when n is 0 or 1).
char *Strnpcpy(char *dst, const char *src, size_t n);

// Appends as Strncat but writes only the appended bytes and one NUL; returns the
// position of the terminating NUL (the old end when dst was already full).
char *Strnpcat(char *dst, const char *src, size_t n);

#endif
