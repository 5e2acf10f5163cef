// kavexmarks, the full-screen editor of the user's FTP bookmarks.
//
// Usage: kavexmarks [SELECTION-FILE]
#include "client/program.h"
#include "vis/marksmain.h"

FTPLibraryInfo gLib;
FTPConnectionInfo gConn;

int main(int argc, char **argv) { MarksMain(argc, argv); }
