// A scripted FTP server for the library's tests: the replies and faults that
// real servers do not give on demand, and an exact record of what the client sent.
//
// Conventions:
//  1. The fake listens on 127.0.0.1, port 0, and serves one control connection
//     at a time on its own thread until Stop() or the destructor; further
//     connections wait in the backlog and are served in turn.
//  2. A command is answered by the first of the test's rules that matches it
//     and has uses left, else by the first matching default (below), else with
//     "500 Unknown command.". Uses (Times) are counted over all connections.
//  3. Reply lines are written without line ends; the fake adds CR LF (LF alone
//     with LfOnly()). All lines of one rule go out in one write, so several
//     replies in one rule arrive in one packet (the next command's rule then
//     answers nothing). In every line "{p1}", "{p2}" and "{port}" become the
//     port of the current passive listener; a PASV reply with a port of the
//     test's choosing writes the numbers instead (and needs no Passive()).
//  4. Commands are recorded as they arrived, without CR LF and with any Telnet
//     bytes kept; rules match them with the Telnet sequences stripped.
//  5. A data directive runs after the rule's reply and before its Then() lines:
//     the connection is accepted on the passive listener or made to the last
//     PORT/EPRT address, whichever came last. A rule without one opens none.
//  6. Every wait is bounded (kFakeIoTimeout, or the stop flag), so Stop() returns
//     promptly whatever the client does.
//  7. The accessors may be called from the test's thread at any time and return
//     copies.
//
// Defaults: greeting "220 Fake FTP server ready.", USER 331, PASS 230, TYPE 200,
// NOOP 200, PORT and EPRT 200, PASV 227 and EPSV 229 (each opens a listener),
// ABOR 226, QUIT 221 then close. ABOR, however answered, closes a stalled data
// connection first.
//
//   FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Send("data").Then({"226 Done."})});
//   ... the client logs in, PASV, RETR ...; then ftp.NormalisedCommands(), ftp.Transfers().
#ifndef KAVEX_TESTUTIL_FTP_FAKE_FTP_H
#define KAVEX_TESTUTIL_FTP_FAKE_FTP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testutil/lines.h"

namespace kvtest {

// Bound of each data or control wait of the fake, and of the helpers' waits.
inline constexpr std::chrono::milliseconds kFakeIoTimeout{5000};

// One row of a fake's table: what it matches, what it answers, which fault it
// injects. Plain data; the chained setters only make rows read like a table.
struct FakeRule {
  enum class Match { kGreeting, kVerb, kLine, kPrefix };
  enum class Close { kNo, kBefore, kAfter, kReset };
  enum class Data { kNone, kSend, kReceive, kStall };

  Match match = Match::kVerb;
  std::string pattern;                   // verb (any case), whole line or prefix
  std::vector<std::string> lines;        // the reply, without line ends
  std::string raw;                       // bytes written as they are, after lines
  std::vector<std::string> then_lines;   // the reply after the data directive
  bool lf_only = false;
  bool byte_at_a_time = false;
  std::chrono::milliseconds delay{0};    // before the reply
  int times = -1;                        // uses left; -1 without limit
  Close close = Close::kNo;
  bool passive = false;                  // open a fresh data listener first
  Data data = Data::kNone;
  std::string data_bytes;                // for kSend
  std::size_t cut_after = std::string::npos;  // kSend/kReceive: close after N bytes
  std::string data_from;                 // source address of a PORT connect-back

