// Interrupt, terminate, hang-up and quit held back while kavexbatch changes what its
// handler would undo (a claim and its release) or writes a log line, so the
// handler never sees half of either.
#ifndef KAVEX_SH_UTIL_INTERNAL_EXITSIGNALS_H
#define KAVEX_SH_UTIL_INTERNAL_EXITSIGNALS_H

#include <csignal>

#include "client/sigblock.h"

// SIGINT, SIGTERM, SIGHUP and SIGQUIT: the signals that end kavexbatch
// through SigExit (all but terminate only until it detaches; then they are
// ignored).
inline sigset_t ExitSignals() { return SignalSet({SIGINT, SIGTERM, SIGHUP, SIGQUIT}); }

// Blocks ExitSignals() while it lives (see client/sigblock.h).
class ExitSignalsBlocked : public SignalsBlocked {
 public:
  ExitSignalsBlocked() : SignalsBlocked(ExitSignals()) {}
};

#endif
