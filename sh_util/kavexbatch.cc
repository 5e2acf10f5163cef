// kavexbatch: carries out the queued FTP jobs of the user's spool directory.
#include "client/program.h"
#include "sh_util/batchmain.h"

FTPLibraryInfo gLib;
FTPConnectionInfo gConn;

int main(int argc, char **argv) { BatchMain(argc, argv); }
