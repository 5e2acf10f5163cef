// The program's own library record and its single session, defined once in
// the small library client_program, which every program and test program of
// the client modules links; the modules read gLib for this machine's name and
// set gConn's log hooks.
//
// Conventions:
//  1. Plain records: initialise them with FTPInitLibrary and
//     FTPInitConnectionInfo before any client module uses them.
#ifndef KAVEX_CLIENT_PROGRAM_H
#define KAVEX_CLIENT_PROGRAM_H

#include "ftplib/ftp.h"

// The library record of this program.
extern FTPLibraryInfo gLib;
// The one FTP session of this program.
extern FTPConnectionInfo gConn;

#endif
