// Reading kavexbatch's batch log from a test that runs the program: bounded
// polls for its lines, and the process id in its stamps.
//
// Conventions:
//  1. The log is read afresh at each look, as the program appends to it.
//  2. A stamp is "<pid> YYYY-MM-DD hh:mm:ss | ", the pid of six digits or more.
#ifndef KAVEX_TESTUTIL_BATCH_BATCH_LOG_H
#define KAVEX_TESTUTIL_BATCH_BATCH_LOG_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <regex>
#include <string>

#include "testutil/child.h"
#include "testutil/files.h"
#include "testutil/lines.h"

namespace kvtest {

// Polls the log file at path until it holds `text` at least `times` times;
// false when `limit` passes first.
inline bool LogShows(const std::string &path, const std::string &text, std::chrono::milliseconds limit,
                     size_t times = 1) {
  return WaitUntil([&] { return CountOf(ReadText(path), text) >= times; }, limit);
}

// The log's text with the stamp at the start of each line removed.
inline std::string Unstamped(const std::string &log) {
  static const std::regex kStamp(R"((^|\n)\d{6,} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| )");
  return std::regex_replace(log, kStamp, "$1");
}

// The messages of the log's complete lines: Unstamped, each without its LF.
inline Lines Messages(const std::string &log) {
  const std::string text = Unstamped(log);
  Lines out;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    out.push_back(text.substr(start, lf - start));
  return out;
}

// The process id in the stamp of the log's last line; -1 without one.
inline pid_t LastLinePid(const std::string &log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"((\d{6,}) \d{4}-\d\d-\d\d [\d:]{8} \| [^\n]*\n$)"))) return -1;
  return static_cast<pid_t>(std::stoi(m[1]));
}

}  // namespace kvtest

#endif
