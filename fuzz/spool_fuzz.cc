// libFuzzer target for the spool entry readers and the entry names: the input
// is the text of an entry, written as a private file in a scratch folder and
// read by the runner's reader and by the listing's; its first line is also
// decoded as an entry name, and its first four bytes give a due time (seconds
// since 1970) for a name written and decoded again. Beyond the sanitizers'
// checks it aborts when a result breaks the readers' contracts:
//  - a value is taken whole (it stands in the input before a line end), or
//    the entry is refused; a complete entry has what its operation needs;
//  - both readers agree on whether an entry is complete, and on its values
//    (the listing does not read the port: an entry the runner refuses for
//    its port alone is still listed);
//  - the runner's port is a TCP port (1 to 65535); a port line outside 0 to
//    65535 makes the entry bad, and the port is named when nothing else is
//    amiss;
//  - the same text with every line commented out gives nothing at all.
// The runner's log goes to a scratch file, read after each call.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "sh_util/batchlog.h"
#include "sh_util/entryformat.h"
#include "sh_util/spoolname.h"
#include "sh_util/spoolreader.h"

using kvfuzz::Require;
using kvfuzz::StandsWhole;
using kvfuzz::Terminated;

namespace {

constexpr std::string_view kBadPort = "batch file parameter missing: port.\n";

// The runner's log since the last call, each line without its stamp.
std::string TakeLog() {
  const int fd = fileno(gLogFile);
  std::string log;
  char buf[4096];
  for (ssize_t n; (n = pread(fd, buf, sizeof(buf), static_cast<off_t>(log.size()))) > 0;)
    log.append(buf, static_cast<size_t>(n));
  Require(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
  std::string bare;
  for (const std::string_view line : kvfuzz::Lines(log)) {
    const size_t bar = line.find(" | ");
    Require(bar != std::string_view::npos);
    bare.append(line.substr(bar + 3));
    bare += '\n';
  }
  return bare;
}

// The runner's reader on text.
int Run(const std::string &path, std::string_view text, int iType) {
  kvfuzz::WriteFile(path, text);
  return ReadItemToRun(path.c_str(), iType);
}

// The text fields of an entry as read, with their keys.
struct Values {
  int op;
  std::string host, hostIP, user, pass, rdir, ldir, rfile, lfile;
  int xtype, recursive, del, passive;
};

Values Current() {
  Require(Terminated(gHost) && Terminated(gHostIP) && Terminated(gRUser) && Terminated(gRPass) &&
          Terminated(gRDir) && Terminated(gLDir) && Terminated(gRFile) && Terminated(gLFile));
  return {gOperation, gHost, gHostIP, gRUser, gRPass, gRDir, gLDir, gRFile, gLFile,
          gXtype, gRecursive, gDelete, gPassive};
}

bool SameValues(const Values &a, const Values &b) {
  return a.op == b.op && a.host == b.host && a.hostIP == b.hostIP && a.pass == b.pass && a.rdir == b.rdir &&
         a.ldir == b.ldir && a.rfile == b.rfile && a.lfile == b.lfile && a.xtype == b.xtype &&
         a.recursive == b.recursive && a.del == b.del && a.passive == b.passive;
}

// What a complete entry holds.
void CheckComplete(const Values &v) {
  Require(v.op == 'G' || v.op == 'P');
  Require(!v.host.empty());
  const bool get = v.op == 'G';
  Require(!(get ? v.rfile : v.lfile).empty());
  if (v.recursive != 0)
    Require(!(get ? v.ldir : v.rdir).empty());
  else
    Require(!(get ? v.lfile : v.rfile).empty());
}

void CheckRead(std::string_view text, const Values &v) {
  for (const std::string *s : {&v.host, &v.hostIP, &v.user, &v.pass, &v.rdir, &v.ldir, &v.rfile, &v.lfile})
    if (!s->empty()) Require(StandsWhole(text, *s));
  Require(v.recursive == 0 || v.recursive == 1);
  Require(v.del == 0 || v.del == 1);
}

// The number of non-empty "-"-separated fields of name.
int FieldCount(std::string_view name) {
  int n = 0;
  bool in = false;
  for (const char c : name) {
    if (c == '-') {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

void CheckName(std::string_view text) {
  const std::string_view name = text.substr(0, text.find('\0'));
  int day = -1, tod = -1;
  const int rc = DecodeName(std::string(name).c_str(), &day, &tod);
  Require(rc == 0 || rc == -1);
  if (rc != 0)
    Require(day == 0 && tod == 0);
  else
    Require(name.size() <= 63 && FieldCount(name) == 5);
}

// A name written for `when` gives its local date and time back.
void CheckNameRoundTrip(time_t when, int serial) {
  char path[256];
  Require(SpoolName("/s", path, sizeof(path), 'g', serial, when) == 0);
  struct tm lt;
  Require(localtime_r(&when, &lt) != nullptr);
  int day = -1, tod = -1;
  Require(DecodeName(path + 3, &day, &tod) == 0);
  Require(day == (lt.tm_year + 1900) * 10000 + (lt.tm_mon + 1) * 100 + lt.tm_mday);
  Require(tod == lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  gIsTTY = 0;
  gLogFile = std::tmpfile();
  if (gLogFile == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text = kvfuzz::Text(data, size);
  CheckName(text.substr(0, text.find('\n')));
  if (size >= 4) {
    const uint32_t secs = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    // 0 stands for "now" in SpoolName.
    if (secs != 0) CheckNameRoundTrip(static_cast<time_t>(secs), data[0]);
  }

  const std::string path = kvfuzz::ScratchDir::Path() + "/g-0000000001-0001-20240115-133045";
  const int run = Run(path, text, 'g');
  Require(run == 0 || run == kItemComplete);
  const Values ran = Current();
  CheckRead(text, ran);
  if (run == kItemComplete) CheckComplete(ran);
  Require(gPort >= 1 && gPort <= kPortMax);
  (void)TakeLog();

  // Without an op line the queued letter counts; '?' is none, as for the listing.
  const int runUnqueued = Run(path, text, '?');
  const Values unqueued = Current();
  const bool portRefused = TakeLog() == kBadPort;
  const int list = ReadItemToList(path.c_str());
  Require(list == 0 || list == -1);
  const Values listed = Current();
  Require((runUnqueued == kItemComplete) == (list == 0) || (portRefused && list == 0));
  if (list == 0) {
    CheckComplete(listed);
    if (!portRefused) {
      Require(SameValues(unqueued, listed));
      Require(listed.user == (unqueued.user.empty() ? "anonymous" : unqueued.user));
    }
    Require(gPort == 21u);
  }

  // A port past either end of the range, as the last port line, spoils the
  // entry; a good one in its place shows whether anything else does.
  const std::string ended = std::string(text) + "\n";
  const bool good = Run(path, ended + "port=2121\n", 'g') == kItemComplete;
  Require(!good || gPort == 2121u);
  (void)TakeLog();
  for (const char *bad : {"port=65536\n", "port=-1\n", "port=99999999999\n"}) {
    Require(Run(path, ended + bad, 'g') == 0);
    if (good) Require(TakeLog() == kBadPort);
    (void)TakeLog();
  }

  kvfuzz::WriteFile(path, kvfuzz::Commented(text));
  Require(ReadItemToRun(path.c_str(), 'g') == 0);
  const Values none = Current();
  Require(none.op == 'G' && none.host.empty() && none.hostIP.empty() && none.user.empty() && none.pass.empty() &&
          none.rdir.empty() && none.ldir.empty() && none.rfile.empty() && none.lfile.empty());
  Require(gPort == 21u && gXtype == 'I' && gRecursive == 0 && gDelete == 0 && gPassive == 2);
  return 0;
}
