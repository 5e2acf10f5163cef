// The program's library record and its session (program.h): defined here
// once, so that no program or test program repeats them.
#include "client/program.h"

FTPLibraryInfo gLib;
FTPConnectionInfo gConn;
