// libFuzzer target for the handling of the replies to PASV, SIZE, MDTM and
// MLST: the input is split at NUL bytes (which no reply line keeps) into the
// server's answers to the four commands, in that order. Each query runs on a
// session of its own over a socket pair, its answer written as the server's
// before the call; the client's command is left unread. Beyond the
// sanitizers' checks it aborts when a result breaks the query's contract.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#include "ftplib/dircmds.h"
#include "ftplib/ftp.h"
#include "ftplib/internal/data.h"
#include "ftplib/parsers.h"
#include "ftplib/queries.h"
#include "fuzz/fuzz_support.h"

using kvfuzz::Require;

namespace {

// A session whose server has already sent `reply`.
struct Answered : kvfuzz::PairedSession {
  explicit Answered(std::string_view reply) {
    Serve(reinterpret_cast<const uint8_t *>(reply.data()), reply.size());
    // Set already: SIZE would otherwise send TYPE first, which takes the answer.
    conn()->curTransferType = kTypeBinary;
  }
};

void Pasv(std::string_view reply) {
  Answered s(reply);
  sockaddr_in sa;
  std::memset(&sa, 0xA5, sizeof(sa));
  int weird = -1;
  const int r = Passive(s.conn(), &sa, &weird);
  Require(r <= 0);
  if (r == 0) Require(sa.sin_family == AF_INET && weird >= 0 && weird <= 6);
  if (r < 0) Require(s.conn()->errNo == r);
}

void Size(std::string_view reply) {
  Answered s(reply);
  int64_t size = 7;
  const int r = FTPFileSize(s.conn(), "file", &size, kTypeBinary);
  Require(r <= 0);
  Require(r == 0 ? size >= -1 : size == -1);
}

void Mdtm(std::string_view reply) {
  Answered s(reply);
  time_t mdtm = 7;
  const int r = FTPFileModificationTime(s.conn(), "file", &mdtm);
  Require(r <= 0);
  if (r != 0) Require(mdtm == static_cast<time_t>(-1));
}

void Mlst(std::string_view reply) {
  Answered s(reply);
  MLstItem item;
  std::memset(&item, 'z', sizeof(item));
  const int r = FTPMListOneFile(s.conn(), "file", &item);
  Require(r <= 0);
  if (r == 0) {
    Require(std::memchr(item.fname, '\0', sizeof(item.fname)) != nullptr);
    Require(std::memchr(item.perm, '\0', sizeof(item.perm)) != nullptr);
    Require(std::memchr(item.owner, '\0', sizeof(item.owner)) != nullptr);
    Require(std::memchr(item.group, '\0', sizeof(item.group)) != nullptr);
    Require(item.ftype == '-' || item.ftype == 'd');
    Require(item.fsize >= -1);
    Require(item.mode == -1 || (item.mode & ~0777) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  for (void (*query)(std::string_view) : {Pasv, Size, Mdtm, Mlst}) {
    const size_t sep = rest.find('\0');
    query(rest.substr(0, sep));
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
  }
  return 0;
}
