// libFuzzer target for the hand-over reader ReadCore and the start directory
// of an adopted session. The stream ReadCore reads through a pipe is the
// image of a logged-in session on one end of a socket pair, changed by the
// input: byte 0 holds flags, bytes 1 and 2 a length (little-endian), byte 3
// the number of patches that follow, three bytes each: an offset into the
// image (little-endian) and the byte to put there. Unless a flag says
// otherwise, the two magics and the control socket are set right again after
// the patches, so that most inputs reach the adoption; with flag 8 the stream
// is cut to the length. A patched control socket that names another open
// socket is set to the session's own, so that no descriptor of the target's
// is taken. The rest of the input is the server's reply to the PWD of
// LearnAdoptedStartDir, into a buffer of byte 1's size. Beyond the
// sanitizers' checks it aborts when
//  - the records are neither left as they were, nor adopted, nor made
//    afresh;
//  - an adopted session keeps an address of the sender, a field without its
//    NUL, a value out of its range, or is not on the control socket;
//  - the start directory learned does not fit its buffer whole, or differs
//    from the session's, or a failure leaves either set;
//  - a descriptor is left open that was not open before (the adopted
//    socket closed afterwards).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/program.h"
#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "ftplib/internal/checks.h"
#include "ftplib/session.h"
#include "fuzz/fuzz_support.h"
#include "sh_util/batchlog.h"
#include "sh_util/batchmain.h"
#include "sh_util/handover.h"
#include "strn/strn.h"

using kvfuzz::Require;
using kvfuzz::Terminated;

