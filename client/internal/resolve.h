// The name look-up GetHostByName calls: a seam, where tests put a slow or a
// counting stand-in.
//
// Conventions:
//  1. A seam is a record of function pointers; a null member is the system's.
#ifndef KAVEX_CLIENT_INTERNAL_RESOLVE_H
#define KAVEX_CLIENT_INTERNAL_RESOLVE_H

#include <netdb.h>

// GetHostByName's look-up (gethostbyname).
struct HostResolver {
  struct hostent *(*byName)(const char *name) = nullptr;
};

// Makes `resolver` GetHostByName's; HostResolver{} restores the system's.
void SetHostResolver(HostResolver resolver);

#endif
