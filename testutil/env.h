// Tests that set an environment variable: it is put back as it was when the
// guard goes.
//
// Conventions:
//  1. The guard restores the variable's value, or its absence, when it goes.
#ifndef KAVEX_TESTUTIL_ENV_H
#define KAVEX_TESTUTIL_ENV_H

#include <cstdlib>
#include <optional>
#include <string>

namespace kvtest {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when value is NULL.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name); old != nullptr) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kvtest

#endif
