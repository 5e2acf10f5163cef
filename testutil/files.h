// Small file helpers for tests: whole contents, permission bits.
#ifndef KAVEX_TESTUTIL_FILES_H
#define KAVEX_TESTUTIL_FILES_H

#include <sys/types.h>

#include <string>

namespace kvtest {

// The whole file, or "" when it cannot be read.
std::string ReadText(const std::string &path);

// Replaces the file's contents with text. False when it cannot be written.
bool WriteText(const std::string &path, const std::string &text);

// The permission bits (07777) of path, following links; 0 when it is missing.
mode_t ModeOf(const std::string &path);

}  // namespace kvtest

#endif
