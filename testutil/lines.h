// Lists of lines as the tests compare them: command transcripts, log lines,
// listings.
//
// Conventions:
//  1. Everything here returns a fresh copy; nothing keeps what it is given.
//  2. A line is compared as it is, without its line end unless the test's
//     own source keeps one (log lines keep their LF).
#ifndef KAVEX_TESTUTIL_LINES_H
#define KAVEX_TESTUTIL_LINES_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

using Lines = std::vector<std::string>;

// a, then b. Either may be a braced list: Cat(kLogin, {"QUIT"}).
template <class T>
std::vector<T> Cat(std::vector<T> a, const std::vector<T> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The lines of `all` from index `first` on; none when it has fewer.
inline Lines After(const Lines &all, size_t first) {
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

// The lines that begin with `prefix`, in order.
inline Lines Starting(const Lines &lines, std::string_view prefix) {
  Lines out;
  for (const std::string &l : lines)
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

// True when `want` is one of the lines.
inline bool Has(const Lines &lines, std::string_view want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// How often `what` occurs in text, not overlapping.
inline size_t CountOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace kvtest

#endif
