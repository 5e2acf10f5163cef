// libFuzzer target for the path and URL utilities of the client programs:
// the first byte of the input is a buffer size, the second picks a port and
// which of user and password are missing; the rest is split at NUL bytes into
// a path (also the file name and the URL), a current directory, a login
// directory, a user, a password and a host name. Every result buffer is a
// heap block of exactly its size, so that ASan sees a byte written past it.
// Beyond that it aborts when a result breaks the utilities' contracts:
//  - a result fits its buffer whole, or it is refused as "" (-1): never cut;
//  - CompressPath gives a normal path (no "//", "." or trailing "/", ".."
//    only leading a relative path, absolute as its source is), built of the
//    source's own components, which CompressPath leaves as it is; in place
//    it gives the same;
//  - PathCat gives a normal path, absolute where cwd or the path is;
//  - AbsoluteToRelative gives an end of its directory, in place as well;
//  - StrRemoveTrailingSlashes leaves a start of its text with no "/" at the
//    end but the first character, and does nothing the second time;
//  - AbbrevStr stays within its width and keeps a text that fits;
//  - FileToURL never shows the password, and for a plain host name decodes
//    back to that host, port and user, whether the path is absolute or
//    relative;
//  - DecodeDirectoryURL's results are terminated, and the session record
//    is left as it was when the URL is not decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/util.h"
#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "ftplib/linelist.h"
#include "ftplib/url.h"
#include "fuzz/fuzz_support.h"

using kvfuzz::Require;
using kvfuzz::Terminated;

