// The job runner's and the pass loop's tests: a program directory of the
// test's own with its spool directory and batch log, the program's records
// set up fresh, spool entries written by hand, the log read back without
// its stamps, and the fake server's rules and commands of a plain login.
//
// Conventions:
//  1. The runner works on the program's own globals (gLib, gConn, the spool
//     and firewall globals): a BatchEnv sets them as a fresh kavexbatch has
//     them and puts the session and the log away when it goes. One at a time.
//  2. Jobs are written as the spool holds them (Job, Text); the runner reads
//     them through its own code, so a test never builds a session itself.
//  3. Log lines are compared without their stamps and line ends.
#ifndef KAVEX_TESTUTIL_BATCH_BATCH_ENV_H
#define KAVEX_TESTUTIL_BATCH_BATCH_ENV_H

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "client/firewall.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/init.h"
#include "ftplib/session.h"
#include "sh_util/batchlog.h"
#include "sh_util/internal/passclock.h"
#include "sh_util/passloop.h"
#include "sh_util/runner.h"
#include "sh_util/spoolname.h"
#include "strn/strn.h"
#include "testutil/batch/batch_log.h"
#include "testutil/client/firewallglobals.h"
#include "testutil/files.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/lines.h"
#include "testutil/tempdir.h"

namespace kvtest {

// The text of one spool entry, key by key; an empty value writes no line.
struct Job {
  std::string op = "get";
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string user = "ann";
  std::string pass;  // as stored: clear, or "*encoded*..."
  std::string rdir = "/r";
  std::optional<std::string> ldir;  // none: the environment's local folder
  std::string rfile = "f";
  std::string lfile = "f";
  bool recursive = false;
  std::string extra;  // further lines, each with its LF
};

// The fake's rules around a test's own (which come first): the start
// directory "/", every CWD accepted.
inline std::vector<FakeRule> BatchRules(std::vector<FakeRule> rules = {}) {
  rules.push_back(On("PWD").Reply({"257 \"/\" is the current directory."}));
  rules.push_back(On("CWD").Reply({"250 OK."}));
  return rules;
}

// The commands of a fresh session's login and set-up, up to the remote
// directory change (none for an empty rdir).
inline Lines LoginLines(const std::string &user = "ann", const std::string &pass = "secret",
                        const std::string &rdir = "/r") {
  Lines out{"USER " + user, "PASS " + pass, "PWD", "FEAT", "PWD", "CLNT KavexBatch 3.0.0 "};
  if (!rdir.empty()) out.push_back("CWD " + rdir);
  return out;
}

// The runner's and the pass loop's own lines in a log, without the library's.
inline bool IsOurLine(const std::string &line) {
  static const char *const kOurs[] = {
      "-----",
      "Starting pass ",
      "Processing path: ",
      "Re-queueing ",
      "Done with ",
      "The spool directory is now empty.",
      "New host (",
      "New user (",
      "New port (",
      "Was not connected originally.",
      "Couldn't open ",
      "Couldn't get start directory on ",
      "Could not cd to local-dir=",
      "Could not write to local-dir=",
      "Could not remote cd ",
      "Remote item ",
      "Local item ",
      "batch file parameter missing: ",
      "Invalid batch operation: ",
      "init connection info failed!",
      "Skipping ",
  };
  if (line.starts_with("Sleeping ")) return line.find(" before starting pass ") != std::string::npos;
  if (line.starts_with("Opening ")) return line.find(" as user ") != std::string::npos;
  for (const char *p : kOurs)
    if (line.starts_with(p)) return true;
  return false;
}

// The program's globals as a fresh kavexbatch has them, in a program
// directory of the test's own (convention 1).
class BatchEnv {
 public:
  BatchEnv() {
    Strncpy(gOurDirectoryPath, dir_.path().c_str(), sizeof(gOurDirectoryPath));
    OurDirectoryPath(gSpoolDir, sizeof(gSpoolDir), "spool");
    EXPECT_EQ(mkdir(gSpoolDir, 0700), 0);
    EXPECT_EQ(mkdir(local().c_str(), 0755), 0);
    gIsTTY = 0;
    gLogOpenMode = "a";
    clienttest::ResetFirewallGlobals();
    gRStartDir[0] = '\0';
    gItemInUse = 0;
    EXPECT_EQ(FTPInitLibrary(&gLib), 0);
    EXPECT_EQ(FTPInitConnectionInfo(&gLib, &gConn, kJobBufSize), 0);
    SetBatchClock({});
  }
  ~BatchEnv() {
    FTPShutdownHost(&gConn);
    CloseLog();
    SetBatchClock({});
  }
  BatchEnv(const BatchEnv &) = delete;
  BatchEnv &operator=(const BatchEnv &) = delete;

  const std::string &dir() const { return dir_.path(); }
  std::string spool() const { return gSpoolDir; }
  // A folder for the jobs' local files.
  std::string local() const { return dir_ / "local"; }

  // The text of job j.
  std::string Text(const Job &j) const {
    std::string t = "op=" + j.op + "\nhostname=" + j.host + "\n";
    if (j.port != 0) t += "port=" + std::to_string(j.port) + "\n";
    if (!j.user.empty()) t += "user=" + j.user + "\n";
    if (!j.pass.empty()) t += "pass=" + j.pass + "\n";
    if (j.recursive) t += "recursive=yes\n";
    t += "passive=1\nremote-dir=" + j.rdir + "\nlocal-dir=" + j.ldir.value_or(local()) + "\n";
    t += "remote-file=" + j.rfile + "\nlocal-file=" + j.lfile + "\n" + j.extra;
    return t;
  }
  // Queues job j in the spool directory under state letter `letter`, due at
  // `when` (0: now); returns its path.
  std::string Queue(const Job &j, char letter = 'g', time_t when = 0) {
    char path[256];
    EXPECT_EQ(SpoolName(gSpoolDir, path, sizeof(path), letter, ++serial_, when), 0);
    EXPECT_TRUE(WriteText(path, Text(j), 0600));
    return path;
  }
  // Writes job j at a claimed path of its own and points gMyItemPath there,
  // as the pass loop does before it runs an entry.
  void Claim(const Job &j) {
    const std::string path = Queue(j, 'x');
    Strncpy(gMyItemPath, path.c_str(), sizeof(gMyItemPath));
  }

  std::string LogPath() const { return dir_ / "batchlog"; }
  // The batch log without its stamps.
  std::string LogText() const { return Unstamped(ReadText(LogPath())); }
  // Our lines of the log (IsOurLine), each without its LF.
  Lines Ours() const {
    Lines out;
    const std::string text = LogText();
    for (size_t at = 0; at < text.size();) {
      const size_t nl = text.find('\n', at);
      const std::string line = text.substr(at, nl == std::string::npos ? nl : nl - at);
      if (IsOurLine(line)) out.push_back(line);
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }

 private:
  TempDir dir_{"kv-batch-"};
  int serial_ = 0;
};

}  // namespace kvtest

#endif
