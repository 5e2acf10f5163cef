#include "testutil/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kvtest {

TempDir::TempDir(std::string_view prefix) {
  std::string path = "/tmp/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp " + path + ": " + std::strerror(errno));
  path_ = path;
}

// Never throws: a destructor that did would end the test program.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::tag() const { return std::filesystem::path(path_).filename().string(); }

}  // namespace kvtest
