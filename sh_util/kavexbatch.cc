// kavexbatch: carries out the queued FTP jobs of the user's spool directory.
#include "sh_util/batchmain.h"

int main(int argc, char **argv) { BatchMain(argc, argv); }
