#include "sh_util/xfertool.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/util.h"
#include "ftplib/timer.h"
#include "ftplib/util.h"
#include "strn/strn.h"

namespace {

struct Unit {
  double above;  // sizes greater than this take the unit
  const char *text;
  double divisor;
};
constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024.0;
constexpr double kGiB = kMiB * 1024.0;
constexpr double kTiB = kGiB * 1024.0;
constexpr std::array<Unit, 4> kUnits{{{999.5 * kGiB, "TB", kTiB},
                                      {999.5 * kMiB, "GB", kGiB},
                                      {999.5 * kKiB, "MB", kMiB},
                                      {999.5, "kB", kKiB}}};
constexpr Unit kBytes{0.0, "B", 1.0};

// PrStatBar's view of the running transfer, from its start call.
struct Scaled {
  double total = 0.0;
  const char *unit = "B";
  double divisor = 1.0;
};
Scaled gStatBar;

constexpr size_t kFillWidth = 78;
using MeterLine = std::array<char, 256>;
using StatBarName = std::array<char, 80>;

// The file name as the meters show it: "" without a local name, else the
// name cut to width from its front and a ":", within dsize bytes.
void ShownName(char *dst, size_t dsize, const char *lname, size_t width) {
  dst[0] = '\0';
  if (lname == nullptr) return;
  AbbrevStr(dst, lname, width, 0);
  Strncat(dst, ":", dsize);
}

void FillTo78(MeterLine &line) {
  size_t len = std::strlen(line.data());
  while (len < kFillWidth) line[len++] = ' ';
  line[len] = '\0';
}

double Rate(const FTPConnectionInfo *cip, const char **unit) {
  return FileSize(cip->kBytesPerSec * 1024.0, unit, nullptr);
}

long long Reached(const FTPConnectionInfo *cip) {
  return static_cast<long long>(cip->startPoint + cip->bytesTransferred);
}

}  // namespace

double FileSize(double size, const char **uStr0, double *uMult0) {
  const Unit *unit = &kBytes;
  for (const Unit &u : kUnits) {
    if (size > u.above) {
      unit = &u;
      break;
    }
  }
  if (uStr0 != nullptr) *uStr0 = unit->text;
  if (uMult0 != nullptr) *uMult0 = unit->divisor;
  const double scaled = size / unit->divisor;
  return scaled < 0.0 ? 0.0 : scaled;
}

void PrSizeAndRateMeter(FTPCIPtr cip, int mode) {
  std::array<char, 32> name{};
  MeterLine line{};
  const char *rateUnit = "B";
  switch (mode) {
    case kProgressStart:
      if (cip->expectedSize != -1) {
        cip->progress = PrStatBar;
        PrStatBar(cip, mode);
        return;
      }
      ShownName(name.data(), name.size(), cip->lname, 30);
      std::fprintf(stderr, "%-32s", name.data());
      break;
    case kProgressUpdate: {
      const double rate = Rate(cip, &rateUnit);
      ShownName(name.data(), name.size(), cip->lname, 30);
      std::snprintf(line.data(), line.size(), "%-32s  %10lld bytes  %6.2f %s/s", name.data(), Reached(cip),
                    rate, rateUnit);
      FillTo78(line);
      std::fprintf(stderr, "\r%s", line.data());
      break;
    }
    case kProgressEnd:
      std::fputs("\n\r", stderr);
      break;
    default:
      break;
  }
}

