// Interrupt, terminate, hang-up and quit held back (blocked) while an object
// lives, for the writes that must not be cut off half way: a signal that
// arrives meanwhile is delivered when the object goes. A new terminal size
// waits too: curses' handler of it would cut a waiting call short.
#ifndef KAVEX_VIS_INTERNAL_HOLDSIGNALS_H
#define KAVEX_VIS_INTERNAL_HOLDSIGNALS_H

#include <csignal>

#include "client/sigblock.h"

class HoldSignals : public SignalsBlocked {
 public:
  HoldSignals() : SignalsBlocked(SignalSet({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH})) {}
};

#endif
