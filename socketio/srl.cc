#include "socketio/srl.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "socketio/sio.h"

namespace {

constexpr size_t kMinOwnBuffer = 512;

using Clock = std::chrono::steady_clock;

void MarkEmpty(SReadlineInfo *srl) {
  std::memset(srl->buf, 0, srl->bufSizeMax);
  srl->bufPtr = srl->bufLim = srl->buf + srl->bufSizeMax;
}

// The reader's own refill limit, cut to the whole seconds (rounded up) left
// before `deadline`; 0, which SRead takes as "at once", once it has passed.
int RefillLimit(const SReadlineInfo *srl, Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  return seconds < srl->timeoutLen ? static_cast<int>(seconds) : srl->timeoutLen;
}

}  // namespace

int InitSReadlineInfo(SReadlineInfo *srl, int fd, char *buf, size_t bsize, int tlen) {
  int owned = 0;
  if (buf == nullptr) {
    if (bsize < kMinOwnBuffer) bsize = kMinOwnBuffer;
    buf = static_cast<char *>(std::malloc(bsize));
    if (buf == nullptr) return -1;
    owned = 1;
  }
  srl->buf = buf;
  srl->bufSize = srl->bufSizeMax = bsize;
  srl->malloc = owned;
  srl->fd = fd;
  srl->timeoutLen = tlen;
  MarkEmpty(srl);
  return 0;
}

void FlushSReadlineInfo(SReadlineInfo *srl) {
  srl->bufSize = srl->bufSizeMax;
  MarkEmpty(srl);
}

void DisposeSReadlineInfo(SReadlineInfo *srl) {
  if (srl->buf != nullptr) {
    std::memset(srl->buf, 0, srl->bufSizeMax);
    if (srl->malloc == 1) std::free(srl->buf);
  }
  std::memset(srl, 0, sizeof(*srl));
}

int SReadline(SReadlineInfo *srl, char *linebuf, size_t linebufsize) {
  size_t unlimited = SIZE_MAX;
  return SReadlineBounded(srl, linebuf, linebufsize, &unlimited, Clock::time_point::max());
}

int SReadlineBounded(SReadlineInfo *srl, char *linebuf, size_t linebufsize, size_t *budget,
                     Clock::time_point deadline) {
  if (linebufsize == 0) return 0;
  const size_t room = linebufsize - 1;
  size_t stored = 0;
  int result = 0;
  while (stored < room) {
    if (*budget == 0) {
      result = kSrlBudgetSpent;
      break;
    }
    if (srl->bufPtr >= srl->bufLim) {
      const int n = SRead(srl->fd, srl->buf, srl->bufSizeMax, RefillLimit(srl, deadline), 0);
      if (n <= 0) {
        result = n;  // 0: end of file ends the line; negative: the call's result
        break;
      }
      srl->bufPtr = srl->buf;
      srl->bufLim = srl->buf + n;
    }
    --*budget;
    const char c = *srl->bufPtr++;
    if (c == '\r' || c == '\0') continue;
    linebuf[stored++] = c;
    if (c == '\n') break;
  }
  linebuf[stored] = '\0';
  return result < 0 ? result : static_cast<int>(stored);
}
