// libFuzzer target for the listing and fact-line parsers: the first 8 bytes
// of the input are "now" (a little-endian time_t), which decides the year of
// a long-listing date without one; the rest is taken as listing text, one
// line per line feed (NUL bytes end a line as well, as no C string holds
// one), and fed to every parser. Beyond the sanitizers' checks it aborts when
// a result breaks the parsers' contracts.
//
// The list parser UnLslR reads the clock itself, so "now" reaches only the
// line parser, which UnLslR calls with the clock's time and year.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ftplib/ftp.h"
#include "ftplib/fileinfo.h"
#include "ftplib/linelist.h"
#include "ftplib/parsers.h"
#include "fuzz/fuzz_support.h"

using kvfuzz::Require;

namespace {

// Where a listing's "now" comes from; the year is derived as UnLslR derives
// it, 1970 for a time the calendar cannot hold.
struct Clock {
  time_t now;
  int thisYear;
};

Clock ClockOf(const uint8_t *bytes) {
  uint64_t raw = 0;
  for (int i = 7; i >= 0; --i) raw = raw << 8 | bytes[i];
  Clock c{static_cast<time_t>(static_cast<int64_t>(raw)), 1970};
  struct tm local;
  // Room for the year before and after, as UnLslRLine may move it by one.
  if (localtime_r(&c.now, &local) != nullptr && local.tm_year > INT_MIN + 1 &&
      local.tm_year < INT_MAX - 1902)
    c.thisYear = local.tm_year + 1900;
  return c;
}

void CheckList(const FileInfoList &list, int rc) {
  Require(rc >= -1);
  int n = 0;
  for (const FileInfo *f = list.first; f != nullptr; f = f->next, ++n) {
    Require(f->relname != nullptr && f->plug != nullptr);
    Require(std::strlen(f->relname) == f->relnameLen && f->relnameLen > 0);
    Require(f->relnameLen <= list.maxFileLen && std::strlen(f->plug) <= list.maxPlugLen);
    Require(f->type == '-' || f->type == 'd' || f->type == 'l');
  }
  Require(n == list.nFileInfos);
}

void ParseLine(const std::string &line, const Clock &clock) {
  // Small buffers, so that the fit checks are exercised too.
  char fname[24], linkto[12];
  int type = 0;
  int64_t size = 0;
  time_t mdtm = 0;
  size_t plugend = 0;
  const int ls = UnLslRLine(line.c_str(), "dir/", 4, fname, sizeof(fname), linkto, sizeof(linkto),
                            &type, &size, &mdtm, clock.now, clock.thisYear, &plugend);
  Require(ls == 0 || ls == kListLineRejected || ls == kListLineTooLong);
  if (ls == 0) Require(std::strlen(fname) > 4 && plugend < line.size());

  const int dos = UnDosLine(line.c_str(), "", 0, fname, sizeof(fname), &type, &size, &mdtm);
  Require(dos == 0 || dos == kListLineRejected || dos == kListLineTooLong);
  if (dos == 0) Require(fname[0] != '\0' && (type == '-' || type == 'd'));

  MLstItem item;
  const int mls = UnMlsT(line.c_str(), &item);
  Require(mls <= 0 && mls >= kListLineTooLong);
  if (mls == 0) {
    Require(std::memchr(item.fname, '\0', sizeof(item.fname)) != nullptr);
    Require(std::memchr(item.perm, '\0', sizeof(item.perm)) != nullptr);
    Require(item.mode == -1 || (item.mode & ~0777) == 0);
    Require(item.linkto[0] == '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A zone with daylight saving, so that mktime's gaps and overlaps are met.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  const Clock clock = ClockOf(data);
  LineList lines{};
  const char *p = reinterpret_cast<const char *>(data + 8);
  const char *end = p + (size - 8);
  while (p < end) {
    const char *stop = p;
    while (stop < end && *stop != '\n' && *stop != '\0') ++stop;
    const std::string line(p, stop);
    ParseLine(line, clock);
    AddLine(&lines, line.c_str());
    p = stop + 1;
  }

  FileInfoList list{};
  for (int serverType : {kFtpServerUnknown, kFtpServerMicrosoft}) {
    int tooLong = -1;
    const int rc = UnLslR(&list, &lines, serverType, &tooLong);
    Require(tooLong >= 0);
    CheckList(list, rc);
    DisposeFileInfoListContents(&list);
  }
  int tooLong = -1;
  const int rc = UnMlsD(&list, &lines, &tooLong);
  Require(tooLong >= 0);
  CheckList(list, rc);
  DisposeFileInfoListContents(&list);
  DisposeLineListContents(&lines);
  return 0;
}
