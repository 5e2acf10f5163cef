// A program run in a real terminal for a test: a detached tmux session of
// a given size on a server of the test's own (tmux -L with a unique name),
// keys sent to it, its screen read back, its exit status read once it has
// ended. The server and everything in it is killed when the object goes.
//
// Conventions:
//  1. Every wait has a limit and reports running past it (false, none).
//  2. Keys are sent as tmux names them; text is typed as it is.
#ifndef KAVEX_TESTUTIL_TMUX_H
#define KAVEX_TESTUTIL_TMUX_H

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testutil/tempdir.h"

namespace kvtest {

// True when the tmux program can be run.
bool HaveTmux();

class Tmux {
 public:
  struct Options {
    int columns = 80;
    int lines = 25;
    std::string home;     // HOME and KAVEXDIR of the program (required)
    std::string cwd;      // its current directory; home when empty
    bool stdinNull = false;  // standard input from /dev/null instead of the terminal
    std::vector<std::pair<std::string, std::string>> env;  // further variables
  };

  // Starts argv (the program's path and its arguments) in the session; the
  // pane stays after the program ends, so its last screen and status remain
  // (but what a program writes just before it ends at once may not reach
  // the screen).
  Tmux(const std::vector<std::string> &argv, const Options &options);
  ~Tmux();
  Tmux(const Tmux &) = delete;
  Tmux &operator=(const Tmux &) = delete;

  // The session runs; else error() says why.
  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }

  // Types text as it is, character by character.
  bool Type(const std::string &text);
  // Sends keys by tmux's names ("Enter", "BSpace", "Up", "Home", "DC",
  // "C-w", "Space", ...), one key each. Never a lone "Escape": the programs
  // wait without limit for the rest of a sequence.
  bool Keys(std::initializer_list<std::string> names);

  // Gives the terminal a new size, as a user's resize does (the program
  // gets SIGWINCH).
  bool Resize(int columns, int lines);

  // The screen as text, one line per row, trailing blanks dropped; with
  // attributes, with the escape sequences of its colours and attributes
  // (reverse video is "\x1b[7m").
  std::string Screen(bool attributes = false);
  // Polls the screen until it holds text; false when it does not within
  // timeoutMs (the last screen is then in lastScreen()).
  bool WaitFor(const std::string &text, int timeoutMs = 10000, bool attributes = false);
  const std::string &lastScreen() const { return lastScreen_; }

  // The program's process id (0 when unknown), for signals.
  pid_t Pid();
  // Waits until the program has ended: its exit status, 128 + the signal
  // when a signal ended it (as sh gives it), or nothing when it still runs
  // after timeoutMs.
  std::optional<int> WaitExit(int timeoutMs = 10000);

 private:
  // Runs tmux on this test's server with args; its output, or nothing when
  // it fails.
  std::optional<std::string> Run(const std::vector<std::string> &args);

  TempDir dir_{"kv-tmux-"};
  std::string socket_;
  std::string socketPath_;
  std::string statusPath_;
  bool ok_ = false;
  std::string error_;
  std::string lastScreen_;
};

}  // namespace kvtest

#endif
