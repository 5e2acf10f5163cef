// Opening a session (dialling with redial, logging in, probing features) and
// ending it (QUIT, or dropping it at once); the local identity used for
// anonymous logins.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code (also in errNo where a step
//     failed on the server's side).
//  2. Every function checks its record first (kFtpErrBadParameter for NULL,
//     kFtpErrBadMagic); FTPShutdownHost and the identity functions then just
//     do nothing.
//  3. After a login attempt the record no longer holds the clear password
//     (it is masked with '*'), unless the login is anonymous or leavePass is set.
//  4. A failed open leaves the session closed and its buffer freed.
#ifndef KAVEX_FTPLIB_SESSION_H
#define KAVEX_FTPLIB_SESSION_H

#include "ftplib/ftp.h"

// firewallType values: one login sequence each.
constexpr int kFirewallNone = 0;
constexpr int kFirewallUserAtHost = 1;
constexpr int kFirewallLoginThenUserAtHost = 2;
constexpr int kFirewallLoginThenSite = 3;
constexpr int kFirewallLoginThenOpen = 4;
constexpr int kFirewallUserAtFwUserAtHost = 5;
constexpr int kFirewallFwUserAtHostThenUser = 6;
constexpr int kFirewallUserAtHostFwUserAcct = 7;

// Modes told to redialStatusProc.
constexpr int kRedialDialing = 0;   // an attempt starts; the value is its number
constexpr int kRedialSleeping = 1;  // a wait starts; the value is its seconds

// Dials (maxDials attempts, redialDelay apart), logs in and probes features.
// 0, or the code of the last failure.
int FTPOpenHost(FTPCIPtr cip);

// Dials as FTPOpenHost, without login and probing.
int FTPOpenHostNoLogin(FTPCIPtr cip);

// Logs in on a connected session (the greeting already read), also through
// the firewall sequence of firewallType. 0, kFtpErrUserRefused,
// kFtpErrUserOrPassRefused, kFtpErrLoginFailed or a control-channel code.
int FTPLoginHost(FTPCIPtr cip);

// Aborts an open transfer, sends QUIT (when connected), closes and frees.
// 0, or kFtpErrMallocFailed (closed all the same).
int FTPCloseHost(FTPCIPtr cip);

// Closes the control socket and streams with close() alone (no QUIT, no
// shutdown: a process the session was handed to keeps the connection),
// disposes the line reader, clears `connected` and `loggedIn`, sets both
// control socket members to -1. Nothing else of the session is released.
void CloseControlConnection(FTPCIPtr cip);

// Drops the session at once: closes the data and control connections (no
// command is sent) and frees the session's allocations.
void FTPShutdownHost(FTPCIPtr cip);

// Fills lip->ourHostName once per record; counts every call in htried.
void FTPInitializeOurHostName(FTPLIPtr lip);

// Fills an empty lip->defaultAnonPassword with "login@ourHostName".
void FTPInitializeAnonPassword(FTPLIPtr lip);

#endif
