#include "vis/bookmark.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "client/encode.h"
#include "ftplib/ftp.h"
#include "strn/strn.h"
#include "vis/internal/bookmarks.h"

namespace {

constexpr int kNumFields = 22;

// The largest text field; every escaped field fits a buffer of its size.
constexpr size_t kLargestField = sizeof(Bookmark::dir);
static_assert(sizeof(Bookmark::ldir) <= kLargestField && sizeof(Bookmark::comment) <= kLargestField &&
              sizeof(Bookmark::name) <= kLargestField && sizeof(Bookmark::lastIP) <= kLargestField);

// Base64 of a whole password field after its mark, with the NUL.
constexpr size_t kStoredPassSize = kEncodedPrefixLen + Base64Len(sizeof(Bookmark::pass) - 1) + 1;

constexpr char kHexDigits[] = "0123456789abcdef";

bool NeedsBackslash(unsigned char c) { return c == '\\' || c == ',' || c == '$'; }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Unescapes one field at p into out; p moves past the comma that ended it.
// True when a comma ended the field, false at the end of the line.
bool TakeField(const char *&p, std::string &out) {
  out.clear();
  for (;;) {
    const char c = *p;
    if (c == '\0') return false;
    if (c == ',') {
      ++p;
      return true;
    }
    if (c == '\\' && p[1] != '\0') {
      out += p[1];
      p += 2;
    } else if (c == '$' && p[1] != '\0' && p[2] != '\0') {
      const int hi = HexCharToNibble(static_cast<unsigned char>(p[1]));
      const int lo = HexCharToNibble(static_cast<unsigned char>(p[2]));
      if (hi >= 0 && lo >= 0) out += static_cast<char>((hi << 4) | lo);
      p += 3;
    } else {
      out += c;
      ++p;
    }
  }
}

// An unsigned decimal held to 32 bits.
time_t UnsignedDecimal(const char *s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+') ++s;
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + static_cast<uint64_t>(*s - '0');
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  return static_cast<time_t>(v);
}

// lastCall as the file holds it: 32 unsigned bits.
unsigned long StoredTime(time_t t) {
  if (t < 0) return 0;
  return static_cast<uint64_t>(t) > UINT32_MAX ? UINT32_MAX : static_cast<unsigned long>(t);
}

// The password of a stored field 4: decoded after the mark (into a buffer as
// long as its input needs, then cut at the first NUL and to the field), else
// the text itself.
void TakePassword(const std::string &f, BookmarkPtr bmp, std::string &scratch) {
  if (f.compare(0, kEncodedPrefixLen, kEncodedPrefix) != 0) {
    Strncpy(bmp->pass, f.c_str(), sizeof(bmp->pass));
    return;
  }
  const size_t n = f.size() - kEncodedPrefixLen;
  scratch.assign(n / 4 * 3 + 3, '\0');
  if (FromBase64(scratch.data(), scratch.size(), f.data() + kEncodedPrefixLen, n, 1) < 0) scratch.clear();
  Strncpy(bmp->pass, scratch.c_str(), sizeof(bmp->pass));
}

// The transfer type letters of the family ('B' is an older binary the
// edit window still shows) and the FTP transfer mode letters. Any other
// byte would be written back raw into the line.
constexpr std::string_view kTypeLetters = "AITEB";
constexpr std::string_view kModeLetters = "SBC";
constexpr unsigned kMaxPort = 65535;

bool IsLetterOf(std::string_view letters, int c) {
  return c > 0 && c < 0x80 && letters.find(static_cast<char>(c)) != std::string_view::npos;
}

// A letter the field knows, else the default stays.
void TakeLetter(const std::string &f, std::string_view letters, int *dst) {
  if (!f.empty() && IsLetterOf(letters, static_cast<unsigned char>(f[0]))) *dst = static_cast<unsigned char>(f[0]);
}

// As written: a letter the field knows, else its default.
int StoredType(int c) { return IsLetterOf(kTypeLetters, c) ? c : kTypeBinary; }
int StoredMode(int c) { return IsLetterOf(kModeLetters, c) ? c : 'S'; }

// A port outside 0 to 65535 keeps the default, so a value never changes
// between a write and a read.
void TakePort(const std::string &f, unsigned int *dst) {
  if (f.empty()) {
    *dst = kDefaultFtpPort;
    return;
  }
  const int v = DecimalInt(f.c_str());
  if (v >= 0 && static_cast<unsigned>(v) <= kMaxPort) *dst = static_cast<unsigned>(v);
}

unsigned StoredPort(unsigned port) { return port <= kMaxPort ? port : 0; }

void ApplyField(int n, const std::string &f, BookmarkPtr bmp, std::string &scratch) {
  const char *s = f.c_str();
  switch (n) {
    case 1: Strncpy(bmp->bookmarkName, s, sizeof(bmp->bookmarkName)); break;
    case 2: Strncpy(bmp->name, s, sizeof(bmp->name)); break;
    case 3: Strncpy(bmp->user, s, sizeof(bmp->user)); break;
    case 4: TakePassword(f, bmp, scratch); break;
    case 5: Strncpy(bmp->acct, s, sizeof(bmp->acct)); break;
    case 6: Strncpy(bmp->dir, s, sizeof(bmp->dir)); break;
    case 7: TakeLetter(f, kTypeLetters, &bmp->xferType); break;
    case 8: TakePort(f, &bmp->port); break;
    case 9: if (!f.empty()) bmp->lastCall = UnsignedDecimal(s); break;
    case 10: bmp->hasSIZE = DecimalInt(s); break;
    case 11: bmp->hasMDTM = DecimalInt(s); break;
    case 12: bmp->hasPASV = DecimalInt(s); break;
    case 13: bmp->isUnix = DecimalInt(s); break;
    case 14: Strncpy(bmp->lastIP, s, sizeof(bmp->lastIP)); break;
    case 15: Strncpy(bmp->comment, s, sizeof(bmp->comment)); break;
    case 20: TakeLetter(f, kModeLetters, &bmp->xferMode); break;
    case 21: bmp->hasUTIME = DecimalInt(s); break;
    case 22: Strncpy(bmp->ldir, s, sizeof(bmp->ldir)); break;
    default: break;  // 16 to 19 are empty; after 22, ignored
  }
}

int ResultOfFieldCount(int n) {
  if (n < 6) return -1;
  if (n < 13) return 0;
  if (n < 20) return 3;
  if (n < kNumFields) return 7;
  if (n == kNumFields) return 8;
  return 99;
}

}  // namespace

