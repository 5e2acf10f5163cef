// libFuzzer target for the stored-password codecs and the number readers of
// the text files: the first byte of the input is a buffer size, the second
// says whether results are terminated, the rest is the text or the bytes.
// Every result buffer is a heap block of exactly its size, so that ASan sees
// a byte written past it. Beyond that it aborts when
//  - FromBase64 stores more than fits, or keeps part of a value it refuses:
//    what it stores is a start of the whole decoding, and what it leaves out
//    are zero fill bytes only, else the result is -1 with the buffer zeroed;
//  - ToBase64 then FromBase64 does not give the bytes back, and likewise
//    EncodeStoredPassword then DecodeStoredPassword for a password;
//  - DecimalInt differs from strtoll held to the range of int, or
//    StrToBool gives anything but 0 or 1.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "client/encode.h"
#include "fuzz/fuzz_support.h"

using kvfuzz::Require;

namespace {

// A heap block of exactly n bytes (one for n 0, never touched then).
class Block {
 public:
  explicit Block(size_t n) : bytes_(new unsigned char[n > 0 ? n : 1]), size_(n) {
    std::memset(bytes_.get(), 0xA5, n > 0 ? n : 1);
  }
  unsigned char *get() { return bytes_.get(); }
  size_t size() const { return size_; }
  bool AllZero() const {
    for (size_t i = 0; i < size_; ++i)
      if (bytes_[i] != 0) return false;
    return true;
  }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  size_t size_;
};

void CheckDecode(std::string_view text, size_t dsize, int terminate) {
  // The whole decoding: at most 3 bytes for every 4 characters.
  Block all(text.size() / 4 * 3 + 3);
  const int whole = FromBase64(all.get(), all.size(), text.data(), text.size(), 0);
  Require(whole >= 0 && static_cast<size_t>(whole) <= text.size() / 4 * 3 + 2);

  Block dst(dsize);
  const int rc = FromBase64(dst.get(), dst.size(), text.data(), text.size(), terminate);
  const size_t room = terminate != 0 ? (dsize > 0 ? dsize - 1 : 0) : dsize;
  if (rc < 0) {
    Require(rc == -1 && dst.AllZero());
    // Refused only for a byte that is no fill, or no room for the NUL.
    bool real = terminate != 0 && dsize == 0;
    for (size_t i = room; i < static_cast<size_t>(whole); ++i) real = real || all.get()[i] != 0;
    Require(real);
    return;
  }
  Require(static_cast<size_t>(rc) == std::min(room, static_cast<size_t>(whole)));
  Require(std::memcmp(dst.get(), all.get(), static_cast<size_t>(rc)) == 0);
  for (size_t i = static_cast<size_t>(rc); i < static_cast<size_t>(whole); ++i) Require(all.get()[i] == 0);
  if (terminate != 0) Require(dst.get()[rc] == 0);
}

void CheckRoundTrip(std::string_view bytes) {
  const size_t n = bytes.size();
  Block enc(Base64Len(n) + 1);
  ToBase64(enc.get(), bytes.data(), n, 1);
  const char *text = reinterpret_cast<const char *>(enc.get());
  Require(std::strlen(text) == Base64Len(n));
  Require(std::strspn(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == Base64Len(n));
  for (const int terminate : {0, 1}) {
    Block back(n + static_cast<size_t>(terminate));
    Require(FromBase64(back.get(), back.size(), text, Base64Len(n), terminate) == static_cast<int>(n));
    Require(std::memcmp(back.get(), bytes.data(), n) == 0);
    if (terminate != 0) Require(back.get()[n] == 0);
  }
}

void CheckStoredPassword(const std::string &pass, size_t dsize) {
  const size_t need = kEncodedPrefixLen + Base64Len(pass.size()) + 1;
  Block stored(need);
  Require(EncodeStoredPassword(reinterpret_cast<char *>(stored.get()), need, pass.c_str()) == 0);
  const char *text = reinterpret_cast<const char *>(stored.get());
  Require(std::strncmp(text, kEncodedPrefix, kEncodedPrefixLen) == 0);
  Block back(pass.size() + 1);
  Require(DecodeStoredPassword(reinterpret_cast<char *>(back.get()), back.size(), text) == 0);
  Require(std::strcmp(reinterpret_cast<const char *>(back.get()), pass.c_str()) == 0);

  // Too small by one: refused whole.
  Block small(need - 1);
  Require(EncodeStoredPassword(reinterpret_cast<char *>(small.get()), small.size(), pass.c_str()) == -1);
  if (small.size() > 0) Require(small.get()[0] == 0);

  // The text itself as a stored value.
  Block dst(dsize);
  const int rc = DecodeStoredPassword(reinterpret_cast<char *>(dst.get()), dsize, pass.c_str());
  Require(rc == 0 || rc == -1);
  if (dsize == 0) return;
  if (rc == 0)
    Require(std::memchr(dst.get(), '\0', dsize) != nullptr);
  else
    Require(dst.get()[0] == 0);
  if (rc == 0 && pass.compare(0, kEncodedPrefixLen, kEncodedPrefix) != 0)
    Require(std::strcmp(reinterpret_cast<const char *>(dst.get()), pass.c_str()) == 0);
}

void CheckNumbers(const std::string &s) {
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  const int held = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  Require(DecimalInt(s.c_str()) == held);
  const int b = StrToBool(s.c_str());
  Require(b == 0 || b == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t dsize = data[0];
  const int terminate = data[1] & 1;
  const std::string_view rest = kvfuzz::Text(data + 2, size - 2);
  CheckDecode(rest, dsize, terminate);
  CheckRoundTrip(rest);
  const std::string text(rest.substr(0, rest.find('\0')));
  CheckStoredPassword(text, dsize);
  CheckNumbers(text);
  return 0;
}
