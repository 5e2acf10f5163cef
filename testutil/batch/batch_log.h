// Reading kavexbatch's batch log from a test that runs the program: bounded
// polls for its lines, and the process id in its stamps.
#ifndef KAVEX_TESTUTIL_BATCH_BATCH_LOG_H
#define KAVEX_TESTUTIL_BATCH_BATCH_LOG_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <regex>
#include <string>
#include <thread>

#include "testutil/files.h"

namespace kvtest {

// How often `what` occurs in text, not overlapping.
inline size_t CountOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Polls the log file at path until it holds `text` at least `times` times;
// false when `limit` passes first.
inline bool LogShows(const std::string &path, const std::string &text, std::chrono::milliseconds limit,
                     size_t times = 1) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (CountOf(ReadText(path), text) >= times) return true;
  return false;
}

// The process id in the stamp of the log's last line; -1 without one.
inline pid_t LastLinePid(const std::string &log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"((\d{6,}) \d{4}-\d\d-\d\d [\d:]{8} \| [^\n]*\n$)"))) return -1;
  return static_cast<pid_t>(std::stoi(m[1]));
}

}  // namespace kvtest

#endif
