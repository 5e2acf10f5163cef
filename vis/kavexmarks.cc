// kavexmarks, the full-screen editor of the user's FTP bookmarks.
//
// Usage: kavexmarks [SELECTION-FILE]
#include "vis/marksmain.h"

int main(int argc, char **argv) { MarksMain(argc, argv); }
