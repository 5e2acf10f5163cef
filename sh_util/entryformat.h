// The text of a spool entry: its comment head, its keys and the widths of
// the fields its readers fill. The writer and the readers share them, so
// every value the writer accepts is read back whole.
//
// Conventions:
//  1. Widths count characters without the NUL; the reader's fields are one
//     byte larger.
//  2. One setting per line: key, "=", value, LF. The writer refuses a value
//     wider than its field; the reader never cuts one.
#ifndef KAVEX_SH_UTIL_ENTRYFORMAT_H
#define KAVEX_SH_UTIL_ENTRYFORMAT_H

#include <algorithm>
#include <cstddef>
#include <string_view>

// The three comment lines every entry begins with.
inline constexpr char kEntryHead[] =
    "# This is a Kavex spool file entry.\n"
    "# Run the \"kavexbatch\" program to process the spool directory.\n"
    "#\n";

// The keys, in the order the writer writes them.
inline constexpr char kKeyOp[] = "op";
inline constexpr char kKeyHost[] = "hostname";
inline constexpr char kKeyHostIP[] = "host-ip";
inline constexpr char kKeyPort[] = "port";
inline constexpr char kKeyUser[] = "user";
inline constexpr char kKeyPass[] = "pass";
inline constexpr char kKeyXtype[] = "xtype";
inline constexpr char kKeyRecursive[] = "recursive";
inline constexpr char kKeyDelete[] = "delete";
inline constexpr char kKeyPassive[] = "passive";
inline constexpr char kKeyRemoteDir[] = "remote-dir";
inline constexpr char kKeyLocalDir[] = "local-dir";
inline constexpr char kKeyRemoteFile[] = "remote-file";
inline constexpr char kKeyLocalFile[] = "local-file";

constexpr size_t kHostLen = 63;        // hostname
constexpr size_t kHostIPLen = 31;      // host-ip
constexpr size_t kUserLen = 31;        // user
constexpr size_t kStoredPassLen = 127; // pass, in its stored form
constexpr size_t kClearPassLen = 63;   // the clear password: what a session's field holds
constexpr size_t kPathLen = 255;       // op, directories and files
constexpr unsigned int kPortMax = 65535;  // port: a TCP port, 0 meaning the default

// The longest line the writer makes, without its LF: the longest key that
// takes a path, "=" and a full path.
constexpr size_t kEntryLineMax =
    std::max({std::string_view(kKeyRemoteDir).size(), std::string_view(kKeyLocalDir).size(),
              std::string_view(kKeyRemoteFile).size(), std::string_view(kKeyLocalFile).size()}) +
    1 + kPathLen;

// The two settings an entry cannot run without besides its host, for the
// operation op ('G' or 'P', as the reader makes it), in the order they are
// checked; {nullptr, nullptr} for an operation kavexbatch does not run. The
// reader drops an entry that lacks one, so the writer refuses to write it.
struct RequiredKeys {
  const char *first;
  const char *second;
};
constexpr RequiredKeys RequiredFor(int op, bool recursive) {
  if (op == 'G')
    return recursive ? RequiredKeys{kKeyRemoteFile, kKeyLocalDir} : RequiredKeys{kKeyRemoteFile, kKeyLocalFile};
  if (op == 'P')
    return recursive ? RequiredKeys{kKeyLocalFile, kKeyRemoteDir} : RequiredKeys{kKeyLocalFile, kKeyRemoteFile};
  return {nullptr, nullptr};
}

#endif