  // Sets the reply lines (replaces earlier ones).
  FakeRule &Reply(std::vector<std::string> l) { lines = std::move(l); return *this; }
  // Bytes written as given after the lines: no line end is added.
  FakeRule &Raw(std::string bytes) { raw = std::move(bytes); return *this; }
  // Lines sent once the data directive has finished (e.g. "226 Done.").
  FakeRule &Then(std::vector<std::string> l) { then_lines = std::move(l); return *this; }
  // Ends lines with LF alone instead of CR LF.
  FakeRule &LfOnly() { lf_only = true; return *this; }
  // Writes the reply one byte per write, with a short pause between.
  FakeRule &ByteAtATime() { byte_at_a_time = true; return *this; }
  // Waits this long before the reply (bounded by Stop()).
  FakeRule &Delay(std::chrono::milliseconds d) { delay = d; return *this; }
  // Answers only the next n matches; then the next matching rule answers.
  FakeRule &Times(int n) { times = n; return *this; }
  // Closes the control connection instead of replying.
  FakeRule &CloseBefore() { close = Close::kBefore; return *this; }
  // Closes the control connection after the reply (and any data directive).
  FakeRule &CloseAfter() { close = Close::kAfter; return *this; }
  // Resets the control connection (RST) instead of replying.
  FakeRule &Reset() { close = Close::kReset; return *this; }
  // Opens a fresh passive listener before replying; use {p1},{p2} or {port}.
  FakeRule &Passive() { passive = true; return *this; }
  // Opens no data connection: the listener is never accepted, PORT never dialled.
  FakeRule &NoData() { data = Data::kNone; return *this; }
  // Sends these bytes on the data connection, then closes it.
  FakeRule &Send(std::string bytes) {
    data = Data::kSend;
    data_bytes = std::move(bytes);
    return *this;
  }
  // A listing's exchange: "150 Here comes the listing.", these bytes on the
  // data connection, then "226 Transfer complete.".
  FakeRule &Listing(std::string bytes) {
    return Reply({"150 Here comes the listing."}).Send(std::move(bytes)).Then({"226 Transfer complete."});
  }
  // Records what arrives on the data connection until the client closes it.
  FakeRule &Receive() { data = Data::kReceive; return *this; }
  // Opens the data connection and keeps it open and silent (until ABOR, the
  // next data connection or the end of the control connection).
  FakeRule &Stall() { data = Data::kStall; return *this; }
  // Closes the data connection after n bytes sent or received.
  FakeRule &CutAfter(std::size_t n) { cut_after = n; return *this; }
  // Makes the PORT connect-back from this IPv4 address (e.g. "127.0.0.2").
  FakeRule &DataFrom(std::string addr) { data_from = std::move(addr); return *this; }
};

// The greeting row; `lines` empty: the fake greets with nothing.
FakeRule Greeting(std::vector<std::string> lines);
// A row for a verb (first word, any case), e.g. On("RETR").
FakeRule On(std::string_view verb);
// A row for one exact command line, e.g. OnLine("CWD /pub").
FakeRule OnLine(std::string_view line);
// A row for the lines that begin with `prefix`, e.g. OnPrefix("SITE UMASK").
FakeRule OnPrefix(std::string_view prefix);

// What one data connection (or the attempt at one) carried.
struct FakeTransfer {
  std::string command;    // the line that asked for it, as recorded
  bool connected = false; // accepted or connected back within the bound
  std::string received;
  std::size_t sent = 0;
  bool operator==(const FakeTransfer &) const = default;
};

class FakeFtp {
 public:
  // Listens and starts serving; aborts the program when it cannot listen, as
  // the other loopback helpers do.
  explicit FakeFtp(std::vector<FakeRule> rules = {});
  // Stops (see Stop()).
  ~FakeFtp();
  FakeFtp(const FakeFtp &) = delete;
  FakeFtp &operator=(const FakeFtp &) = delete;

  // The control port on 127.0.0.1 (host order).
  uint16_t port() const;
  // Ends the thread, closing every socket; returns within about kFakeIoTimeout
  // whatever the client does. Idempotent.
  void Stop();
  // Every command line received so far, all connections, in order (convention 4).
  std::vector<std::string> Commands() const;
  // Commands() through NormaliseCommand.
  std::vector<std::string> NormalisedCommands() const;
  // Every data connection made or attempted, in order.
  std::vector<FakeTransfer> Transfers() const;
  // Control connections accepted so far.
  int Connections() const;
  // Waits until n control connections have ended; false when `limit` passed first.
  bool WaitForSessionsEnded(int n, std::chrono::milliseconds limit = kFakeIoTimeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The normalised commands the fake has had since its first `base`, e.g.
// since a mark taken as ftp.Commands().size().
inline std::vector<std::string> CommandsAfter(const FakeFtp &ftp, size_t base) {
  return After(ftp.NormalisedCommands(), base);
}

// A command with its dynamic parts replaced: "PORT <addr>", "EPRT <addr>", and
// leading Telnet sequences shown as "<IAC IP>", "<IAC DM>" (others as "<IAC 241>").
std::string NormaliseCommand(std::string_view line);
// The command with Telnet sequences and a leading urgent byte removed, as rules see it.
std::string StripTelnet(std::string_view line);

}  // namespace kvtest

#endif
