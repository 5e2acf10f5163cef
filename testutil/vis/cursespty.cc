/*
 * Runs curses against a pseudo-terminal, with keys fed through a pipe and a thread discarding the
 * output. The constructor returns early when a step fails, leaving later members at their null or
 * -1 defaults, and the destructor tests each one before releasing it. Two free functions read
 * characters and attributes back from curses' own windows, not from the terminal.
 */
#include "testutil/vis/cursespty.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vistest {

CursesScreen::CursesScreen(int lines, int columns, const char *term) {
  int slave = -1;
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(lines);
  ws.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
  drain_ = std::thread([fd = master_] {
    char buf[4096];
    // Ends when the last descriptor of the slave side is closed (EIO).
    while (read(fd, buf, sizeof(buf)) > 0 || errno == EINTR) {
    }
  });
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    close(slave);
    return;
  }
  out_ = fdopen(slave, "w");
  in_ = fdopen(fds[0], "r");
  keysFd_ = fds[1];
  // The size comes from the terminal, not from the test's environment.
  unsetenv("LINES");
  unsetenv("COLUMNS");
  screen_ = newterm(term, out_, in_);
  if (screen_ != nullptr) set_term(screen_);
}

CursesScreen::~CursesScreen() {
  if (screen_ != nullptr) {
    endwin();
    delscreen(screen_);
  }
  if (in_ != nullptr) std::fclose(in_);
  CloseInput();
  // This closes the last slave descriptor, which makes the thread's read fail and lets the join
  // below return. The master is closed only after that, as the thread is still reading from it.
  if (out_ != nullptr) std::fclose(out_);
  if (drain_.joinable()) drain_.join();
  if (master_ >= 0) close(master_);
}

void CursesScreen::Keys(const std::string &bytes) {
  if (keysFd_ >= 0 && write(keysFd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
}

void CursesScreen::CloseInput() {
  if (keysFd_ >= 0) close(keysFd_);
  keysFd_ = -1;
}

std::string RowText(WINDOW *w, int y, int x, int n) {
  if (n < 0) n = getmaxx(w) - x;
  std::string row;
  for (int i = 0; i < n; ++i) row += static_cast<char>(mvwinch(w, y, x + i) & A_CHARTEXT);
  return row;
}

attr_t CellAttrs(WINDOW *w, int y, int x) { return static_cast<attr_t>(mvwinch(w, y, x) & A_ATTRIBUTES); }

}  // namespace vistest
