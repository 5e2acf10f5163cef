#include "sh_util/spoolname.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "client/encode.h"

namespace {

// "%Y%m%d-%H%M%S" is 15 characters.
constexpr size_t kWhenTextSize = 16;
// Entry names are 33 characters; a much longer name is no entry.
constexpr size_t kMaxNameLen = 63;

void WhenText(char (&dst)[kWhenTextSize], time_t when) {
  if (when == 0 || when == -1) when = time(nullptr);
  struct tm lt;
  if (localtime_r(&when, &lt) == nullptr || strftime(dst, sizeof(dst), "%Y%m%d-%H%M%S", &lt) == 0)
    std::snprintf(dst, sizeof(dst), "19700101-000000");
}

}  // namespace

int SpoolName(const char *sdir, char *sp, size_t size, int flag, int serial, time_t when) {
  char whenText[kWhenTextSize];
  WhenText(whenText, when);
  const int n = std::snprintf(sp, size, "%s/%c-%010u-%04x-%s", sdir, flag, static_cast<unsigned>(getpid()),
                              static_cast<unsigned>(serial) % 65536u, whenText);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) sp[0] = '\0';
    return -1;
  }
  return 0;
}

int DecodeName(const char *src, int *yyyymmdd, int *hhmmss) {
  *yyyymmdd = 0;
  *hhmmss = 0;
  const std::string_view name(src);
  if (name.size() > kMaxNameLen) return -1;

  std::array<std::string_view, 5> fields;
  size_t count = 0;
  for (size_t pos = 0; pos < name.size();) {
    const size_t end = std::min(name.find('-', pos), name.size());
    if (end > pos) {
      if (count == fields.size()) return -1;
      fields[count++] = name.substr(pos, end - pos);
    }
    pos = end + 1;
  }
  if (count != fields.size()) return -1;

  char buf[kMaxNameLen + 1];
  auto number = [&buf](std::string_view f) {
    std::memcpy(buf, f.data(), f.size());
    buf[f.size()] = '\0';
    return DecimalInt(buf);
  };
  *yyyymmdd = number(fields[3]);
  *hhmmss = number(fields[4]);
  return 0;
}
