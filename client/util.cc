#include "client/util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/internal/resolve.h"
#include "client/trace.h"
#include "ftplib/url.h"
#include "ftplib/util.h"
#include "socketio/errno_guard.h"
#include "strn/strn.h"

sigjmp_buf gGetHostByNameJmp;

namespace {

HostResolver gResolver = {::gethostbyname};

// The signal that cancelled the last look-up.
volatile sig_atomic_t gResolveSig = 0;

constexpr std::array kCancelSignals{SIGPIPE, SIGINT, SIGALRM};
using SavedActions = std::array<struct sigaction, kCancelSignals.size()>;

// dst = text whole: 0, or -1 with dst "" when it does not fit. text and dst
// must not overlap.
int Store(char *dst, size_t dsize, const char *text) {
  if (dsize == 0) return -1;
  if (std::strlen(text) >= dsize) {
    dst[0] = '\0';
    return -1;
  }
  Strncpy(dst, text, dsize);
  return 0;
}

std::string NormalisePath(std::string_view src) {
  const bool absolute = src.starts_with('/');
  std::vector<std::string_view> parts;
  while (!src.empty()) {
    const size_t slash = src.find('/');
    const std::string_view part = src.substr(0, slash);
    src.remove_prefix(slash == std::string_view::npos ? src.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing lies above the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::string JoinPath(const char *cwd, const char *src) {
  if (src[0] == '/') return NormalisePath(src);
  std::string joined(cwd);
  joined += '/';
  joined += src;
  return NormalisePath(joined);
}

constexpr bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Appends text %-encoded; "/" stays a separator when keepSlash is set.
void AppendEncoded(std::string &out, std::string_view text, bool keepSlash) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || (keepSlash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xFu];
    }
  }
}

bool IsDotted(const char *host) { return inet_addr(host) != INADDR_NONE; }

// Called with the three signals held: afterwards the previous handlers are
// back and the mask is as it was before the look-up.
void PutBackSignals(const SavedActions &prev, const sigset_t &oldMask, bool cancelAlarm) {
  if (cancelAlarm) {
    alarm(0);
    // An alarm that went off while the signals were held is ours: it must
    // not reach the previous handler. One the caller held back is theirs.
    sigset_t pending;
    if (sigismember(&oldMask, SIGALRM) == 0 && sigpending(&pending) == 0 && sigismember(&pending, SIGALRM) == 1) {
      sigset_t alrm;
      sigemptyset(&alrm);
      sigaddset(&alrm, SIGALRM);
      const timespec now{};
      sigtimedwait(&alrm, nullptr, &now);
    }
  }
  for (size_t i = 0; i < kCancelSignals.size(); ++i) sigaction(kCancelSignals[i], &prev[i], nullptr);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
}

void CancelGetHostByName(int sig) {
  gResolveSig = sig;
  siglongjmp(gGetHostByNameJmp, 1);
}

}  // namespace

void SetHostResolver(HostResolver resolver) {
  gResolver.byName = resolver.byName != nullptr ? resolver.byName : ::gethostbyname;
}

void OutOfMemory() {
  std::fputs("Out of memory!\n", stderr);
  std::exit(1);
}

void MyInetAddr(char *dst, size_t siz, char **src, int i) {
  Strncpy(dst, "???", siz);
  if (src == nullptr || i < 0) return;
  for (int j = 0; j < i; ++j)
    if (src[j] == nullptr) return;
  if (src[i] == nullptr) return;
  std::array<char, INET_ADDRSTRLEN> text{};
  if (inet_ntop(AF_INET, src[i], text.data(), text.size()) != nullptr && std::strlen(text.data()) < siz)
    Strncpy(dst, text.data(), siz);
}

