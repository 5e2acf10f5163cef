#include "ftplib/parsers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ftplib/ftp.h"
#include "ftplib/timestamp.h"
#include "strn/strn.h"

namespace {

// A date without a year lies at most this far (181 days) from now.
constexpr uint64_t kYearWindow = 15638400;
constexpr char kDefaultPlug[] = "----------   1 ftpuser  ftpusers";
constexpr const char *kRwx[8] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};

// ASCII only: the C library's classes follow the locale, and listing bytes
// above 127 must never count as digits, letters or blanks.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsPunct(char c) {
  return c > ' ' && c < 127 && !IsDigit(c) && !IsUpper(c) && !IsLower(c);
}
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// atoi over a fixed-width field: leading blanks, a sign, digits.
int FieldNum(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && IsSpace(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  int value = 0;
  for (; i < field.size() && IsDigit(field[i]); ++i) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
}

// The leading digits of `text` as a 64-bit size. False when they pass
// INT64_MAX; *digits tells how many there were.
bool ReadSize(std::string_view text, int64_t *size, size_t *digits) {
  int64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const int d = text[i] - '0';
    if (value > (INT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  *size = value;
  *digits = i;
  return true;
}

// a - b > kYearWindow, without overflow for any pair of times.
bool MoreThanWindowAfter(time_t a, time_t b) {
  return a > b && static_cast<uint64_t>(a) - static_cast<uint64_t>(b) > kYearWindow;
}

time_t LocalTime(int year, int month, int day, int hour, int minute) {
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// curdir's first curdirLen bytes and `name` into fname; false (nothing
// written) when they do not fit, so a name is never cut.
bool JoinName(const char *curdir, size_t curdirLen, std::string_view name, char *fname,
              size_t fnamesize) {
  if (curdirLen >= fnamesize || name.size() >= fnamesize - curdirLen) return false;
  char *end = fname;
  if (curdirLen > 0) end = Strnpcpy(fname, curdir, curdirLen + 1);
  Strnpcpy(end, name.data(), name.size() + 1);
  return true;
}

void FreeText(char *&text) {
  if (text == nullptr) return;
  text[0] = '\0';
  std::free(text);
  text = nullptr;
}

char *HeapCopy(std::string_view text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Appends *fi to the list or, when no record can be allocated, drops it with its texts.
bool Append(FileInfoListPtr list, FileInfo *fi) {
  if (AddFileInfo(list, fi) != nullptr) return true;
  FreeText(fi->relname);
  FreeText(fi->rlinkto);
  FreeText(fi->plug);
  return false;
}

bool AllSpace(std::string_view text) {
  for (char c : text)
    if (!IsSpace(c)) return false;
  return true;
}

struct LsDate {
  size_t pos;        // P: the last digit of the size
  size_t yearAt;     // where the year starts (9 or 10 after P), 0 in the time form
  size_t nameStart;  // offset of the name from P
};

// Finds the first position P at which the size's last digit is followed by a
// month, a day and a year or a time.
bool FindLsDate(std::string_view s, LsDate *date) {
  auto c = [&s](size_t i) { return i < s.size() ? s[i] : '\0'; };
  for (size_t p = 0; p < s.size(); ++p) {
    if (!IsDigit(c(p)) || !IsSpace(c(p + 1)) || !IsUpper(c(p + 2)) || !IsLower(c(p + 3)) ||
        !IsSpace(c(p + 5)))
      continue;
    const char d0 = c(p + 6), d1 = c(p + 7);
    if (!((IsDigit(d0) || d0 == ' ') && (IsDigit(d1) || d1 == ' ') && (d0 != ' ' || d1 != ' ')))
      continue;
    if (!IsSpace(c(p + 8))) continue;
    if ((IsDigit(c(p + 9)) || IsSpace(c(p + 9))) && IsDigit(c(p + 10)) && IsDigit(c(p + 11)) &&
        IsDigit(c(p + 12)) && (IsDigit(c(p + 13)) || IsSpace(c(p + 13)))) {
      // "  2021 name" or " 2021 name"
      const bool late = IsDigit(c(p + 13));
      *date = {p, late ? 10u : 9u, late ? 15u : 14u};
      return true;
    }
    if (c(p + 9) != '\0' && IsDigit(c(p + 10)) && c(p + 11) == ':' && IsDigit(c(p + 12)) &&
        IsDigit(c(p + 13))) {
      *date = {p, 0, 15};
      return true;
    }
  }
  return false;
}

// Builds the plug of an MLSD entry: type, permission letters, owner and group.
void MlsPlug(const MLstItem &item, char *plug, size_t size) {
  char *end = plug;
  const char type[2] = {static_cast<char>(item.ftype), '\0'};
  end = Strnpcpy(end, type, size);
  const bool perm = item.perm[0] != '\0';
  if (item.mode != -1 || perm) {
    const int mode = item.mode != -1 ? item.mode : 0;
    end = Strnpcat(plug, kRwx[(mode >> 6) & 7], size);
    end = Strnpcat(plug, kRwx[(mode >> 3) & 7], size);
    char others[4];
    Strncpy(others, kRwx[mode & 7], sizeof(others));
    if (perm) {
      Strncpy(others, "---", sizeof(others));
      for (const char *p = item.perm; *p != '\0'; ++p) {
        if (item.ftype == 'd') {
          if (*p == 'e') others[2] = 'x';
          if (*p == 'c') others[1] = 'w';
          if (*p == 'l') others[0] = 'r';
        } else {
          if (*p == 'w') others[1] = 'w';
          if (*p == 'r') others[0] = 'r';
        }
      }
    }
    end = Strnpcat(plug, others, size);
  }
  if (item.owner[0] != '\0') {
    const size_t room = size - static_cast<size_t>(end - plug);
    if (item.group[0] != '\0')
      std::snprintf(end, room, "   %-8.8s %s", item.owner, item.group);
    else
      std::snprintf(end, room, "   %s", item.owner);
  }
}

// Applies one fact of a fact line; 0, or the line's result when the fact ends it.
int ApplyFact(std::string_view name, const char *value, MLstItemPtr mlip) {
  if (name.size() >= 3 && EqualNoCase(name.substr(0, 3), "OS.")) name.remove_prefix(3);
  if (EqualNoCase(name, "type")) {
    if (EqualNoCase(value, "file")) {
      mlip->ftype = '-';
    } else if (EqualNoCase(value, "dir")) {
      mlip->ftype = 'd';
    } else if (EqualNoCase(value, "cdir") || EqualNoCase(value, "pdir")) {
      return kMlstSelfOrParent;
    } else {
      return kListLineRejected;
    }
  } else if (EqualNoCase(name, "UNIX.mode")) {
    char *end = nullptr;
    // strtol/strtoul rather than sscanf: out-of-range text is defined there.
    const unsigned long bits = value[0] == '0'
                                   ? std::strtoul(value, &end, 8)
                                   : static_cast<unsigned long>(std::strtol(value, &end, 0));
    if (end != value) mlip->mode = static_cast<int>(bits & 0777);
  } else if (EqualNoCase(name, "perm")) {
    Strncpy(mlip->perm, value, sizeof(mlip->perm));
  } else if (EqualNoCase(name, "size")) {
    int64_t size = 0;
    size_t digits = 0;
    if (!ReadSize(value, &size, &digits)) return kListLineRejected;
    if (digits > 0) mlip->fsize = size;
  } else if (EqualNoCase(name, "modify")) {
    mlip->ftime = UnMDTMDate(value);
  } else if (EqualNoCase(name, "UNIX.owner")) {
    Strncpy(mlip->owner, value, sizeof(mlip->owner));
  } else if (EqualNoCase(name, "UNIX.group")) {
    Strncpy(mlip->group, value, sizeof(mlip->group));
  } else if (EqualNoCase(name, "UNIX.uid") || EqualNoCase(name, "UNIX.gid")) {
    char *end = nullptr;
    errno = 0;
    const long id = std::strtol(value, &end, 10);
    if (end != value && errno == 0 && id >= INT_MIN && id <= INT_MAX)
      (Lower(name[5]) == 'u' ? mlip->uid : mlip->gid) = static_cast<int>(id);
  }
  return 0;
}

}  // namespace

int LsMonthNameToNum(const char *text) {
  // Later letters are read only while the text goes on.
  const char c0 = text[0];
  const char c1 = c0 != '\0' ? text[1] : '\0';
  const char c2 = c1 != '\0' ? text[2] : '\0';
  switch (c0) {
    case 'A': return c1 == 'u' ? 7 : 3;
    case 'D': return 11;
    case 'F': return 1;
    case 'M': return c2 == 'r' ? 2 : 4;
    case 'N': return 10;
    case 'O': return 9;
    case 'S': return 8;
    default:
      if (c1 == 'u') return c2 == 'l' ? 6 : 5;
      return 0;
  }
}

int UnLslRLine(const char *line, const char *curdir, size_t curdirLen, char *fname,
               size_t fnamesize, char *linkto, size_t linktosize, int *ftype, int64_t *fsize,
               time_t *mdtm, time_t now, int thisYear, size_t *plugend) {
  const std::string_view s(line);
  if (s.size() > kMaxLsLineLen) return kListLineTooLong;
  if (s.empty() || s[0] == 'b' || s[0] == 'c' || s[0] == 's') return kListLineRejected;
  const int type = s[0] == 'd' || s[0] == 'l' ? s[0] : '-';

  LsDate date;
  if (!FindLsDate(s, &date)) return kListLineRejected;
  const size_t p = date.pos;
  const size_t nameStart = p + date.nameStart;
  if (nameStart >= s.size()) return kListLineRejected;  // no name

  size_t sizeStart = p;
  while (sizeStart > 0 && IsDigit(s[sizeStart - 1])) --sizeStart;
  int64_t size = 0;
  size_t digits = 0;
  if (!ReadSize(s.substr(sizeStart, p + 1 - sizeStart), &size, &digits)) return kListLineRejected;
  size_t plugLen = sizeStart;
  while (plugLen > 0 && IsSpace(s[plugLen - 1])) --plugLen;

  std::string_view name = s.substr(nameStart);
  std::string_view target;
  const size_t arrow = name.find(" -> ");
  if (arrow != std::string_view::npos) {
    target = name.substr(arrow + 4);
    name = name.substr(0, arrow);
  }
  if (name.empty()) return kListLineRejected;
  if (linkto != nullptr && target.size() >= linktosize) return kListLineTooLong;
  if (!JoinName(curdir, curdirLen, name, fname, fnamesize)) return kListLineTooLong;
  if (linkto != nullptr) {
    linkto[0] = '\0';
    if (!target.empty()) Strnpcpy(linkto, target.data(), target.size() + 1);
  }

  const int month = LsMonthNameToNum(line + p + 2);
  const int day = FieldNum(s.substr(p + 6, 2));
  time_t t;
  if (date.yearAt != 0) {
    t = LocalTime(FieldNum(s.substr(p + date.yearAt, 4)), month, day, 23, 59);
  } else {
    const int hour = FieldNum(s.substr(p + 9, 2));
    const int minute = FieldNum(s.substr(p + 12, 2));
    t = LocalTime(thisYear, month, day, hour, minute);
    if (t != static_cast<time_t>(-1)) {
      if (MoreThanWindowAfter(t, now))
        t = LocalTime(thisYear - 1, month, day, hour, minute);
      else if (MoreThanWindowAfter(now, t))
        t = LocalTime(thisYear + 1, month, day, hour, minute);
    }
  }

  *ftype = type;
  if (fsize != nullptr) *fsize = size;
  if (mdtm != nullptr) *mdtm = t;
  *plugend = plugLen;
  return 0;
}

int UnDosLine(const char *line, const char *curdir, size_t curdirLen, char *fname,
              size_t fnamesize, int *ftype, int64_t *fsize, time_t *mdtm) {
  const std::string_view s(line);
  if (s.size() > kMaxLsLineLen) return kListLineTooLong;
  // MM-DD-YY, then the time up to column 16.
  if (s.size() < 17 || !IsDigit(s[0]) || !IsDigit(s[1]) || !IsPunct(s[2]) || !IsDigit(s[3]) ||
      !IsDigit(s[4]) || !IsPunct(s[5]) || !IsDigit(s[6]) || !IsDigit(s[7]))
    return kListLineRejected;

  int type = '-';
  int64_t size = 0;
  size_t i = 17;
  for (;; ++i) {
    if (i >= s.size()) return kListLineRejected;
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == 'D') {
      type = 'd';
      i = std::min(i + 5, s.size());
      break;
    }
    if (IsDigit(s[i])) {
      size_t digits = 0;
      if (!ReadSize(s.substr(i), &size, &digits)) return kListLineRejected;
      i += digits;
      break;
    }
  }
  if (i >= s.size() || s[i] != ' ') return kListLineRejected;
  while (i < s.size() && s[i] == ' ') ++i;
  const std::string_view name = s.substr(i);
  if (name.empty()) return kListLineRejected;

  const int yy = FieldNum(s.substr(6, 2));
  int hour = FieldNum(s.substr(10, 2));
  if (s[16] == 'M' && s[15] == 'P' && hour >= 1 && hour <= 11) hour += 12;
  if (s[16] == 'M' && s[15] == 'A' && hour == 12) hour = 0;
  const time_t t = LocalTime(yy >= 98 ? 1900 + yy : 2000 + yy, FieldNum(s.substr(0, 2)) - 1,
                             FieldNum(s.substr(3, 2)), hour, FieldNum(s.substr(13, 2)));
  if (t == static_cast<time_t>(-1)) return kListLineRejected;
  if (!JoinName(curdir, curdirLen, name, fname, fnamesize)) return kListLineTooLong;

  *ftype = type;
  if (fsize != nullptr) *fsize = type == 'd' ? 0 : size;
  *mdtm = t;
  return 0;
}

int UnLslR(FileInfoListPtr list, const LineList *lines, int serverType) {
  return UnLslR(list, lines, serverType, nullptr);
}

int UnLslR(FileInfoListPtr list, const LineList *lines, int serverType, int *tooLong) {
  InitFileInfoList(list);
  const time_t now = time(nullptr);
  int thisYear = 1970;
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) thisYear = local.tm_year + 1900;

  char prefix[kMaxLsLineLen + 1] = "";
  size_t prefixLen = 0;
  bool prefixKnown = true;  // false under a header that was refused for length
  bool afterBlank = false;
  int tried = 0, added = 0, refused = 0;
  size_t maxFileLen = 0, maxPlugLen = 0;

  for (const Line *lp = lines->first; lp != nullptr; lp = lp->next) {
    if (lp->line == nullptr) continue;
    const std::string_view text(lp->line);
    if (text.starts_with("total") && text.back() != ':') {
      afterBlank = false;
      continue;
    }
    if (AllSpace(text)) {
      afterBlank = true;
      continue;
    }
    if (afterBlank && text.back() == ':') {
      afterBlank = false;
      if (text.size() > kMaxLsLineLen) {
        // Its entries would be named after the previous folder.
        ++refused;
        prefixKnown = false;
        continue;
      }
      std::string_view dir = text.substr(0, text.size() - 1);
      char sep[2] = "/";
      if (dir.starts_with("./")) {
        dir.remove_prefix(2);
      } else if (dir.starts_with(".\\")) {
        dir.remove_prefix(2);
        sep[0] = '\\';
      }
      prefixKnown = true;
      prefixLen = 0;
      prefix[0] = '\0';
      // "./:" is the listed folder itself, not the root.
      if (!dir.empty()) {
        char *end = Strnpcpy(prefix, dir.data(), dir.size() + 1);
        end = Strnpcpy(end, sep, sizeof(prefix) - static_cast<size_t>(end - prefix));
        prefixLen = static_cast<size_t>(end - prefix);
      }
      continue;
    }

    ++tried;
    if (!prefixKnown) continue;
    if (text.size() > kMaxLsLineLen) {
      ++refused;
      continue;
    }
    char fname[kMaxLsLineLen + 1];
    char linkto[kMaxLsLineLen + 1] = "";
    int ftype = '-';
    int64_t size = -1;
    time_t mdtm = -1;
    size_t plugLen = 0;
    int result = UnLslRLine(lp->line, prefix, prefixLen, fname, sizeof(fname), linkto,
                            sizeof(linkto), &ftype, &size, &mdtm, now, thisYear, &plugLen);
    if (result == kListLineRejected && serverType == kFtpServerMicrosoft) {
      linkto[0] = '\0';
      plugLen = 0;
      result = UnDosLine(lp->line, prefix, prefixLen, fname, sizeof(fname), &ftype, &size, &mdtm);
    }
    if (result == kListLineTooLong) ++refused;
    if (result != 0) continue;

    FileInfo fi;
    InitFileInfo(&fi);
    fi.relname = StrDup(fname);
    fi.relnameLen = std::strlen(fname);
    if (linkto[0] != '\0') fi.rlinkto = StrDup(linkto);
    fi.type = ftype;
    fi.size = size;
    fi.mdtm = mdtm;
    if (plugLen > 0) {
      fi.plug = HeapCopy(text.substr(0, plugLen));
    } else {
      fi.plug = StrDup(kDefaultPlug);
      if (fi.plug != nullptr) fi.plug[0] = static_cast<char>(ftype);
      plugLen = sizeof(kDefaultPlug) - 1;
    }
    afterBlank = false;
    if (!Append(list, &fi)) continue;
    ++added;
    maxFileLen = std::max(maxFileLen, fi.relnameLen);
    maxPlugLen = std::max(maxPlugLen, plugLen);
  }

  list->maxFileLen = maxFileLen;
  list->maxPlugLen = maxPlugLen;
  if (tooLong != nullptr) *tooLong = refused;
  if (tried == 0) return 0;
  return added > 0 ? added : -1;
}

int UnMlsT(const char *line, MLstItemPtr mlip) {
  std::memset(mlip, 0, sizeof(*mlip));
  mlip->mode = -1;
  mlip->fsize = -1;
  mlip->ftype = '-';
  mlip->ftime = -1;

  char buf[1024];
  if (std::strlen(line) >= sizeof(buf)) return kListLineTooLong;
  Strncpy(buf, line, sizeof(buf));
  char *p = buf;
  while (IsSpace(*p)) ++p;
  if (*p == '\0') return 0;

  const char *name = nullptr;
  while (name == nullptr) {
    const char *fact = p;
    while (*p != '\0' && *p != '=' && *p != ' ') ++p;
    if (*p != '=') return kListLineRejected;
    const std::string_view factName(fact, static_cast<size_t>(p - fact));
    const char *value = ++p;
    while (*p != '\0' && *p != ';' && *p != ' ') ++p;
    if (*p == '\0') return kListLineRejected;
    if (*p == ' ') {
      name = p + 1;
    } else if (p[1] == ' ') {
      name = p + 2;
    } else if (p[1] == '\0') {
      name = p + 1;  // no name after the last fact
    }
    *p++ = '\0';
    const int result = ApplyFact(factName, value, mlip);
    if (result != 0) return result;
  }
  if (std::strlen(name) >= sizeof(mlip->fname)) return kListLineTooLong;
  Strncpy(mlip->fname, name, sizeof(mlip->fname));
  return 0;
}

int UnMlsD(FileInfoListPtr list, const LineList *lines) { return UnMlsD(list, lines, nullptr); }

int UnMlsD(FileInfoListPtr list, const LineList *lines, int *tooLong) {
  InitFileInfoList(list);
  int counted = 0, refused = 0;
  size_t maxFileLen = 0, maxPlugLen = 0;
  MLstItem item;
  for (const Line *lp = lines->first; lp != nullptr; lp = lp->next) {
    if (lp->line == nullptr) continue;
    if (std::strlen(lp->line) > kMaxMlsdLineLen) {
      ++refused;
      continue;
    }
    const int result = UnMlsT(lp->line, &item);
    if (result == kMlstSelfOrParent) ++counted;
    if (result == kListLineTooLong) ++refused;
    // A line without a name (a blank line, facts alone) is no entry.
    if (result != 0 || item.fname[0] == '\0') continue;

    FileInfo fi;
    InitFileInfo(&fi);
    fi.relname = StrDup(item.fname);
    fi.relnameLen = std::strlen(item.fname);
    if (item.linkto[0] != '\0') fi.rlinkto = StrDup(item.linkto);
    fi.type = item.ftype;
    fi.size = item.fsize;
    fi.mdtm = item.ftime;
    char plug[64];
    MlsPlug(item, plug, sizeof(plug));
    fi.plug = StrDup(plug);
    if (!Append(list, &fi)) continue;
    ++counted;
    maxFileLen = std::max(maxFileLen, fi.relnameLen);
    maxPlugLen = std::max(maxPlugLen, std::strlen(plug));
  }
  list->maxFileLen = maxFileLen;
  list->maxPlugLen = maxPlugLen;
  if (tooLong != nullptr) *tooLong = refused;
  if (lines->first == nullptr) return 0;
  return counted > 0 ? counted : -1;
}
