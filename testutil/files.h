// The file helpers of every test: whole contents, times and permission
// bits, folder listings, test bytes, and a guard for the process's current
// directory.
//
// Conventions:
//  1. Paths are used as given; relative ones against the current directory.
//  2. A reader tells a missing file by its result (none, "", 0 or -1, as each
//     says); a writer returns false when it fails. None of them throws or
//     fails the test itself, so a child process may use them too.
//  3. Contents are bytes: nothing converts line ends.
#ifndef KAVEX_TESTUTIL_FILES_H
#define KAVEX_TESTUTIL_FILES_H

#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

// The whole file; none when it cannot be read.
std::optional<std::string> ReadFile(const std::string &path);

// The whole file, or "" when it cannot be read.
std::string ReadText(const std::string &path);

// Replaces the file's contents with text, making the folders on the way
// first. False when it cannot be written.
bool WriteText(const std::string &path, const std::string &text);

// WriteText, then the permission bits exactly mode (whatever the umask).
bool WriteText(const std::string &path, const std::string &text, mode_t mode);

// WriteText with mode, then the modification and access times mtime.
bool WriteText(const std::string &path, const std::string &text, mode_t mode, time_t mtime);

// Sets the modification and access times of path to t, of a link itself
// when ofLink. False when it cannot.
bool SetTimes(const std::string &path, time_t t, bool ofLink = false);

// The modification time of path, following links; -1 when it is missing.
time_t MtimeOf(const std::string &path);

// The permission bits (07777) of path, following links; 0 when it is missing.
mode_t ModeOf(const std::string &path);

// True when something of that name exists (a link counts, not followed).
bool Exists(const std::string &path);

// `size` bytes of every value, CR and LF among them, so that any conversion
// shows; seed varies them.
std::string Blob(size_t size, unsigned seed);

// The names in dir, without "." and "..", sorted; none when it cannot be read.
std::vector<std::string> Names(const std::string &dir);

// Every entry below dir, by its path relative to dir: "name/" (and "") for
// a folder, the bytes for a file; none when dir is missing.
std::map<std::string, std::string> TreeOf(const std::string &dir);

// The paths of TreeOf(dir), sorted: "name/" for a folder.
std::vector<std::string> PathsBelow(const std::string &dir);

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
