// Shared by the fuzz targets: the contract check; a session on one end of a
// socket pair (set up as testutil/ftp/session_fixture.h does) whose server
// side the target plays with the fuzzer's bytes; and, for the targets of the
// programs' parsers, a scratch folder, files and streams made of the input,
// its lines, and key sequences decoded from its bytes.
#ifndef KAVEX_FUZZ_FUZZ_SUPPORT_H
#define KAVEX_FUZZ_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "socketio/srl.h"

namespace kvfuzz {

// A broken contract is a finding: abort, so that libFuzzer keeps the input.
inline void Require(bool ok) {
  if (!ok) std::abort();
}

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

// The input as text.
inline std::string_view Text(const uint8_t *data, size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

// The pieces of text between the separators (a last one without a
// separator after it counts too, an empty text has none).
inline std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const size_t end = text.find(sep);
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return pieces;
}

// The lines of text, split at LF.
inline std::vector<std::string_view> Lines(std::string_view text) { return Split(text, '\n'); }

// text with "#" put before each of its lines: every reader of these files
// must then take nothing from it.
inline std::string Commented(std::string_view text) {
  std::string out;
  for (const std::string_view line : Lines(text)) {
    out += '#';
    out += line;
    out += '\n';
  }
  return out;
}

// The longest line of text, without its LF.
inline size_t LongestLine(std::string_view text) {
  size_t most = 0;
  for (const std::string_view line : Lines(text)) most = line.size() > most ? line.size() : most;
  return most;
}

// True when value stands in text followed by one of `ends` or the text's
// end: a value a reader took whole, not cut out of a longer one.
inline bool StandsWhole(std::string_view text, std::string_view value, std::string_view ends = "\r\n") {
  for (size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
    const size_t after = at + value.size();
    if (after == text.size() || ends.find(text[after]) != std::string_view::npos) return true;
  }
  return false;
}

// A folder of this process for the files a target reads and writes; in
// memory where the machine has /dev/shm, as the rewrites sync their files.
// Removed when the process exits normally.
class ScratchDir {
 public:
  static const std::string &Path() {
    static ScratchDir dir;
    return dir.path_;
  }
  // Removes everything in the folder.
  static void Clear() {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(Path(), ec))
      std::filesystem::remove_all(entry.path(), ec);
  }

 private:
  ScratchDir() {
    for (const char *base : {"/dev/shm", "/tmp"}) {
      std::string templ = std::string(base) + "/kvfuzz-XXXXXX";
      if (mkdtemp(templ.data()) != nullptr) {
        path_ = templ;
        return;
      }
    }
    std::abort();  // the machine's, not a finding
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path_;
};

// Writes text as the whole file at path with mode (whatever the umask).
inline void WriteFile(const std::string &path, std::string_view text, mode_t mode = 0600) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || fchmod(fd, mode) != 0) std::abort();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// A read stream over a copy of text (fmemopen), closed with the object.
class ReadStream {
 public:
  explicit ReadStream(std::string_view text) : text_(text) {
    fp_ = fmemopen(text_.data(), text_.size(), "r");
    if (fp_ == nullptr) std::abort();
  }
  ~ReadStream() { std::fclose(fp_); }
  ReadStream(const ReadStream &) = delete;
  ReadStream &operator=(const ReadStream &) = delete;
  FILE *get() const { return fp_; }

 private:
  std::string text_;
  FILE *fp_;
};

// Key codes from input bytes: a byte is its own key, except kEscape, which
// takes the next byte as an index into the special keys (another kEscape
// there is the byte itself). So every byte and every special key can be met.
class KeyReader {
 public:
  static constexpr uint8_t kEscape = 0xff;
  KeyReader(std::string_view bytes, std::initializer_list<int> specials) : bytes_(bytes), specials_(specials) {}
  bool Next(int *key) {
    if (at_ >= bytes_.size()) return false;
    const auto b = static_cast<uint8_t>(bytes_[at_++]);
    if (b != kEscape || at_ >= bytes_.size()) {
      *key = b;
      return true;
    }
    const auto i = static_cast<uint8_t>(bytes_[at_++]);
    *key = i == kEscape ? kEscape : specials_[i % specials_.size()];
    return true;
  }
  // The bytes not yet read.
  std::string_view Rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::vector<int> specials_;
  size_t at_ = 0;
};

// The number of open descriptors among the first 1024.
inline int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return n;
}

// Log lines are only measured, so that the sanitizers see every byte of them.
inline void SinkLog(const FTPConnectionInfo *, const char *line) { Require(std::strlen(line) < 1u << 20); }

class PairedSession {
 public:
  // A setup failure (no descriptors left) is the machine's, not the library's.
  PairedSession() {
    int fds[2];
    if (FTPInitLibrary(&lib_) != 0 || FTPInitConnectionInfo(&lib_, &conn_, 4096) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
      std::abort();
    peer_ = fds[1];
    conn_.ctrlSocketR = conn_.ctrlSocketW = fds[0];
    // Short, so that a read that should have met end of file cannot stall a run.
    conn_.ctrlTimeout = 1;
    if (InitSReadlineInfo(&conn_.ctrlSrl, fds[0], conn_.srlBuf, sizeof(conn_.srlBuf), 1) != 0) std::abort();
    conn_.connected = 1;
    conn_.debugLogProc = SinkLog;
    conn_.errLogProc = SinkLog;
  }
  ~PairedSession() {
    // The client's end goes first, so that a writer still waiting to send
    // fails at once and can be joined.
    if (conn_.ctrlSocketR >= 0) close(conn_.ctrlSocketR);
    conn_.ctrlSocketR = conn_.ctrlSocketW = -1;
    DisposeSReadlineInfo(&conn_.ctrlSrl);
    FTPDeallocateHost(&conn_);
    if (writer_.joinable()) writer_.join();
    close(peer_);
  }
  PairedSession(const PairedSession &) = delete;
  PairedSession &operator=(const PairedSession &) = delete;

  FTPConnectionInfo *conn() { return &conn_; }

  // Sends `data` as the server and then ends the server's sending side, so
  // that the client's reads end at end of file. What fits the socket buffer
  // is written at once; a longer input is finished by a thread while the
  // client reads. The client may still send: its commands are never read.
  void Serve(const uint8_t *data, size_t size) {
    fcntl(peer_, F_SETFL, fcntl(peer_, F_GETFL) | O_NONBLOCK);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = send(peer_, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == size) {
      shutdown(peer_, SHUT_WR);
      return;
    }
    writer_ = std::thread([this, data, done, size] {
      size_t at = done;
      while (at < size) {
        const ssize_t n = send(peer_, data + at, size - at, MSG_NOSIGNAL);
        if (n > 0) {
          at += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          pollfd p{peer_, POLLOUT, 0};
          (void)poll(&p, 1, 1000);
        } else {
          break;  // the client has closed its end
        }
      }
      shutdown(peer_, SHUT_WR);
    });
  }

 private:
  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
  int peer_ = -1;
  std::thread writer_;
};

}  // namespace kvfuzz

#endif