struct hostent *GetHostEntry(const char *host, struct in_addr *ip_address) {
  in_addr addr{};
  addr.s_addr = inet_addr(host);
  struct hostent *hp = nullptr;
  if (addr.s_addr != INADDR_NONE) {
    hp = gethostbyaddr(&addr, sizeof(addr), AF_INET);
  } else {
    hp = gethostbyname(host);
    if (hp != nullptr && hp->h_addr_list[0] != nullptr) std::memcpy(&addr, hp->h_addr_list[0], sizeof(addr));
  }
  if (ip_address != nullptr) *ip_address = addr;
  return hp;
}

int CompressPath(char *dst, const char *src, size_t dsize) {
  return Store(dst, dsize, NormalisePath(src).c_str());
}

int PathCat(char *dst, size_t dsize, const char *cwd, const char *src) {
  return Store(dst, dsize, JoinPath(cwd, src).c_str());
}

char *FileToURL(char *url, size_t urlsize, const char *fn, const char *rcwd, const char *startdir,
                const char *user, const char *pass, const char *hname, unsigned int port) {
  std::string out = "ftp://";
  const bool named = user != nullptr && user[0] != '\0' && std::strcmp(user, "anonymous") != 0 &&
                     std::strcmp(user, "ftp") != 0;
  if (named) {
    AppendEncoded(out, user, false);
    if (pass != nullptr && pass[0] != '\0') out += ":PASSWORD";
    out += '@';
  }
  out += hname;
  if (port != 21 && port != 0) {
    out += ':';
    out += std::to_string(port);
  }

  const std::string path = JoinPath(rcwd, fn);
  std::string_view rest = path;
  const std::string_view start = startdir != nullptr ? startdir : "";
  bool markedAbsolute = false;
  if (start.size() > 1) {
    if (rest.starts_with(start) && (rest.size() == start.size() || rest[start.size()] == '/')) {
      rest.remove_prefix(start.size());
    } else if (named && rest.starts_with('/')) {
      // A named user's URL path is taken from the login directory; this
      // one is absolute.
      out += "/%2F";
      rest.remove_prefix(1);
      markedAbsolute = true;
    }
  }
  // A relative directory is taken from the login directory, as a URL's path
  // is; glued to the host it would name another host.
  if (!markedAbsolute && !rest.empty() && !rest.starts_with('/')) out += '/';
  AppendEncoded(out, rest, true);

  Store(url, urlsize, out.c_str());
  return url;
}

void AbbrevStr(char *dst, const char *src, size_t max, int mode) {
  const size_t len = std::strlen(src);
  if (len <= max || max < 3) {
    Strncpy(dst, src, max + 1);
  } else if (mode == 0) {
    Strncpy(dst, "...", max + 1);
    Strncat(dst, src + len - (max - 3), max + 1);
  } else {
    Strncpy(dst, src, max - 2);
    Strncat(dst, "...", max + 1);
  }
}

int AbsoluteToRelative(char *dst, size_t dsize, const char *dir, const char *root, size_t rootlen) {
  std::string rel;
  if (std::strcmp(dir, root) == 0) {
    rel = "";
  } else if (std::strcmp(root, "/") == 0) {
    rel = dir[0] != '\0' ? dir + 1 : dir;
  } else if (std::strncmp(dir, root, rootlen) == 0 && dir[rootlen] == '/') {
    rel = dir + rootlen + 1;
  } else {
    rel = dir;
  }
  return Store(dst, dsize, rel.c_str());
}

