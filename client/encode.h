// Stored passwords ("*encoded*" and base64, the form other programs of the
// family read and write in the same files), and the boolean words and
// decimal numbers of the text files.
//
// Conventions:
//  1. The codecs work on byte counts, not on NUL-terminated text.
//  2. Sizes are full buffer sizes; nothing is written past them. A value that
//     does not fit is refused with -1, never cut.
#ifndef KAVEX_CLIENT_ENCODE_H
#define KAVEX_CLIENT_ENCODE_H

#include <cstddef>

// The mark that begins a stored password in encoded form.
inline constexpr char kEncodedPrefix[] = "*encoded*";
constexpr size_t kEncodedPrefixLen = sizeof(kEncodedPrefix) - 1;

// The characters ToBase64 writes for n bytes (a multiple of 4), without a NUL.
constexpr size_t Base64Len(size_t n) { return (n + 2) / 3 * 4; }

// Encodes n bytes into dst0, 4 characters per started group of 3 (a short
// group zero-filled, never "="), then a NUL when terminate is non-zero.
// REQUIRES: dst0 holds Base64Len(n) characters (+1 with terminate).
void ToBase64(void *dst0, const void *src0, size_t n, int terminate);

// Decodes n characters into dst0 (dsize bytes): 3 bytes per group of 4, 2 or
// 1 for a last group of 3 or 2 characters, none for a lone one; then a NUL
// when terminate is non-zero. No character is rejected. Returns the bytes
// stored (NUL not counted); -1 with dst0 zeroed when a non-zero byte does not
// fit (zero fill bytes that do not fit are dropped).
int FromBase64(void *dst0, size_t dsize, const void *src0, size_t n, int terminate);

// dst = "*encoded*" + base64 of pass. 0, or -1 with dst "" when it does not fit.
int EncodeStoredPassword(char *dst, size_t dsize, const char *pass);

// dst = the password of a stored value: decoded after "*encoded*", else the
// value itself. 0, or -1 with dst "" when it does not fit.
int DecodeStoredPassword(char *dst, size_t dsize, const char *stored);

// 0 for false, no, off, 0 and the empty text; 1 for true, yes, on, ok and
// every other text whose leading decimal integer is non-zero.
int StrToBool(const char *s);

// s read as atoi reads it (blanks, a sign, digits up to the first other
// character; 0 without digits), held to the range of int.
int DecimalInt(const char *s);

#endif