namespace {

constexpr uint8_t kKeepLibraryMagic = 1;  // the patched library magic stays
constexpr uint8_t kKeepSessionMagic = 2;  // the patched session magic stays
constexpr uint8_t kKeepSocket = 4;        // the patched socket numbers stay
constexpr uint8_t kCut = 8;               // the stream ends at the length

// Far above the descriptors a run opens, so that no other file gets its number.
constexpr int32_t kControlFd = 900;

struct Image {
  FTPLibraryInfo lib;
  FTPConnectionInfo conn;
};

// The sender's records: a logged-in session on the control socket.
Image SenderImage() {
  Image im;
  std::memset(&im, 0, sizeof(im));
  Require(FTPInitLibrary(&im.lib) == 0 && FTPInitConnectionInfo(&im.lib, &im.conn, 4096) == 0);
  Strncpy(im.lib.ourHostName, "client.example.org", sizeof(im.lib.ourHostName));
  Strncpy(im.conn.host, "ftp.example.org", sizeof(im.conn.host));
  Strncpy(im.conn.user, "ann", sizeof(im.conn.user));
  Strncpy(im.conn.pass, "secret", sizeof(im.conn.pass));
  im.conn.connected = 1;
  im.conn.loggedIn = 1;
  im.conn.ctrlSocketR = im.conn.ctrlSocketW = kControlFd;
  FTPDeallocateHost(&im.conn);
  // Addresses of the sending process, meaningless to the receiver.
  im.conn.debugLogProc = reinterpret_cast<FTPLogProc>(0x1234);
  im.conn.buf = reinterpret_cast<char *>(0x5678);
  return im;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool IsSocket(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Where a session record's member lies in the stream.
constexpr size_t kConnAt = sizeof(FTPLibraryInfo);

// The stream the input makes of the sender's records, sent back to back.
std::string Stream(const uint8_t *data, size_t size, const Image &sender) {
  std::string stream(reinterpret_cast<const char *>(&sender.lib), sizeof(sender.lib));
  stream.append(reinterpret_cast<const char *>(&sender.conn), sizeof(sender.conn));
  const size_t patches = 4 + 3 * static_cast<size_t>(data[3]);
  for (size_t i = 4; i + 2 < size && i < patches; i += 3)
    stream[static_cast<size_t>(data[i] | data[i + 1] << 8) % stream.size()] = static_cast<char>(data[i + 2]);
  auto put = [&stream](size_t at, const void *value, size_t n) { std::memcpy(stream.data() + at, value, n); };
  const uint8_t flags = data[0];
  if ((flags & kKeepLibraryMagic) == 0)
    put(offsetof(FTPLibraryInfo, magic), sender.lib.magic, sizeof(sender.lib.magic));
  if ((flags & kKeepSessionMagic) == 0)
    put(kConnAt + offsetof(FTPConnectionInfo, magic), sender.conn.magic, sizeof(sender.conn.magic));
  for (const size_t at : {kConnAt + offsetof(FTPConnectionInfo, ctrlSocketR),
                          kConnAt + offsetof(FTPConnectionInfo, ctrlSocketW)}) {
    int32_t fd;
    std::memcpy(&fd, stream.data() + at, sizeof(fd));
    if ((flags & kKeepSocket) == 0 || (fd != kControlFd && IsSocket(fd))) put(at, &kControlFd, sizeof(kControlFd));
  }
  if ((flags & kCut) != 0) stream.resize(static_cast<size_t>(data[1] | data[2] << 8) % stream.size());
  return stream;
}

// The server's reply to PWD: the input after the patches.
std::string_view Reply(const uint8_t *data, size_t size) {
  const size_t at = 4 + 3 * static_cast<size_t>(data[3]);
  return at < size ? kvfuzz::Text(data + at, size - at) : std::string_view();
}

void CheckStartDir(std::string_view reply, int server, size_t dsize) {
  // Small enough for the socket's buffer: written whole before the call.
  Require(send(server, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size()));
  shutdown(server, SHUT_WR);
  std::string dst(dsize + 1, 'J');
  const int rc = LearnAdoptedStartDir(dst.data(), dsize);
  Require(rc == 0 || rc == -1);
  if (dsize > 0) Require(std::memchr(dst.data(), '\0', dsize) != nullptr);
  Require(dst[dsize] == 'J');
  if (rc == 0) {
    Require(gConn.startingWorkingDirectory != nullptr && std::strcmp(gConn.startingWorkingDirectory, dst.c_str()) == 0);
  } else {
    if (dsize > 0) Require(dst[0] == '\0');
    Require(gConn.startingWorkingDirectory == nullptr);
  }
}

bool Fresh() {
  return CheckConnectionInfo(&gConn) == 0 && gConn.connected == 0 && gConn.ctrlSocketR == -1 &&
         gConn.ctrlSocketW == -1 && gConn.cin == nullptr && gConn.cout == nullptr && gConn.host[0] == '\0' &&
         gConn.lip == &gLib;
}

void CheckAdopted() {
  Require(gConn.lip == &gLib && CheckLibraryInfo(&gLib) == 0 && CheckConnectionInfo(&gConn) == 0);
  Require(Terminated(gLib.ourHostName) && Terminated(gLib.defaultAnonPassword));
  Require(Terminated(gConn.host) && Terminated(gConn.user) && Terminated(gConn.pass) && Terminated(gConn.acct) &&
          Terminated(gConn.actualHost) && Terminated(gConn.ip) && Terminated(gConn.lastFTPCmdResultStr) &&
          Terminated(gConn.firewallHost) && Terminated(gConn.firewallUser) && Terminated(gConn.firewallPass));
  Require(gConn.debugLogProc == DebugHook && gConn.errLogProc == nullptr && gConn.debugLog == nullptr &&
          gConn.errLog == nullptr && gConn.progress == nullptr && gConn.onConnectMsgProc == nullptr &&
          gConn.redialStatusProc == nullptr && gConn.printResponseProc == nullptr &&
          gConn.onLoginMsgProc == nullptr && gConn.passphraseProc == nullptr);
  Require(gConn.startingWorkingDirectory == nullptr && gConn.rname == nullptr && gConn.lname == nullptr);
  Require(gConn.lastFTPCmdResultLL.first == nullptr && gConn.lastFTPCmdResultLL.nLines == 0 && gConn.errNo == 0);
  Require(gConn.buf != nullptr && gConn.bufSize > 0 && gConn.bufSize <= kMaxTransferBufSize);
  Require(gConn.ctrlSocketR == kControlFd && gConn.ctrlSocketW == kControlFd && gConn.dataSocket == -1);
  Require(gConn.cin != nullptr && gConn.cout != nullptr && fileno(gConn.cin) != kControlFd &&
          fileno(gConn.cout) != kControlFd && fileno(gConn.cin) != fileno(gConn.cout));
  Require(gConn.dataPortMode >= kDataPortModePort && gConn.dataPortMode <= kDataPortModePasvThenPort);
  Require(gConn.firewallType >= 0 && gConn.firewallType <= 7);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gLogFile = std::fopen("/dev/null", "a");
  if (gLogFile == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || Reply(data, size).size() > 4096) return 0;
  static const Image sender = SenderImage();
  const int before = kvfuzz::OpenDescriptors();

  int sv[2], p[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || dup2(sv[0], kControlFd) != kControlFd || pipe(p) != 0)
    std::abort();  // the machine's, not a finding
  close(sv[0]);
  const std::string stream = Stream(data, size, sender);
  // The image is far smaller than a pipe holds.
  Require(PWrite(p[1], stream.data(), stream.size()) == static_cast<int>(stream.size()));
  close(p[1]);

  FTPInit();
  FTPLibraryInfo lib;
  FTPConnectionInfo conn;
  std::memcpy(&lib, &gLib, sizeof(lib));
  std::memcpy(&conn, &gConn, sizeof(conn));
  ReadCore(p[0]);
  close(p[0]);

  const bool untouched = std::memcmp(&lib, &gLib, sizeof(lib)) == 0 && std::memcmp(&conn, &gConn, sizeof(conn)) == 0;
  const bool adopted = !untouched && gConn.cin != nullptr;
  Require(untouched || adopted || Fresh());
  if (adopted) {
    CheckAdopted();
    CheckStartDir(Reply(data, size), sv[1], data[1]);
  }

  FTPShutdownHost(&gConn);
  if (IsOpen(kControlFd)) close(kControlFd);
  close(sv[1]);
  Require(kvfuzz::OpenDescriptors() == before);
  return 0;
}
