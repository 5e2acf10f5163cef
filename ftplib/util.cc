#include "ftplib/util.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "strn/strn.h"

namespace {

constexpr size_t kMkDirsBufSize = 512;
constexpr size_t kFirstCwdBufSize = 128;

// mkdir that accepts an existing directory: "a//b" and "a/./b" name one
// directory twice on the way down.
int MkDirOrExisting(const char *path, mode_t mode) {
  if (mkdir(path, mode) == 0) return 0;
  if (errno != EEXIST) return -1;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  errno = ENOTDIR;
  return -1;
}

int ClampToInt(size_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

FTPSigProc KvSignal(int sig, FTPSigProc handler) {
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof(sa));
  std::memset(&old, 0, sizeof(old));
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  if (sigaction(sig, &sa, &old) < 0) return SIG_ERR;
  return old.sa_handler;
}

namespace {
sigset_t PipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}
bool SigPipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}
}  // namespace

namespace {
// Holds alive on this thread: only the outermost one touches the signal
// mask, so a transfer that holds SIGPIPE once pays nothing per write.
thread_local int tHoldDepth = 0;
}  // namespace

SigPipeHold::SigPipeHold() {
  if (tHoldDepth++ > 0) return;
  const sigset_t pipeOnly = PipeOnly();
  held_ = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old_) == 0;
  // A SIGPIPE the caller already has coming is not ours to take.
  wasPending_ = held_ && SigPipePending();
}

SigPipeHold::~SigPipeHold() {
  --tHoldDepth;
  if (!held_) return;
  const int saved = errno;
  if (!wasPending_ && SigPipePending()) {
    const sigset_t pipeOnly = PipeOnly();
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  (void)pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  errno = saved;
}

int WriteLocal(int fd, const void *buf, size_t n) {
  const SigPipeHold hold;
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return -1;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int MkDirs(const char *path, mode_t mode) {
  struct stat st;
  if (access(path, F_OK) == 0) {
    if (stat(path, &st) < 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
  }

  char buf[kMkDirsBufSize];
  const size_t len = std::strlen(path);
  if (len >= sizeof(buf)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(buf, path, len + 1);

  char *slash = std::strrchr(buf, '/');
  if (slash == nullptr) return MkDirOrExisting(buf, mode);
  if (slash[1] == '\0') {
    while (slash > buf && *slash == '/') *slash-- = '\0';
    slash = std::strrchr(buf, '/');
    if (slash == nullptr) return MkDirOrExisting(buf, mode);
  }

  // Backwards to the deepest ancestor that exists; creation starts behind it.
  char *start = buf;
  for (char *cut = slash; cut != nullptr;) {
    *cut = '\0';
    const bool exists = buf[0] != '\0' && access(buf, F_OK) == 0;
    *cut = '/';
    if (exists) {
      start = cut + 1;
      break;
    }
    cut = cut == buf ? nullptr
                     : static_cast<char *>(memrchr(buf, '/', static_cast<size_t>(cut - buf)));
  }

  // Forwards: every prefix ending before a "/", then the whole path.
  for (char *p = start;;) {
    char *next = std::strchr(p, '/');
    if (next == nullptr) return MkDirOrExisting(buf, mode);
    p = next + 1;
    if (next == buf) continue;  // the root of an absolute path
    *next = '\0';
    const int rc = MkDirOrExisting(buf, mode);
    *next = '/';
    if (rc < 0) return -1;
  }
}

char *FTPGetLocalCWD(char *buf, size_t size) {
  static char *cwdBuf = nullptr;
  static size_t cwdBufSize = 0;
  if (cwdBuf == nullptr) {
    cwdBuf = static_cast<char *>(std::malloc(kFirstCwdBufSize));
    if (cwdBuf == nullptr) return nullptr;
    cwdBufSize = kFirstCwdBufSize;
  }
  for (;;) {
    errno = 0;
    if (getcwd(cwdBuf, cwdBufSize) != nullptr) {
      Strncpy(buf, cwdBuf, size);
      return buf;
    }
    if (errno != ERANGE) {
      Strncpy(buf, ".", size);
      return nullptr;
    }
    char *bigger = static_cast<char *>(std::realloc(cwdBuf, cwdBufSize * 2));
    if (bigger == nullptr) return nullptr;
    cwdBuf = bigger;
    cwdBufSize *= 2;
  }
}

char *FGets(char *buf, size_t size, FILE *fp) {
  if (size < 2) {
    if (size == 1) buf[0] = '\0';
    return nullptr;
  }
  if (std::fgets(buf, ClampToInt(size - 1), fp) == nullptr) {
    std::memset(buf, 0, size);
    return nullptr;
  }
  buf[size - 1] = '\0';
  const size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') buf[len - 1] = '\0';
  return buf;
}

void CloseFile(FILE **fpp) {
  FILE *fp = *fpp;
  if (fp != nullptr && fp != stdin && fp != stdout && fp != stderr) std::fclose(fp);
  *fpp = nullptr;
}

int SetSockBufSize(int sockfd, size_t rsize, size_t ssize) {
  int rc = -1;
  if (ssize != 0) {
    const int opt = ClampToInt(ssize);
    rc = setsockopt(sockfd, SOL_SOCKET, SO_SNDBUF, &opt, sizeof(opt));
  }
  if (rsize != 0) {
    const int opt = ClampToInt(rsize);
    rc = setsockopt(sockfd, SOL_SOCKET, SO_RCVBUF, &opt, sizeof(opt));
  }
  return rc;
}

int GetSockBufSize(int sockfd, size_t *rsizeOut, size_t *ssizeOut) {
  int rc = -1;
  auto get = [&rc, sockfd](int option, size_t *out) {
    int opt = 0;
    socklen_t optlen = sizeof(opt);
    rc = getsockopt(sockfd, SOL_SOCKET, option, &opt, &optlen);
    *out = rc == 0 && opt > 0 ? static_cast<size_t>(opt) : 0;
  };
  if (ssizeOut != nullptr) get(SO_SNDBUF, ssizeOut);
  if (rsizeOut != nullptr) get(SO_RCVBUF, rsizeOut);
  return rc;
}

void *Realloc(void *ptr, size_t size) {
  return ptr == nullptr ? std::malloc(size) : std::realloc(ptr, size);
}

void Scramble(unsigned char *dst, size_t dstsize, const unsigned char *src, const char *key) {
  if (dstsize == 0) return;
  const size_t keyLen = key != nullptr ? std::strlen(key) : 0;
  size_t i = 0;
  if (keyLen > 0) {
    for (; i < dstsize - 1 && src[i] != '\0'; ++i)
      dst[i] = static_cast<unsigned char>(src[i] ^ static_cast<unsigned char>(key[i % keyLen]));
  }
  dst[i] = '\0';
}
