// The program's own library record and session (client/program.h), which
// the client modules reach: each target of them is a program of its own.
#include "client/program.h"

FTPLibraryInfo gLib;
FTPConnectionInfo gConn;
