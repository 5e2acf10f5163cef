// libFuzzer target for the ftp URL decoder: the input, up to its first NUL,
// is the URL text, decoded into a fresh session record, a directory list and
// a small file name buffer. Beyond the sanitizers' checks it aborts when a
// result breaks the decoder's contract.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "ftplib/linelist.h"
#include "ftplib/url.h"
#include "fuzz/fuzz_support.h"

using kvfuzz::Require;
using kvfuzz::Terminated;

namespace {

// Escapes never decode to a byte that would end or split a command line.
bool CommandSafe(const char *text) { return std::strpbrk(text, "\r\n") == nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string url(reinterpret_cast<const char *>(data), size);
  url.resize(std::strlen(url.c_str()));
  const bool rawLineEnd = !CommandSafe(url.c_str());

  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  Require(FTPInitLibrary(&lib) == 0 && FTPInitConnectionInfo(&lib, &conn, 4096) == 0);
  LineList dirs{};
  char fn[16];
  std::memset(fn, 'z', sizeof(fn));
  int xtype = 0, wantnlst = -1;
  const int rc = FTPDecodeURL(&conn, url.data(), &dirs, fn, sizeof(fn), &xtype, &wantnlst);

  Require(rc == 0 || rc == -1 || rc == -2);
  Require(Terminated(fn) && Terminated(conn.host) && Terminated(conn.user) && Terminated(conn.pass));
  Require(conn.port <= 65535);
  Require(xtype == kTypeBinary || xtype == kTypeAscii);
  Require(wantnlst == 0 || wantnlst == 1);
  if (rc == -1) Require(dirs.nLines == 0 && fn[0] == '\0' && std::strcmp(conn.host, "") == 0);
  int n = 0;
  for (const Line *lp = dirs.first; lp != nullptr; lp = lp->next, ++n) {
    Require(lp->line != nullptr);
    if (!rawLineEnd) Require(CommandSafe(lp->line));
  }
  Require(n == dirs.nLines);
  if (rc == 0 && !rawLineEnd)
    Require(CommandSafe(fn) && CommandSafe(conn.host) && CommandSafe(conn.user) && CommandSafe(conn.pass));

  DisposeLineListContents(&dirs);
  FTPDeallocateHost(&conn);
  return 0;
}
