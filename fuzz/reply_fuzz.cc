// libFuzzer target for the reply reader: the input is what a server sends on
// the control connection. It is served through a socket pair, then the replies
// are read one after another until a read fails, and each is finished as the
// library's commands finish theirs. Beyond the sanitizers' checks it aborts
// when a reply breaks the reader's contract or the reading does not end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ftplib/ftp.h"
#include "ftplib/internal/reply.h"
#include "fuzz/fuzz_support.h"

using kvfuzz::Require;

namespace {

void CheckReply(const Response &r) {
  Require(r.codeType >= 0 && r.codeType <= 9);
  Require(r.code >= 0 && r.code <= 999);
  Require(r.msg.nLines >= 1);
  int n = 0;
  for (const Line *lp = r.msg.first; lp != nullptr; lp = lp->next, ++n) {
    Require(lp->line != nullptr && std::strlen(lp->line) <= kMaxReplyLineLength);
    Require(std::strchr(lp->line, '\n') == nullptr && std::strchr(lp->line, '\r') == nullptr);
  }
  Require(n == r.msg.nLines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::PairedSession session;
  FTPConnectionInfo *cip = session.conn();
  session.Serve(data, size);

  // Each read takes at least one byte or fails, so this many suffice.
  for (size_t reads = 0;; ++reads) {
    Require(reads <= size);
    ResponsePtr rp = InitResponse();
    Require(rp != nullptr);
    const int r = GetResponse(cip, rp);
    if (r == 0) CheckReply(*rp);
    DoneWithResponse(cip, rp);
    if (r == 0) continue;
    Require(r == kFtpErrInvalidReply || r == kFtpErrControlClosed || r == kFtpErrControlTimedOut);
    // A line that is no reply leaves the session up; every other failure ends it.
    if (r == kFtpErrInvalidReply && cip->ctrlSocketR >= 0) continue;
    Require(cip->ctrlSocketR == -1 && cip->ctrlSocketW == -1);
    break;
  }
  return 0;
}
