// The name look-up GetHostByName calls; tests put a slow stand-in here.
#ifndef KAVEX_CLIENT_INTERNAL_RESOLVE_H
#define KAVEX_CLIENT_INTERNAL_RESOLVE_H

#include <netdb.h>

using ResolveProc = struct hostent *(*)(const char *name);
extern ResolveProc gResolveHost;  // gethostbyname

#endif