void PrStatBar(FTPCIPtr cip, int mode) {
  StatBarName name{};
  MeterLine line{};
  const char *rateUnit = "B";
  switch (mode) {
    case kProgressStart:
      std::fflush(stdout);
      if (cip->expectedSize == -1) {
        cip->progress = PrSizeAndRateMeter;
        PrSizeAndRateMeter(cip, mode);
        return;
      }
      gStatBar.total =
          FileSize(static_cast<double>(cip->expectedSize), &gStatBar.unit, &gStatBar.divisor);
      ShownName(name.data(), name.size(), cip->lname, 78);
      std::fprintf(stderr, "%-32s", name.data());
      break;
    case kProgressUpdate: {
      constexpr int kMaxLeft = 999 * 60 + 59;
      const double left = cip->secLeft + 0.5;
      // Compared as doubles first: a huge or unknown estimate must not reach the int.
      const int secLeft = left >= kMaxLeft ? kMaxLeft : left > 0.0 ? static_cast<int>(left) : 0;
      const double rate = Rate(cip, &rateUnit);
      const double done = static_cast<double>(Reached(cip)) / gStatBar.divisor;
      const char *stall = cip->stalled < 2 ? " " : cip->stalled < 15 ? "-" : "=";
      ShownName(name.data(), name.size(), cip->lname, 31);
      std::snprintf(line.data(), line.size(),
                    "%-32s   ETA: %3d:%02d  %6.2f/%6.2f %-2.2s  %6.2f %.2s/s %.1s", name.data(),
                    secLeft / 60, secLeft % 60, done, gStatBar.total, gStatBar.unit, rate, rateUnit,
                    stall);
      std::fprintf(stderr, "\r%s", line.data());
      break;
    }
    case kProgressEnd: {
      const double rate = Rate(cip, &rateUnit);
      const double done = static_cast<double>(Reached(cip)) / gStatBar.divisor;
      if (cip->expectedSize >= Reached(cip)) {
        ShownName(name.data(), name.size(), cip->lname, 52);
        std::snprintf(line.data(), line.size(), "%-53s  %6.2f %-2.2s  %6.2f %.2s/s  ", name.data(),
                      gStatBar.total, gStatBar.unit, rate, rateUnit);
      } else {
        ShownName(name.data(), name.size(), cip->lname, 45);
        std::snprintf(line.data(), line.size(), "%-46s  %6.2f/%6.2f %-2.2s  %6.2f %.2s/s  ", name.data(),
                      done, gStatBar.total, gStatBar.unit, rate, rateUnit);
      }
      FillTo78(line);
      std::fprintf(stderr, "\r%s\n\r", line.data());
      break;
    }
    default:
      break;
  }
}

