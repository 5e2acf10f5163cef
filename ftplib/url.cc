#include "ftplib/url.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>


namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void CopyToken(char *dst, size_t dsize, std::string_view tok) { URLCopyToken(dst, dsize, tok.data(), tok.size()); }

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

// False when a %xx escape of the token decodes to NUL, CR or LF: such a
// byte would end or split a command sent to the server.
bool DecodesSafely(std::string_view tok) {
  for (size_t i = 0; i + 2 < tok.size(); ++i) {
    if (tok[i] != '%') continue;
    const int h1 = HexValue(tok[i + 1]);
    const int h2 = HexValue(tok[i + 2]);
    if (h1 < 0) continue;
    const int v = h2 < 0 ? h1 : h1 * 16 + h2;
    if (v == 0 || v == '\r' || v == '\n') return false;
  }
  return true;
}

}  // namespace

void URLCopyToken(char *dst, size_t dsize, const char *src, size_t toklen) {
  if (dsize == 0) return;
  size_t out = 0;
  for (size_t i = 0; i < toklen && src[i] != '\0';) {
    char c = src[i];
    if (c == '%') {
      // Fewer than two characters of the token follow: the copy ends.
      if (i + 2 >= toklen || src[i + 1] == '\0' || src[i + 2] == '\0') break;
      const int h1 = HexValue(src[i + 1]);
      const int h2 = HexValue(src[i + 2]);
      i += 3;
      if (h1 < 0) continue;  // "%zz": the three produce nothing
      c = static_cast<char>(h2 < 0 ? h1 : h1 * 16 + h2);
    } else {
      ++i;
    }
    if (out < dsize - 1) dst[out++] = c;
  }
  dst[out] = '\0';
}

int FTPDecodeURL(FTPCIPtr cip, char *url, LineListPtr cdlist, char *fn, size_t fnsize, int *xtype, int *wantnlst) {
  InitLineList(cdlist);
  if (fn != nullptr && fnsize > 0) fn[0] = '\0';
  if (wantnlst != nullptr) *wantnlst = 0;
  if (xtype != nullptr) *xtype = kTypeBinary;

  std::string_view text(url);
  if (strncasecmp(url, "<URL:ftp://", 11) == 0) {
    if (text.empty() || text.back() != '>') return -2;
    text = text.substr(11, text.size() - 12);
  } else if (strncasecmp(url, "ftp://", 6) == 0) {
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
    if (!DecodesSafely(user) || (hadColon && !DecodesSafely(pass))) return -2;
    CopyToken(cip->user, sizeof(cip->user), user);
    // A user named without a password must not log in with an earlier one.
    if (hadColon)
      CopyToken(cip->pass, sizeof(cip->pass), pass);
    else
      cip->pass[0] = '\0';
    hostPart = authority.substr(at + 1);
  }
  std::string_view host, portText;
  bool hadColon = false;
  if (!SplitColon(hostPart, &host, &portText, &hadColon)) return -2;
  if (!DecodesSafely(host) || (hadColon && !DecodesSafely(portText))) return -2;
  CopyToken(cip->host, sizeof(cip->host), host);
  if (hadColon) {
    char port[32];
    CopyToken(port, sizeof(port), portText);
    errno = 0;
    const long long p = std::strtoll(port, nullptr, 10);
    if (errno == ERANGE || p > 65535) return -2;
    if (p > 0) cip->port = static_cast<uint32_t>(p);
  }

  if (slash == std::string_view::npos) return 0;
  std::string_view path = text.substr(slash);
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
      if (xtype != nullptr) *xtype = kTypeBinary;
    } else if (is("type=a")) {
      if (xtype != nullptr) *xtype = kTypeAscii;
    } else if (is("type=d")) {
      if (wantnlst == nullptr) return -2;
      *wantnlst = 1;
      if (xtype != nullptr) *xtype = kTypeAscii;
    }
    name = name.substr(0, semi);
  }
  if (!DecodesSafely(name) || !DecodesSafely(dirs)) return -2;
  if (fn != nullptr && fnsize > 0) CopyToken(fn, fnsize, name);

  while (!dirs.empty()) {
    if (dirs.front() == '/') {
      dirs.remove_prefix(1);
      continue;
    }
    const size_t next = dirs.find('/');
    char comp[128];
    CopyToken(comp, sizeof(comp), dirs.substr(0, next));
    (void)AddLine(cdlist, comp);
    if (next == std::string_view::npos) break;
    dirs.remove_prefix(next);
  }
  return 0;
}
