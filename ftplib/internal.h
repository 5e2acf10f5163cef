// Small helpers shared by the library's modules; not part of its interface.
//
// Conventions:
//  1. Everything here is inline and keeps no state.
#ifndef KAVEX_FTPLIB_INTERNAL_H
#define KAVEX_FTPLIB_INTERNAL_H

#include <ctime>

#include "ftplib/ftp.h"
#include "ftplib/log.h"
#include "ftplib/reply.h"

namespace ftplib_internal {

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

// Owns one reply record for one command exchange; finished (traced and
// stored as the last reply) on every path.
class Reply {
 public:
  explicit Reply(FTPCIPtr cip) : cip_(cip), rp_(InitResponse()) {}
  ~Reply() { DoneWithResponse(cip_, rp_); }
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ResponsePtr get() const { return rp_; }
  explicit operator bool() const { return rp_ != nullptr; }
  // The text of the first line, or "".
  const char *firstLine() const {
    return rp_ != nullptr && rp_->msg.first != nullptr && rp_->msg.first->line != nullptr ? rp_->msg.first->line
                                                                                           : "";
  }

 private:
  FTPCIPtr cip_;
  ResponsePtr rp_;
};

}  // namespace ftplib_internal

#endif