bool BeginsWithFtpOrWww(const char *s) { return strncasecmp(s, "ftp", 3) == 0 || strncasecmp(s, "www", 3) == 0; }

void SetBookmarkDefaults(BookmarkPtr bmp) {
  std::memset(bmp, 0, sizeof(*bmp));
  bmp->xferType = kTypeBinary;
  bmp->hasSIZE = kCapabilityUnknown;
  bmp->hasMDTM = kCapabilityUnknown;
  bmp->hasPASV = kCapabilityUnknown;
  bmp->isUnix = 1;
  bmp->xferMode = 'S';
  bmp->hasUTIME = kCapabilityUnknown;
}

int HexCharToNibble(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char *BmEscapeTok(char *dst, size_t dsize, const char *src) {
  if (dsize == 0) return dst;
  char *end = dst;
  *end = '\0';
  for (const char *s = src; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    char piece[4] = {};
    size_t k = 0;
    if (!IsPrintable(c)) {
      piece[k++] = '$';
      piece[k++] = kHexDigits[c >> 4];
      piece[k++] = kHexDigits[c & 0xf];
    } else {
      if (NeedsBackslash(c)) piece[k++] = '\\';
      piece[k++] = static_cast<char>(c);
    }
    const size_t room = dsize - static_cast<size_t>(end - dst);
    if (k < room) end = Strnpcpy(end, piece, room);  // else dropped whole
  }
  return dst;
}

int ParseHostLine(const char *line, BookmarkPtr bmp) {
  SetBookmarkDefaults(bmp);
  std::string field, scratch;
  field.reserve(std::strlen(line));
  int n = 0;
  for (const char *p = line; *p != '\0';) {
    const bool more = TakeField(p, field);
    ApplyField(++n, field, bmp, scratch);
    if (!more) break;
  }
  return ResultOfFieldCount(n);
}

int WriteBmLine(const Bookmark *bmp, FILE *outfp, int savePassword) {
  char esc[BmEscapedSize(kLargestField)];
  auto text = [&](const char *field) { return BmEscapeTok(esc, sizeof(esc), field); };

  char stored[kStoredPassSize] = "";
  if (savePassword == 1 && bmp->pass[0] != '\0') {
    Strncpy(stored, kEncodedPrefix, sizeof(stored));
    ToBase64(stored + kEncodedPrefixLen, bmp->pass, strnlen(bmp->pass, sizeof(bmp->pass) - 1), 1);
  }
  const bool ok = std::fprintf(outfp, "%s,", text(bmp->bookmarkName)) >= 0 &&
                  std::fprintf(outfp, "%s,", text(bmp->name)) >= 0 &&
                  std::fprintf(outfp, "%s,%s,", text(bmp->user), stored) >= 0 &&
                  std::fprintf(outfp, "%s,", text(bmp->acct)) >= 0 &&
                  std::fprintf(outfp, "%s,%c,%u,%lu,%d,%d,%d,%d,", text(bmp->dir), StoredType(bmp->xferType),
                               StoredPort(bmp->port), StoredTime(bmp->lastCall), bmp->hasSIZE, bmp->hasMDTM,
                               bmp->hasPASV, bmp->isUnix) >= 0 &&
                  std::fprintf(outfp, "%s,", text(bmp->lastIP)) >= 0 &&
                  std::fprintf(outfp, "%s,,,,,%c,%d,", text(bmp->comment), StoredMode(bmp->xferMode),
                               bmp->hasUTIME) >= 0 &&
                  std::fprintf(outfp, "%s\n", text(bmp->ldir)) >= 0;
  return ok && std::fflush(outfp) == 0 ? 0 : -1;
}

uint64_t BookmarkDigest(const Bookmark &bm) {
  uint64_t h = kDigestStart;
  auto text = [&h](const char *field, size_t size) {
    h = DigestBytes(h, field, strnlen(field, size));
    h = DigestBytes(h, "", 1);  // where it ends
  };
  auto number = [&h](int64_t v) { h = DigestBytes(h, &v, sizeof(v)); };
  text(bm.bookmarkName, sizeof(bm.bookmarkName));
  text(bm.name, sizeof(bm.name));
  text(bm.user, sizeof(bm.user));
  text(bm.pass, sizeof(bm.pass));
  text(bm.acct, sizeof(bm.acct));
  text(bm.dir, sizeof(bm.dir));
  text(bm.ldir, sizeof(bm.ldir));
  text(bm.lastIP, sizeof(bm.lastIP));
  text(bm.comment, sizeof(bm.comment));
  // The numbers and letters as they are written.
  for (const int64_t v : {int64_t{StoredType(bm.xferType)}, int64_t{StoredPort(bm.port)},
                          static_cast<int64_t>(StoredTime(bm.lastCall)), int64_t{bm.hasSIZE}, int64_t{bm.hasMDTM},
                          int64_t{bm.hasPASV}, int64_t{bm.isUnix}, int64_t{StoredMode(bm.xferMode)},
                          int64_t{bm.hasUTIME}})
    number(v);
  return h;
}

void DefaultBookmarkName(char *dst, size_t siz, const char *src) {
  char scratch[128];
  Strncpy(scratch, src, sizeof(scratch));
  char *save = nullptr;
  const char *name = strtok_r(scratch, ".", &save);
  if (name != nullptr && BeginsWithFtpOrWww(name)) name = strtok_r(nullptr, ".", &save);
  if (name == nullptr || std::strspn(name, "0123456789") == std::strlen(name)) name = "";
  Strncpy(dst, name, siz);
}

void BookmarkToURL(BookmarkPtr bmp, char *url, size_t urlsize) {
  Strncpy(url, "ftp://", urlsize);
  if (bmp->user[0] != '\0') {
    Strncat(url, bmp->user, urlsize);
    if (bmp->pass[0] != '\0') Strncat(url, ":PASSWORD", urlsize);
    Strncat(url, "@", urlsize);
  }
  Strncat(url, bmp->name, urlsize);
  if (bmp->port != 0 && bmp->port != kDefaultFtpPort) {
    char port[16];
    std::snprintf(port, sizeof(port), ":%u", bmp->port);
    Strncat(url, port, urlsize);
  }
  if (bmp->dir[0] == '\0') return;
  if (bmp->dir[0] == '/') {
    Strncat(url, "/%2F", urlsize);
    Strncat(url, bmp->dir + 1, urlsize);
  } else {
    Strncat(url, "/", urlsize);
    Strncat(url, bmp->dir, urlsize);
  }
  Strncat(url, "/", urlsize);
}
