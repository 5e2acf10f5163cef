/*
 * Loads the firewall settings from up to three preference files into the globals below and decides
 * whether a host is reached through the firewall. LoadFirewallPrefs reads the system, user and
 * fixed files in that order; each line goes through ProcessLine to ApplySetting, so a later
 * accepted value replaces an earlier one. When none of the three could be read, it tries to create
 * a commented user file. MayUseFirewall works on its arguments alone, so the settings have to be
 * loaded before they are passed to it.
 */
#include "client/firewall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string_view>

#include "client/encode.h"
#include "client/internal/firewall_files.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "client/util.h"
#include "client/version.h"
#include "ftplib/session.h"
#include "socketio/errno_guard.h"
#include "strn/strn.h"

int gFirewallType = 0;
char gFirewallHost[64];
// Stays 0 until a file gives a positive number.
unsigned int gFirewallPort = 0;
char gFirewallUser[32];
char gFirewallPass[32];
char gFirewallExceptionList[256];
// Stays -1 until a passive line is accepted, which tells a mode set by these files from none;
// SetPassive writes the same mode to gDataPortMode.
int gFwDataPortMode = -1;
int gDataPortMode = 0;
int gFirewallPrefsLoaded = 0;
int gNumProgramRuns = 0;

namespace {

FirewallPrefsFiles gPrefsFiles = {kFirewallSystemPrefsPath, kFirewallFixedPrefsPath};

// The files' lines are read this many characters at a time.
constexpr int kLineChunk = 254;

constexpr std::string_view kKeyEnds = " =\t\r\n";
constexpr char kTokenSeps[] = ", \t\r\n";

// NUL does not count as a key end, because the view leaves out the literal's terminator. The loops
// in ProcessLine therefore test for it themselves.
bool IsKeyEnd(char c) { return kKeyEnds.find(c) != std::string_view::npos; }

bool SameWord(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

void SetPassive(const char *value) {
  int mode;
  if (SameWord(value, "optional")) {
    mode = 2;
  } else if (SameWord(value, "on")) {
    mode = 1;
  } else if (SameWord(value, "off")) {
    mode = 0;
  } else if (std::isdigit(static_cast<unsigned char>(value[0]))) {
    // A number is stored as the mode itself, so "1" means the same as "on".
    mode = DecimalInt(value);
  } else {
    // An unknown word leaves both modes as they were.
    return;
  }
  gFwDataPortMode = mode;
  gDataPortMode = mode;
}

// Keys are compared without regard to case, and unknown ones are passed over silently.
void ApplySetting(const char *key, const char *value) {
  if (SameWord(key, "firewall-type")) {
    const int t = DecimalInt(value);
    // A value outside 1 to 7, 0 included, leaves the type as it was.
    if (t >= 1 && t <= 7) gFirewallType = static_cast<int>(t);
  } else if (SameWord(key, "firewall-host")) {
    Strncpy(gFirewallHost, value, sizeof(gFirewallHost));
  } else if (SameWord(key, "firewall-port")) {
    const int p = DecimalInt(value);
    // DecimalInt gives 0 for text without digits, so such a value keeps the earlier port.
    if (p > 0) gFirewallPort = static_cast<unsigned int>(p);
  } else if (SameWord(key, "firewall-user")) {
    Strncpy(gFirewallUser, value, sizeof(gFirewallUser));
  } else if (SameWord(key, "firewall-pass") || SameWord(key, "firewall-password")) {
    Strncpy(gFirewallPass, value, sizeof(gFirewallPass));
  } else if (SameWord(key, "firewall-exception-list")) {
    Strncpy(gFirewallExceptionList, value, sizeof(gFirewallExceptionList));
  } else if (SameWord(key, "passive")) {
    SetPassive(value);
  }
}

// One line: the key is the first run without blank, "=", tab, CR or LF; the
// value is what follows the one character that ended it.
void ProcessLine(char *line) {
  // Works inside the caller's buffer: "firewall-type=3" becomes the two strings "firewall-type"
  // and "3". A blank can stand in place of the "=", but not beside it, since only one character is
  // taken as the separator.
  char *p = line;
  while (*p != '\0' && IsKeyEnd(*p)) ++p;
  if (*p == '\0' || *p == '#') return;
  char *key = p;
  while (*p != '\0' && !IsKeyEnd(*p)) ++p;
  if (*p == '\0') return;  // no value
  *p++ = '\0';
  while (*p == '\r' || *p == '\n') ++p;
  char *value = p;
  // Only the line break is cut; blanks at the end stay part of the value.
  value[std::strcspn(value, "\r\n")] = '\0';
  // An empty value is no setting, so "firewall-user=" in a later file does not clear a name from
  // an earlier one.
  if (value[0] == '\0') return;
  ApplySetting(key, value);
}

// Reads path when it can be opened; true when it was. Anything but a
// regular file is refused with a message, so a FIFO cannot hold up the start.
bool ProcessFile(const char *path) {
  bool notRegular = false;
  FILE *fp = OpenRegularFile(path, &notRegular);
  if (notRegular) std::fprintf(stderr, "%s: not a regular file\n", path);
  if (fp == nullptr) return false;
  ProcessFirewallPrefFile(fp);
  std::fclose(fp);
  // True means the file was opened, even if it held no usable setting; that is enough to stop
  // LoadFirewallPrefs from creating a default file.
  return true;
}

// A value written into a line of the default file: one with a line break
// would start settings of its own there.
bool FitsOneLine(const char *value) { return std::strpbrk(value, "\r\n") == nullptr; }

// The longest line the default file writes from a value stays one line for
// the reader, which reads kLineChunk characters at a time.
static_assert(sizeof("firewall-exception-list=") + sizeof(FTPLibraryInfo::ourHostName) +
                      sizeof(",localhost,localdomain") <=
                  kLineChunk,
              "the domain's line would be read as two");
// Each sizeof counts a NUL, so the sum covers the line feed with one character to spare.
static_assert(sizeof("firewall-user=") + sizeof(gUser) <= kLineChunk, "the user's line would be read as two");

// This machine's domain with its leading dot, or "" without one.
const char *OurDomain() {
  // Has to come first, as the name read below is the one it puts into gLib.
  FTPInitializeOurHostName(&gLib);
  // The first dot counts: "box.lan.example.org" gives ".lan.example.org". The result points into
  // gLib and is not a copy.
  const char *dot = std::strchr(gLib.ourHostName, '.');
  return dot != nullptr ? dot : "";
}

// Creates the user file only when nothing of its name exists (an existing
// file, readable or not, is the user's), owner only; a file that could not
// be written whole is removed, so the next run writes it again.
bool WriteDefaultFile(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  FILE *fp = fdopen(fd, "w");
  if (fp == nullptr) {
    // No stream took over the descriptor, so it must be closed here; later on fclose does that.
    CloseKeepingErrno(fd);
    unlink(path);
    return false;
  }
  // The umask can take bits away from the mode given to open, for example 0600 to 0400 under 0200;
  // this sets exactly 0600.
  fchmod(fd, 0600);
  WriteDefaultFirewallPrefs(fp);
  // The order matters: fflush hands the stream's buffer to the system, and fsync would miss
  // whatever was still in it.
  const bool ok = std::fflush(fp) == 0 && !std::ferror(fp) && fsync(fd) == 0;
  // fclose stands first so that it runs even when ok is already false; the other way round the
  // stream would stay open.
  if (std::fclose(fp) != 0 || !ok) {
    unlink(path);
    return false;
  }
  return true;
}

bool HasToken(const char *list, auto &&match) {
  char copy[256];
  // strtok_r writes NULs into the text it splits, so it gets a copy and the caller's list stays
  // whole.
  Strncpy(copy, list, sizeof(copy));
  char *save = nullptr;
  // Neighbouring separators give no empty token, which matters because strstr would find an empty
  // one in every host name.
  for (char *tok = strtok_r(copy, kTokenSeps, &save); tok != nullptr; tok = strtok_r(nullptr, kTokenSeps, &save))
    if (match(tok)) return true;
  return false;
}

}  // namespace

// Null brings back the default path. Only the pointers are kept, so the strings must outlive their
// use by LoadFirewallPrefs.
void SetFirewallPrefsFiles(FirewallPrefsFiles files) {
  gPrefsFiles.system = files.system != nullptr ? files.system : kFirewallSystemPrefsPath;
  gPrefsFiles.fixed = files.fixed != nullptr ? files.fixed : kFirewallFixedPrefsPath;
}

void ProcessFirewallPrefFile(FILE *fp) {
  // The extra byte is for the NUL of fgets, giving kLineChunk characters a call; what remains of a
  // longer line is handled as a line of its own.
  char line[kLineChunk + 1];
  while (std::fgets(line, sizeof(line), fp) != nullptr) ProcessLine(line);
}

void LoadFirewallPrefs(int forceReload) {
  if (gFirewallPrefsLoaded != 0 && forceReload == 0) return;
  // Set before anything is read, so a later call without forceReload returns at once, even if this
  // one ends at the directory check.
  gFirewallPrefsLoaded = 1;
  if (gOurDirectoryPath[0] == '\0') return;

  char userFile[256];
  OurDirectoryPath(userFile, sizeof(userFile), kFirewallPrefsFileName);
  // Cleared so that a forced reload drops settings whose lines are gone. The two passive modes are
  // not reset and change only if a file sets them.
  gFirewallType = 0;
  gFirewallPort = 0;
  gFirewallHost[0] = '\0';
  gFirewallUser[0] = '\0';
  gFirewallPass[0] = '\0';
  gFirewallExceptionList[0] = '\0';

  // Each result has its own variable because all three files must be read; joined with ||, the
  // calls would stop at the first file that opens.
  const bool sysRead = ProcessFile(gPrefsFiles.system);
  const bool userRead = ProcessFile(userFile);
  const bool fixedRead = ProcessFile(gPrefsFiles.fixed);

  // Not read in this run: its placeholder lines count from the next one.
  if (!sysRead && !userRead && !fixedRead && WriteDefaultFile(userFile)) gNumProgramRuns = 1;

  // For a machine in ".example.org" the list becomes ".example.org,localdomain". Without a domain
  // it stays empty, and MayUseFirewall then goes by the dot in the host name.
  if (gFirewallExceptionList[0] == '\0') {
    const char *domain = OurDomain();
    if (domain[0] != '\0') {
      Strncpy(gFirewallExceptionList, domain, sizeof(gFirewallExceptionList));
      Strncat(gFirewallExceptionList, ",localdomain", sizeof(gFirewallExceptionList));
    }
  }
}

// Checks no write itself; WriteDefaultFile asks the stream for errors afterwards.
void WriteDefaultFirewallPrefs(FILE *fp) {
  const char *domain = OurDomain();
  // Values that would break their lines are left out; the example text stays.
  const bool hasDomain = domain[0] != '\0' && FitsOneLine(domain);
  // With an empty name the line reads "firewall-user=", which ProcessLine ignores.
  const char *user = FitsOneLine(gUser) ? gUser : "";

  std::fputs(
      "# Kavex firewall preferences\n"
      "# ==========================\n"
      "#\n"
      "# Sites that reach outside FTP servers only through an FTP proxy (a\n"
      "# \"firewall\") describe it below.  Without one, keep firewall-type at 0.\n"
      "# Every line that does not begin with \"#\" is a configuration command.\n"
      "#\n"
      "# Proxies that carry FTP over HTTP are not supported: they must be spoken\n"
      "# to in HTTP, and this program speaks FTP only.\n"
      "#\n"
      "# Types of firewalls:\n"
      "#\n"
      "#   type 1:  connect to the firewall and send\n"
      "#              USER user@real.host.name, PASS password\n"
      "#   type 2:  log in to the firewall with USER fwuser, PASS fwpassword,\n"
      "#            then send USER user@real.host.name, PASS password\n"
      "#   type 3:  log in to the firewall with USER fwuser, PASS fwpassword,\n"
      "#            then send SITE real.host.name, USER user, PASS password\n"
      "#   type 4:  log in to the firewall with USER fwuser, PASS fwpassword,\n"
      "#            then send OPEN real.host.name, USER user, PASS password\n"
      "#   type 5:  connect to the firewall and send\n"
      "#              USER user@fwuser@real.host.name, PASS password@fwpassword\n"
      "#   type 6:  connect to the firewall and send\n"
      "#              USER fwuser@real.host.name, PASS fwpassword,\n"
      "#            then USER user, PASS password\n"
      "#   type 7:  connect to the firewall and send\n"
      "#              USER user@real.host.name fwuser, PASS password,\n"
      "#              ACCT fwpassword\n"
      "#   type 0:  do not use a firewall (most users will choose this)\n"
      "#\n"
      "firewall-type=0\n"
      "#\n"
      "#\n"
      "#\n"
      "# firewall-host: the IP address or host name of the firewall machine.\n"
      "#\n",
      fp);
  // The domain brings its own dot, so ".example.org" gives "firewall.example.org".
  if (hasDomain)
    std::fprintf(fp, "firewall-host=firewall%s\n", domain);
  else
    std::fputs("firewall-host=gate.example.com\n", fp);
  std::fprintf(fp,
               "#\n"
               "#\n"
               "#\n"
               "# firewall-user: the user ID for the login to the firewall, made before\n"
               "# the connection to the outside world.\n"
               "#\n"
               "firewall-user=%s\n",
               user);
  std::fputs(
      "#\n"
      "#\n"
      "#\n"
      "# firewall-password: the password of firewall-user.  If you keep it here,\n"
      "# make sure nobody else can read this file.  You may also leave it\n"
      "# commented out; the program then asks for it each time.\n"
      "#\n"
      "firewall-password=hopzik\n"
      "#\n"
      "#\n"
      "#\n"
      "# firewall-port: your firewall may take FTP on a port other than the\n"
      "# standard FTP port, 21.\n"
      "#\n"
      "firewall-port=21\n"
      "#\n"
      "#\n"
      "#\n"
      "# Hosts of your own domain normally should not go through the firewall.\n"
      "# firewall-exception-list names the domains and hosts that bypass it,\n"
      "# a domain written with its leading dot, for example \".example.org\".\n"
      "# Without this line the program looks up the current domain and lets\n"
      "# its hosts bypass the firewall.  Otherwise it is a comma-delimited list\n"
      "# of domains or host names; the special token \"localdomain\" stands for\n"
      "# host names without a domain, which must be listed for such hosts to\n"
      "# avoid the firewall.\n"
      "#\n",
      fp);
  if (hasDomain)
    std::fprintf(fp, "firewall-exception-list=%s,localhost,localdomain\n", domain);
  else
    std::fputs("firewall-exception-list=.example.org,localhost,gate,localdomain\n", fp);
  // The passive line stays a comment, so reading the new file back leaves the data port modes
  // alone.
  std::fputs(
      "#\n"
      "#\n"
      "#\n"
      "# Passive mode may be given here too, though it is normally set in your\n"
      "# preferences file.  The value must be \"on\", \"off\" or \"optional\":\n"
      "# always PASV, always PORT, or PASV then PORT.\n"
      "#\n"
      "#passive=on\n",
      fp);

  const time_t now = time(nullptr);
  char when[32];
  // The text from ctime_r ends in a line feed, and the replacement has one too; without it the "#"
  // of the next line would run on behind the date.
  if (ctime_r(&now, when) == nullptr) Strncpy(when, "?\n", sizeof(when));
  std::fprintf(fp,
               "#\n#\n#\n# NOTE:  This file was created for you on %s"
               "#        by Kavex %.5s.  Removing this file will cause the next run of Kavex\n"
               "#        to generate a new one, possibly with more configurable options.\n",
               when, gVersion + kVersionNumberOffset);
  std::fprintf(fp,
               "#\n# ALSO:  A %s file, if present, is processed before this file,\n"
               "#        and a %s file, if present, is processed after.\n",
               kFirewallSystemPrefsPath, kFirewallFixedPrefsPath);
}

// Returns 1 for a host to be reached through the firewall and 0 for a direct connection. With the
// list ".example.org,localdomain", "ftp.example.org" and "box" give 0, while "ftp.example.com"
// gives 1.
int MayUseFirewall(const char *hn, int firewallType, const char *firewallExceptionList) {
  if (firewallType == 0) return 0;
  const bool qualified = std::strchr(hn, '.') != nullptr;
  // Without a list, a name without a dot is taken as local and reached directly.
  if (firewallExceptionList[0] == '\0') return qualified ? 1 : 0;
  if (!qualified &&
      HasToken(firewallExceptionList, [](const char *tok) { return std::strcmp(tok, "localdomain") == 0; }))
    return 0;
  // A token matches anywhere in the host name, and case counts. The leading dot keeps
  // ".example.org" from matching the bare name "example.org".
  if (HasToken(firewallExceptionList, [hn](const char *tok) { return std::strstr(hn, tok) != nullptr; }))
    return 0;
  return 1;
}
