#include "testutil/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvtest {

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool WriteText(const std::string &path, const std::string &text, mode_t mode) {
  return WriteText(path, text) && chmod(path.c_str(), mode) == 0;
}

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

InCwd::InCwd(const std::string &dir) : old_(getcwd(nullptr, 0)) {
  if (old_ == nullptr || chdir(dir.c_str()) != 0) std::abort();
}

InCwd::~InCwd() {
  if (chdir(old_) != 0) std::abort();
  std::free(old_);
}

std::map<std::string, std::string> TreeOf(const std::string &dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (e.is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = ReadText(e.path().string());
  }
  return out;
}

std::string CopyForOtherUsers(const std::string &program, const std::string &dir) {
  const std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || chmod(copy.c_str(), 0755) != 0 || chmod(dir.c_str(), 0755) != 0) return "";
  return copy;
}

}  // namespace kvtest
