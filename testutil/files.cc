#include "testutil/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvtest {

std::optional<std::string> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadText(const std::string &path) { return ReadFile(path).value_or(""); }

bool WriteText(const std::string &path, const std::string &text) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool WriteText(const std::string &path, const std::string &text, mode_t mode) {
  return WriteText(path, text) && chmod(path.c_str(), mode) == 0;
}

bool WriteText(const std::string &path, const std::string &text, mode_t mode, time_t mtime) {
  return WriteText(path, text, mode) && SetTimes(path, mtime);
}

bool SetTimes(const std::string &path, time_t t, bool ofLink) {
  const timespec ts[2] = {{t, 0}, {t, 0}};
  return utimensat(AT_FDCWD, path.c_str(), ts, ofLink ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

time_t MtimeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : static_cast<time_t>(-1);
}

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Blob(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
  return bytes;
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

std::vector<std::string> PathsBelow(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &entry : TreeOf(dir)) out.push_back(entry.first);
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
