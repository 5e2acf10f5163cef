#include "ftplib/url.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "strn/strn.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The token with its %xx escapes decoded, up to its end or a NUL.
std::string Decode(std::string_view tok) {
  std::string out;
  for (size_t i = 0; i < tok.size() && tok[i] != '\0';) {
    char c = tok[i];
    if (c == '%') {
      // Fewer than two characters of the token follow: the text ends.
      if (i + 2 >= tok.size() || tok[i + 1] == '\0' || tok[i + 2] == '\0') break;
      const int h1 = HexValue(tok[i + 1]);
      const int h2 = HexValue(tok[i + 2]);
      i += 3;
      if (h1 < 0) continue;  // "%zz": the three produce nothing
      c = static_cast<char>(h2 < 0 ? h1 : h1 * 16 + h2);
    } else {
      ++i;
    }
    out += c;
  }
  return out;
}

// Decodes `tok` into *out when it fits a field of `size` bytes and holds no
// NUL, CR or LF: such a byte would end or split a command sent to the server.
bool DecodeInto(std::string_view tok, size_t size, std::string *out) {
  *out = Decode(tok);
  return out->size() < size && out->find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

// Splits "a:b" at its only ':'; false when it holds two.
bool SplitColon(std::string_view s, std::string_view *before, std::string_view *after, bool *had) {
  const size_t c = s.find(':');
  *had = c != std::string_view::npos;
  if (!*had) {
    *before = s;
    return true;
  }
  if (s.find(':', c + 1) != std::string_view::npos) return false;
  *before = s.substr(0, c);
  *after = s.substr(c + 1);
  return true;
}

// What a URL names, kept apart from the caller's records until all of it
// has been checked.
struct DecodedURL {
  bool hasUser = false;
  std::string user, pass, host;
  uint32_t port = 0;  // 0: the record's port stays
  std::vector<std::string> dirs;
  std::string file;
  int xtype = kTypeBinary;
  int wantnlst = 0;
};

int DecodeParts(std::string_view url, size_t fieldSize, size_t fnsize, bool nlstWanted, DecodedURL *d) {
  std::string_view text = url;
  if (strncasecmp(url.data(), "<URL:ftp://", 11) == 0) {
    if (text.back() != '>') return -2;
    text = text.substr(11, text.size() - 12);
  } else if (strncasecmp(url.data(), "ftp://", 6) == 0) {
    text = text.substr(6);
  } else {
    return -1;
  }

  const size_t slash = text.find('/');
  const std::string_view authority = text.substr(0, slash);
  std::string_view hostPart = authority;
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) return -2;
    std::string_view user, pass;
    bool hadColon = false;
    if (!SplitColon(authority.substr(0, at), &user, &pass, &hadColon)) return -2;
    if (!DecodeInto(user, fieldSize, &d->user)) return -2;
    // A user named without a password must not log in with an earlier one.
    if (hadColon && !DecodeInto(pass, fieldSize, &d->pass)) return -2;
    d->hasUser = true;
    hostPart = authority.substr(at + 1);
  }
  std::string_view host, portText;
  bool hadColon = false;
  if (!SplitColon(hostPart, &host, &portText, &hadColon)) return -2;
  if (!DecodeInto(host, fieldSize, &d->host)) return -2;
  if (hadColon) {
    std::string port;
    if (!DecodeInto(portText, std::string::npos, &port)) return -2;
    errno = 0;
    const long long p = std::strtoll(port.c_str(), nullptr, 10);
    if (errno == ERANGE || p > 65535) return -2;
    if (p > 0) d->port = static_cast<uint32_t>(p);
  }

  if (slash == std::string_view::npos) return 0;
  const std::string_view path = text.substr(slash);
  if (path == "/") return 0;
  const size_t last = path.rfind('/');
  std::string_view dirs = path.substr(0, last);
  std::string_view name = path.substr(last + 1);

  if (const size_t semi = name.find(';'); semi != std::string_view::npos) {
    const std::string_view type = name.substr(semi + 1);
    auto is = [&](const char *word) {
      return type.size() == std::strlen(word) && strncasecmp(type.data(), word, type.size()) == 0;
    };
    if (is("type=i") || is("type=b")) {
      d->xtype = kTypeBinary;
    } else if (is("type=a")) {
      d->xtype = kTypeAscii;
    } else if (is("type=d")) {
      if (!nlstWanted) return -2;
      d->wantnlst = 1;
      d->xtype = kTypeAscii;
    }
    name = name.substr(0, semi);
  }
  if (!DecodeInto(name, fnsize, &d->file)) return -2;

  while (!dirs.empty()) {
    if (dirs.front() == '/') {
      dirs.remove_prefix(1);
      continue;
    }
    const size_t next = dirs.find('/');
    std::string comp;
    if (!DecodeInto(dirs.substr(0, next), kMaxURLDirComponent + 1, &comp)) return -2;
    d->dirs.push_back(std::move(comp));
    if (next == std::string_view::npos) break;
    dirs.remove_prefix(next);
  }
  return 0;
}

}  // namespace

int URLCopyToken(char *dst, size_t dsize, const char *src, size_t toklen) {
  if (dsize == 0) return -1;
  const std::string text = Decode(std::string_view(src, strnlen(src, toklen)));
  if (text.size() >= dsize) {
    dst[0] = '\0';
    return -1;
  }
  std::memcpy(dst, text.data(), text.size());
  dst[text.size()] = '\0';
  return 0;
}

int FTPDecodeURL(FTPCIPtr cip, const char *url, LineListPtr cdlist, char *fn, size_t fnsize, int *xtype,
                 int *wantnlst) {
  InitLineList(cdlist);
  const bool hasFn = fn != nullptr && fnsize > 0;
  if (hasFn) fn[0] = '\0';
  if (wantnlst != nullptr) *wantnlst = 0;
  if (xtype != nullptr) *xtype = kTypeBinary;

  static_assert(sizeof(cip->user) == sizeof(cip->host) && sizeof(cip->pass) == sizeof(cip->host));
  DecodedURL d;
  // Without a place for it the file part is not kept, so it has no bound.
  if (const int r = DecodeParts(url, sizeof(cip->host), hasFn ? fnsize : std::string::npos, wantnlst != nullptr, &d);
      r != 0)
    return r;

  // The one step that can fail comes first: then nothing is half written.
  LineList dirs;
  InitLineList(&dirs);
  for (const std::string &comp : d.dirs) {
    if (AddLine(&dirs, comp.c_str()) == nullptr) {
      DisposeLineListContents(&dirs);
      return kFtpErrMallocFailed;
    }
  }
  *cdlist = dirs;
  if (hasFn) Strncpy(fn, d.file.c_str(), fnsize);
  if (xtype != nullptr) *xtype = d.xtype;
  if (wantnlst != nullptr) *wantnlst = d.wantnlst;
  if (d.hasUser) {
    Strncpy(cip->user, d.user.c_str(), sizeof(cip->user));
    Strncpy(cip->pass, d.pass.c_str(), sizeof(cip->pass));
  }
  Strncpy(cip->host, d.host.c_str(), sizeof(cip->host));
  if (d.port != 0) cip->port = d.port;
  return 0;
}
