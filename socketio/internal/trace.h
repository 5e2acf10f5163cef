// The socket layer's trace lines, written by its own operations.
//
// Conventions:
//  1. As in socketio/trace.h: process-wide, off until dbug_init(), each line
//     written whole.
#ifndef KAVEX_SOCKETIO_INTERNAL_TRACE_H
#define KAVEX_SOCKETIO_INTERNAL_TRACE_H

// Writes one trace line ("sock[pid]: ...") when the trace is on.
void KvSockTrace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
