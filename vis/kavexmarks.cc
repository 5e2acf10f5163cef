// kavexmarks, the full-screen editor of the user's FTP bookmarks.
//
// Usage: kavexmarks [SELECTION-FILE]
//
// The one file compiled once per main client: the path is the build's,
// never taken from the environment or the command line.
#include "vis/marksmain.h"

#ifndef KV_MAIN_CLIENT
#error "KV_MAIN_CLIENT (the main client's absolute path) must be defined by the build"
#endif
static_assert(KV_MAIN_CLIENT[0] == '/', "KV_MAIN_CLIENT must be an absolute path");

const char *const kMainClientPath = KV_MAIN_CLIENT;

int main(int argc, char **argv) { MarksMain(argc, argv); }
