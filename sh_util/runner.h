// The job runner of kavexbatch: one claimed spool entry carried out over
// the program's one session gConn (client/program.h), which stays open from
// job to job while host, user and port stay the same.
//
// Conventions:
//  1. Job results: 0 or more, the entry is finished (the pass loop deletes
//     it); negative, it is put back for a later pass.
//  2. A refused data command (kFtpErrStartDataTransfer) is hopeless only when
//     the server's reply to it was permanent (5xx); one for now (4xx) puts
//     the entry back. A tree download whose only failures are names refused
//     as unsafe (kFtpErrNoValidFiles) is finished: those names never change.
//  3. An empty remote directory is the session's start directory. Relative
//     local and remote directories are entered once: the tree transfers then
//     work in ".".
//  4. Every line goes to the batch log; no password is ever written there.
#ifndef KAVEX_SH_UTIL_RUNNER_H
#define KAVEX_SH_UTIL_RUNNER_H

// The remote directory the session started in; "" for a session whose start
// is not known yet (one handed over by a client), learned with PWD.
extern char gRStartDir[256];

// The time limits and buffer of a session the runner sets up.
constexpr unsigned int kJobConnTimeout = 30;
constexpr unsigned int kJobCtrlTimeout = 135;
constexpr unsigned int kJobXferTimeout = 300;
constexpr int kJobBufSize = 4096;

// Carries out the entry at gMyItemPath claimed under the state letter iType
// ('g' or 'p'). Returns the job result. May change the current directory.
// Ends the program (status 1, the entry put back) when the session record
// cannot be set up.
int DoItem(int iType);

#endif