namespace {

using LoginField = char (FTPConnectionInfo::*)[64];

struct LoginKey {
  const char *word;
  bool blankAfter;  // the word must be followed by white space
  size_t offset;    // where the value starts
  LoginField field;
};
// In the order they are tried: "password" before "pass".
constexpr LoginKey kLoginKeys[] = {
    {"user", false, 5, &FTPConnectionInfo::user},     {"password", false, 9, &FTPConnectionInfo::pass},
    {"pass", true, 5, &FTPConnectionInfo::pass},      {"host", false, 5, &FTPConnectionInfo::host},
    {"acct", true, 5, &FTPConnectionInfo::acct},      {"account", false, 8, &FTPConnectionInfo::acct},
};

const LoginKey *LoginKeyOf(const char *line) {
  for (const LoginKey &k : kLoginKeys) {
    const size_t n = std::strlen(k.word);
    if (std::strncmp(line, k.word, n) != 0) continue;
    if (k.blankAfter && std::isspace(static_cast<unsigned char>(line[n])) == 0) continue;
    return &k;
  }
  return nullptr;
}

// One line of a login file into line, without its LF: its first 126
// characters, as many as a read of FGets takes. The rest of a longer line is
// skipped: read as a line of its own, the end of a long comment or value
// could set the host or the user. false at the end of the file.
bool ReadLoginLine(FILE *fp, std::array<char, 128> &line) {
  size_t n = 0;
  bool any = false;
  for (int c; (c = std::getc(fp)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (n + 2 < line.size()) line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  return any;
}

constexpr char kLoginSample[] =
    "# Comment lines starting with a hash character\n"
    "# and blank lines are ignored.\n\n"
    "host ftp.example.com\n"
    "user jdoe\n"
    "pass tulipcat\n";

}  // namespace

void ReadConfigFile(const char *fn, FTPCIPtr cip) {
  FILE *fp = std::fopen(fn, "r");
  if (fp == nullptr) {
    std::perror(fn);
    std::exit(kExitBadConfigFile);
  }
  bool sawHost = false;
  std::array<char, 128> line{};
  while (ReadLoginLine(fp, line)) {
    const unsigned char first = static_cast<unsigned char>(line[0]);
    if (first == '\0' || first == '#' || std::isspace(first) != 0) continue;
    const LoginKey *key = LoginKeyOf(line.data());
    if (key == nullptr) continue;
    // A line that ends before its value has an empty one.
    const char *value = std::strlen(line.data()) >= key->offset ? line.data() + key->offset : "";
    char(&field)[64] = cip->*key->field;
    Strncpy(field, value, sizeof(field));
    if (key->field == &FTPConnectionInfo::host) sawHost = true;
  }
  std::fclose(fp);
  if (!sawHost) {
    std::fprintf(stderr, "%s doesn't contain anything useful.\n", fn);
    std::fprintf(stderr, "%s should look something like this:\n", fn);
    std::fputs(kLoginSample, stderr);
    std::exit(kExitBadConfigFile);
  }
}

namespace {

// The first words of the first 255 characters of a redial or time-limit text,
// split at comma and blanks; NULL for a missing one.
class SpecWords {
 public:
  explicit SpecWords(const char *argstr) {
    Strncpy(buf_.data(), argstr, buf_.size());
    char *save = nullptr;
    for (char *w = strtok_r(buf_.data(), ", \n\t\r", &save); w != nullptr && n_ < words_.size();
         w = strtok_r(nullptr, ", \n\t\r", &save)) {
      words_[n_++] = w;
    }
  }
  const char *operator[](size_t i) const { return i < n_ ? words_[i] : nullptr; }

 private:
  std::array<char, 256> buf_{};
  std::array<const char *, 3> words_{};
  size_t n_ = 0;
};

// The word's leading decimal number (0 for none), held to the int range.
int Decimal(const char *word) {
  const long v = std::strtol(word, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

}  // namespace

void SetRedial(FTPCIPtr cip, const char *argstr) {
  const SpecWords words(argstr);
  if (words[0] != nullptr) {
    if (std::strcmp(words[0], "forever") == 0) {
      cip->maxDials = -1;
    } else {
      const int dials = Decimal(words[0]);
      cip->maxDials = dials == 0 ? 1 : dials;
    }
  }
  if (words[1] != nullptr) {
    const int delay = Decimal(words[1]);
    cip->redialDelay = delay < 2 ? 2 : delay;
  }
}

void SetTimeouts(FTPCIPtr cip, const char *argstr) {
  const SpecWords words(argstr);
  if (words[0] != nullptr) {
    const auto t = static_cast<uint32_t>(Decimal(words[0]));
    cip->xferTimeout = t;
    cip->connTimeout = t;
    cip->ctrlTimeout = t;
  }
  if (words[1] != nullptr) cip->connTimeout = static_cast<uint32_t>(Decimal(words[1]));
  if (words[2] != nullptr) cip->ctrlTimeout = static_cast<uint32_t>(Decimal(words[2]));
}

namespace {

// Switches the terminal's echo off for its lifetime (nothing when fd is not
// a terminal).
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Typed-ahead input was echoed already: it must not become the password.
    changed_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (changed_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff &) = delete;
  EchoOff &operator=(const EchoOff &) = delete;

 private:
  int fd_;
  termios saved_{};
  bool changed_ = false;
};

}  // namespace

char *GetPass2(const char *prompt) {
  static std::array<char, 128> pass;
  pass.fill('\0');
  if (isatty(STDERR_FILENO) == 0) return pass.data();
  {
    // Off before the prompt shows, so that nothing typed after it is echoed.
    const EchoOff quiet(fileno(stdin));
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    FGets(pass.data(), pass.size(), stdin);
  }
  std::fflush(stdout);
  std::fflush(stdin);
  return pass.data();
}

void InitWinsock() {}

int GetDefaultProgressMeterSetting() { return isatty(STDERR_FILENO) != 0 && getppid() > 1 ? 1 : 0; }

namespace {

struct sigaction gPipeBeforePager {};
int gOpenPagers = 0;

}  // namespace

FILE *OpenPager() {
  const char *pager = std::getenv("PAGER");
  if (pager == nullptr || pager[0] == '\0') pager = "more";
  FILE *fp = popen(pager, "w");
  if (fp == nullptr) return stderr;
  // Only now: the pager itself starts with the caller's disposition.
  if (gOpenPagers++ == 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &gPipeBeforePager);
  }
  return fp;
}

void ClosePager(FILE *fp) {
  if (fp == nullptr || fp == stderr) return;
  pclose(fp);
  if (gOpenPagers > 0 && --gOpenPagers == 0) sigaction(SIGPIPE, &gPipeBeforePager, nullptr);
}
