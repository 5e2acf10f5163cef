// Interrupt, terminate and hang-up held back while kavexbatch changes what its
// handler would undo (a claim and its release) or writes a log line, so the
// handler never sees half of either.
#ifndef KAVEX_SH_UTIL_INTERNAL_EXITSIGNALS_H
#define KAVEX_SH_UTIL_INTERNAL_EXITSIGNALS_H

#include <csignal>

#include "client/sigblock.h"

// SIGINT, SIGTERM and SIGHUP: the signals that end kavexbatch through
// SigExit (hang-up only until it detaches; then it is ignored).
inline sigset_t ExitSignals() { return SignalSet({SIGINT, SIGTERM, SIGHUP}); }

// Blocks ExitSignals() while it lives (see client/sigblock.h).
class ExitSignalsBlocked : public SignalsBlocked {
 public:
  ExitSignalsBlocked() : SignalsBlocked(ExitSignals()) {}
};

#endif
