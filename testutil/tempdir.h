// A folder of a test's own under /tmp.
//
// Conventions:
//  1. The folder and everything in it is removed when the object goes.
#ifndef KAVEX_TESTUTIL_TEMPDIR_H
#define KAVEX_TESTUTIL_TEMPDIR_H

#include <string>
#include <string_view>

namespace kvtest {

// Made with mkdtemp as /tmp/<prefix>XXXXXX and removed with everything in it.
// Always under /tmp rather than $TMPDIR: the real servers' unprivileged
// processes must be able to pass through every folder on the way to a root.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kv-test-");  // throws std::runtime_error
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  // The folder's own name: unique, so names built from it are not found by chance.
  std::string tag() const;

 private:
  std::string path_;
};

}  // namespace kvtest

#endif