int GetHostByName(char *dst, size_t dsize, const char *hn, int t) {
  if (IsDotted(hn)) return Store(dst, dsize, hn);

  sigset_t held;
  sigemptyset(&held);
  for (const int sig : kCancelSignals) sigaddset(&held, sig);
  sigset_t oldMask;
  SavedActions prev{};
  // Held until the return point is set and every previous handler is kept.
  sigprocmask(SIG_BLOCK, &held, &oldMask);
  for (size_t i = 0; i < kCancelSignals.size(); ++i) {
    sigaction(kCancelSignals[i], nullptr, &prev[i]);
    KvSignal(kCancelSignals[i], CancelGetHostByName);
  }
  // The saved mask holds the three signals, so the jump comes back with them
  // held, not with only the cancelling one held by its handler.
  if (sigsetjmp(gGetHostByNameJmp, 1) != 0) {
    PutBackSignals(prev, oldMask, true);
    Trace(0, "Canceled GetHostByName because of signal %d.\n", static_cast<int>(gResolveSig));
    if (dsize > 0) dst[0] = '\0';
    return -1;
  }
  if (t > 0) alarm(static_cast<unsigned>(t));
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);

  struct hostent *hp = gResolver.byName(hn);

  sigprocmask(SIG_BLOCK, &held, nullptr);
  PutBackSignals(prev, oldMask, t > 0);

  std::array<char, INET_ADDRSTRLEN> text{};
  if (hp == nullptr || hp->h_addrtype != AF_INET || hp->h_addr_list[0] == nullptr ||
      inet_ntop(AF_INET, hp->h_addr_list[0], text.data(), text.size()) == nullptr) {
    if (dsize > 0) dst[0] = '\0';
    return -1;
  }
  return Store(dst, dsize, text.data());
}

void StrRemoveTrailingSlashes(char *dst) {
  size_t len = std::strlen(dst);
  while (len > 1 && dst[len - 1] == '/') dst[--len] = '\0';
}

time_t UnDate(const char *dstr) {
  std::tm tm{};
  if (std::sscanf(dstr, "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return -1;
  tm.tm_mon -= 1;
  tm.tm_year -= 1900;
  tm.tm_isdst = -1;  // the stamp's own date decides summer time
  return std::mktime(&tm);
}

int strncoll(const char *a, const char *b, size_t n) {
  constexpr size_t kLocal = 512;
  const size_t la = strnlen(a, n);
  const size_t lb = strnlen(b, n);
  if (la < kLocal && lb < kLocal) {
    std::array<char, kLocal> x{}, y{};
    Strncpy(x.data(), a, la + 1);
    Strncpy(y.data(), b, lb + 1);
    return std::strcoll(x.data(), y.data());
  }
  struct Free {
    void operator()(char *p) const { std::free(p); }
  };
  const std::unique_ptr<char, Free> x(static_cast<char *>(std::malloc(la + 1)));
  const std::unique_ptr<char, Free> y(static_cast<char *>(std::malloc(lb + 1)));
  if (x == nullptr || y == nullptr) return 0;
  Strncpy(x.get(), a, la + 1);
  Strncpy(y.get(), b, lb + 1);
  return std::strcoll(x.get(), y.get());
}

namespace {

// False, with errno and *notRegular set, for anything but a regular file.
bool IsRegular(const struct stat &st, bool *notRegular) {
  if (S_ISREG(st.st_mode)) return true;
  if (notRegular != nullptr) *notRegular = true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

}  // namespace

FILE *OpenRegularFile(const char *path, bool *notRegular) {
  if (notRegular != nullptr) *notRegular = false;
  // Looked at before it is opened: opening a device may already act on it.
  struct stat st;
  if (stat(path, &st) != 0 || !IsRegular(st, notRegular)) return nullptr;
  // Without waiting, in case a FIFO took its place meanwhile; checked again
  // on what was opened.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !IsRegular(st, notRegular) || fcntl(fd, F_SETFL, 0) != 0) {
    CloseKeepingErrno(fd);
    return nullptr;
  }
  FILE *fp = fdopen(fd, "r");
  if (fp == nullptr) CloseKeepingErrno(fd);
  return fp;
}

int DecodeDirectoryURL(FTPCIPtr cip, const char *url, LineListPtr cdlist, char *fn, size_t fnsize) {
  const char *slash = std::strrchr(url, '/');
  if (slash != nullptr && slash[1] != '\0' && std::strchr(slash + 1, '.') == nullptr) {
    const std::string dirUrl = std::string(url) + "/";
    return FTPDecodeURL(cip, dirUrl.c_str(), cdlist, fn, fnsize, nullptr, nullptr);
  }
  return FTPDecodeURL(cip, url, cdlist, fn, fnsize, nullptr, nullptr);
}
