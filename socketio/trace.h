// The network stack's debug trace: off until dbug_init() is called, then one
// line per socket operation on the standard error stream.
//
// Conventions:
//  1. The trace is process-wide; a child inherits it across fork().
//  2. Lines are written whole, so processes sharing the stream do not mix them.
#ifndef KAVEX_SOCKETIO_TRACE_H
#define KAVEX_SOCKETIO_TRACE_H

// Switches the trace on for the rest of the process.
void dbug_init();

#endif
