// Small file helpers for tests: whole contents, permission bits, folder
// listings, and a guard for the process's current directory.
#ifndef KAVEX_TESTUTIL_FILES_H
#define KAVEX_TESTUTIL_FILES_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kvtest {

// The whole file, or "" when it cannot be read.
std::string ReadText(const std::string &path);

// Replaces the file's contents with text. False when it cannot be written.
bool WriteText(const std::string &path, const std::string &text);

// WriteText, then the permission bits set to mode.
bool WriteText(const std::string &path, const std::string &text, mode_t mode);

// The permission bits (07777) of path, following links; 0 when it is missing.
mode_t ModeOf(const std::string &path);

// The names in dir, without "." and "..", sorted; none when it cannot be read.
std::vector<std::string> Names(const std::string &dir);

// Every entry below dir, by its path relative to dir: "name/" (and "") for
// a folder, the bytes for a file; none when dir is missing.
std::map<std::string, std::string> TreeOf(const std::string &dir);

// A copy of the program file at `program` in dir, runnable by every user,
// and dir opened to them (0755): a build tree may lie below a folder other
// users cannot enter, so a test that runs a program as another user runs
// the copy. Returns its path; "" when it cannot be made.
std::string CopyForOtherUsers(const std::string &program, const std::string &dir);

// Changes into dir while it lives (aborting when it cannot), then back.
class InCwd {
 public:
  explicit InCwd(const std::string &dir);
  ~InCwd();
  InCwd(const InCwd &) = delete;
  InCwd &operator=(const InCwd &) = delete;

 private:
  char *old_;
};

}  // namespace kvtest

#endif
