// Small helpers shared by the library's modules; not part of its interface.
//
// Conventions:
//  1. Everything here is inline and keeps no state.
#ifndef KAVEX_FTPLIB_INTERNAL_COMMON_H
#define KAVEX_FTPLIB_INTERNAL_COMMON_H

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "ftplib/ftp.h"
#include "ftplib/internal/checks.h"
#include "ftplib/internal/log.h"
#include "ftplib/internal/reply.h"

namespace ftplib_internal {

// Spare slots of the session record's `reserved` that the library uses.
constexpr int kReservedFinalReplyRead = 0;  // the data command's final reply came at once
constexpr int kReservedStartFailCode = 1;   // the reply code behind kFtpErrStartDataTransfer

// Records `code` as the session's last error and returns it.
inline int Fail(FTPCIPtr cip, int code) {
  cip->errNo = code;
  return code;
}

// The one report of a reply record that could not be allocated.
inline int MallocFailed(FTPCIPtr cip) {
  Error(cip, 0, "Malloc failed.\n");
  return Fail(cip, kFtpErrMallocFailed);
}

inline bool Empty(const char *s) { return s == nullptr || *s == '\0'; }

// Modification times within a second of each other count as equal.
inline bool SameTime(time_t a, time_t b) { return (a > b ? a - b : b - a) <= 1; }

// The replies that say a command is not implemented at all.
inline bool IsNotImplemented(int code) { return code == 500 || code == 502 || code == 504; }

// A capability learned from the answer to its command (reply `code`): a
// success sets *has to 1, a command not implemented to 0 for the rest of
// the session. 0 on success, else `notAvailable` or `failed` (in errNo).
inline int LearnCapability(FTPCIPtr cip, int32_t *has, bool success, int code, int notAvailable, int failed) {
  if (success) {
    *has = 1;
    return 0;
  }
  if (IsNotImplemented(code)) {
    *has = 0;
    return Fail(cip, notAvailable);
  }
  return Fail(cip, failed);
}

// Owns one reply record for one command exchange; finished (traced and
// stored as the last reply) on every path. A record that could not be made
// is reported by the caller (MallocFailed), which knows what to undo first.
class Reply {
 public:
  explicit Reply(FTPCIPtr cip) : cip_(cip), rp_(InitResponse()) {}
  ~Reply() { DoneWithResponse(cip_, rp_); }
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ResponsePtr get() const { return rp_; }
  ResponsePtr operator->() const { return rp_; }
  explicit operator bool() const { return rp_ != nullptr; }
  // The text of the first line, or "".
  const char *firstLine() const {
    return rp_ != nullptr && rp_->msg.first != nullptr && rp_->msg.first->line != nullptr ? rp_->msg.first->line
                                                                                           : "";
  }
  // Finishes the reply now rather than at the end of the scope, where what
  // follows must come after its trace or find it stored.
  void Finish() {
    DoneWithResponse(cip_, rp_);
    rp_ = nullptr;
  }
  // Finishes the reply and keeps the record for the next command.
  void Reset() { ReInitResponse(cip_, rp_); }
  // Frees a record that no reply was read into, untraced and unstored: the
  // session's last reply stays pending.
  void Discard() {
    std::free(rp_);
    rp_ = nullptr;
  }

 private:
  FTPCIPtr cip_;
  ResponsePtr rp_;
};

// The block a transfer moves per system call: the session's transfer buffer,
// or a larger one for the length of the transfer when that buffer is smaller
// than `minSize`, so that a 4 KiB buffer does not cost a round of system calls
// per 4 KiB. The larger one starts on a page boundary: file and socket data
// lie in page-aligned pieces, and copying them to a few bytes past a page
// boundary (where malloc puts a large block) measured far slower.
// Falls back to the session's buffer when the larger one cannot be had.
class TransferBlock {
 public:
  static constexpr size_t kMinSize = 64 * 1024;
  static constexpr size_t kPage = 4096;
  explicit TransferBlock(FTPCIPtr cip, size_t minSize = kMinSize) : data_(cip->buf), size_(cip->bufSize) {
    if (size_ < minSize) {
      const size_t pages = (minSize + kPage - 1) / kPage * kPage;
      if (char *big = static_cast<char *>(std::aligned_alloc(kPage, pages)); big != nullptr) {
        own_ = data_ = big;
        size_ = pages;
      }
    }
    if (size_ > static_cast<size_t>(INT_MAX)) size_ = static_cast<size_t>(INT_MAX);
  }
  ~TransferBlock() { std::free(own_); }
  TransferBlock(const TransferBlock &) = delete;
  TransferBlock &operator=(const TransferBlock &) = delete;
  char *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char *own_ = nullptr;
  char *data_;
  size_t size_;
};

}  // namespace ftplib_internal

#endif