namespace {

// A heap buffer of exactly n bytes (one for n 0), filled with junk.
struct Buffer {
  explicit Buffer(size_t n) : bytes(new char[n > 0 ? n : 1]), size(n) { std::memset(bytes.get(), 'J', n > 0 ? n : 1); }
  char *get() { return bytes.get(); }
  std::string text() const { return std::string(bytes.get(), strnlen(bytes.get(), size)); }
  std::unique_ptr<char[]> bytes;
  size_t size;
};

std::vector<std::string_view> Components(std::string_view path) { return kvfuzz::Split(path, '/'); }

// A result of dsize bytes against the same call with room to spare (whole).
void CheckFits(int rc, const Buffer &dst, const std::string &whole) {
  Require(rc == 0 || rc == -1);
  if (dst.size == 0) {
    Require(rc == -1);
    return;
  }
  Require(std::memchr(dst.bytes.get(), '\0', dst.size) != nullptr);
  if (rc == 0)
    Require(dst.text() == whole && whole.size() < dst.size);
  else
    Require(dst.text().empty() && whole.size() >= dst.size);
}

// No "//", no "." component, no "/" at the end but of the root; ".." only
// at the start of a relative path.
void CheckNormal(const std::string &p) {
  if (p.empty() || p == "/") return;
  Require(p.back() != '/' && p.find("//") == std::string::npos);
  const bool absolute = p[0] == '/';
  bool leading = !absolute;
  for (const std::string_view part : Components(absolute ? std::string_view(p).substr(1) : std::string_view(p))) {
    Require(!part.empty() && part != ".");
    if (part != "..") leading = false;
    Require(part != ".." || leading);
  }
}

// Compresses src with room to spare.
std::string Compressed(const std::string &src) {
  Buffer big(src.size() + 2);
  Require(CompressPath(big.get(), src.c_str(), big.size) == 0);
  return big.text();
}

void CheckCompressPath(const std::string &src, size_t dsize) {
  const std::string whole = Compressed(src);
  CheckNormal(whole);
  Require(whole.empty() || (whole[0] == '/') == (!src.empty() && src[0] == '/'));
  const std::vector<std::string_view> own = Components(src);
  for (const std::string_view part : Components(whole))
    Require(part.empty() || std::find(own.begin(), own.end(), part) != own.end());
  Require(Compressed(whole) == whole);

  Buffer dst(dsize);
  CheckFits(CompressPath(dst.get(), src.c_str(), dsize), dst, whole);

  Buffer same(src.size() + 1);
  std::memcpy(same.get(), src.c_str(), src.size() + 1);
  Require(CompressPath(same.get(), same.get(), same.size) == 0 && same.text() == whole);
}

void CheckPathCat(const std::string &cwd, const std::string &src, size_t dsize) {
  Buffer big(cwd.size() + src.size() + 3);
  Require(PathCat(big.get(), big.size, cwd.c_str(), src.c_str()) == 0);
  const std::string whole = big.text();
  CheckNormal(whole);
  if ((!src.empty() && src[0] == '/') || (!cwd.empty() && cwd[0] == '/')) Require(!whole.empty() && whole[0] == '/');
  if (!src.empty() && src[0] == '/') Require(whole == Compressed(src));
  Buffer dst(dsize);
  CheckFits(PathCat(dst.get(), dsize, cwd.c_str(), src.c_str()), dst, whole);
}

void CheckAbsoluteToRelative(const std::string &dir, const std::string &root, size_t rootlen, size_t dsize) {
  Buffer big(dir.size() + 1);
  Require(AbsoluteToRelative(big.get(), big.size, dir.c_str(), root.c_str(), rootlen) == 0);
  const std::string whole = big.text();
  Require(whole.size() <= dir.size() && dir.compare(dir.size() - whole.size(), whole.size(), whole) == 0);
  Buffer dst(dsize);
  CheckFits(AbsoluteToRelative(dst.get(), dsize, dir.c_str(), root.c_str(), rootlen), dst, whole);
  Buffer same(dir.size() + 1);
  std::memcpy(same.get(), dir.c_str(), dir.size() + 1);
  Require(AbsoluteToRelative(same.get(), same.size, same.get(), root.c_str(), rootlen) == 0 && same.text() == whole);
}

void CheckTrailingSlashes(const std::string &s) {
  std::string t = s;
  StrRemoveTrailingSlashes(t.data());
  const std::string once(t.c_str());
  Require(s.compare(0, once.size(), once) == 0);
  Require(once.size() <= 1 || once.back() != '/');
  Require(once.size() == s.size() || s.find_first_not_of('/', once.size()) == std::string::npos);
  StrRemoveTrailingSlashes(t.data());
  Require(once == t.c_str());
}

void CheckAbbrev(const std::string &s, size_t max, int mode) {
  Buffer dst(max + 1);
  AbbrevStr(dst.get(), s.c_str(), max, mode);
  Require(std::memchr(dst.get(), '\0', dst.size) != nullptr);
  const std::string got = dst.text();
  Require(got.size() <= max);
  if (s.size() <= max) Require(got == s);
}

bool PlainHost(const std::string &h) {
  return !h.empty() && h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                           std::string::npos;
}

struct UrlParts {
  std::string fn, rcwd, startdir, user, pass, host;
  bool noUser, noPass;
  unsigned port;
};

std::string Url(const UrlParts &u, const char *pass, size_t urlsize) {
  Buffer url(urlsize);
  Require(FileToURL(url.get(), urlsize, u.fn.c_str(), u.rcwd.c_str(), u.startdir.c_str(),
                    u.noUser ? nullptr : u.user.c_str(), pass, u.host.c_str(), u.port) == url.get());
  if (urlsize == 0) return "";
  Require(std::memchr(url.get(), '\0', urlsize) != nullptr);
  return url.text();
}

void CheckFileToURL(const UrlParts &u, size_t urlsize) {
  const char *pass = u.noPass ? nullptr : u.pass.c_str();
  const std::string got = Url(u, pass, urlsize);
  // Room for every byte %-encoded.
  const size_t room = 64 + 3 * (u.fn.size() + u.rcwd.size() + u.user.size() + u.host.size());
  const std::string whole = Url(u, pass, room);
  Require(whole.compare(0, 6, "ftp://") == 0);
  Require(got.empty() || got == whole);
  Require(got.empty() == (whole.size() >= urlsize));
  // Another password gives the same text: the real one is never in it.
  if (pass != nullptr && pass[0] != '\0') Require(Url(u, "another", room) == whole);

  if (!PlainHost(u.host) || u.host.size() >= sizeof(FTPConnectionInfo::host)) return;
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  Require(FTPInitLibrary(&lib) == 0 && FTPInitConnectionInfo(&lib, &conn, 4096) == 0);
  LineList dirs{};
  char fn[256];
  const int rc = FTPDecodeURL(&conn, whole.c_str(), &dirs, fn, sizeof(fn), nullptr, nullptr);
  Require(rc != -1);  // -2: a part too long for its field
  if (rc == 0) {
    Require(conn.host == u.host);
    Require(conn.port == (u.port == 0 ? 21u : u.port));
    const bool named = !u.noUser && !u.user.empty() && u.user != "anonymous" && u.user != "ftp";
    if (named) Require(conn.user == u.user);
  }
  DisposeLineListContents(&dirs);
  FTPDeallocateHost(&conn);
}

void CheckDecodeDirectoryURL(const std::string &url, size_t fnsize) {
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  Require(FTPInitLibrary(&lib) == 0 && FTPInitConnectionInfo(&lib, &conn, 4096) == 0);
  FTPConnectionInfo before;
  std::memcpy(&before, &conn, sizeof(conn));
  LineList dirs{};
  Buffer fn(fnsize);
  const int rc = DecodeDirectoryURL(&conn, url.c_str(), &dirs, fn.get(), fnsize);
  Require(rc == 0 || rc == -1 || rc == -2 || rc == kFtpErrMallocFailed);
  if (fnsize > 0) Require(std::memchr(fn.get(), '\0', fnsize) != nullptr);
  Require(Terminated(conn.host) && Terminated(conn.user) && Terminated(conn.pass));
  if (rc != 0) Require(std::memcmp(&conn, &before, sizeof(conn)) == 0 && dirs.nLines == 0);
  DisposeLineListContents(&dirs);
  FTPDeallocateHost(&conn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t dsize = data[0];
  const uint8_t pick = data[1];
  std::vector<std::string> f;
  std::string_view rest = kvfuzz::Text(data + 2, size - 2);
  while (f.size() < 6) {
    const size_t nul = rest.find('\0');
    f.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  const std::string &path = f[0], &cwd = f[1], &start = f[2];

  CheckCompressPath(path, dsize);
  CheckPathCat(cwd, path, dsize);
  CheckAbsoluteToRelative(path, cwd, (pick & 3) == 3 ? cwd.size() / 2 : cwd.size(), dsize);
  CheckTrailingSlashes(path);
  CheckAbbrev(path, dsize % 64, pick & 1);

  static constexpr unsigned kPorts[] = {0, 21, 2121, 65535};
  const UrlParts u{path, cwd, start, f[3], f[4], f[5], (pick & 4) != 0, (pick & 8) != 0, kPorts[pick >> 4 & 3]};
  CheckFileToURL(u, dsize);
  CheckDecodeDirectoryURL(path, dsize);
  return 0;
}
