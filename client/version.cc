#include "client/version.h"

const char gVersion[60] = "@(#) Kavex 3.0.0/354 October 04 1999, 04:17 AM             ";
const char gOS[1] = "";

static_assert(sizeof("@(#) Kavex 3.0.0/354 October 04 1999, 04:17 AM             ") == sizeof(gVersion),
              "the version text fills its field");
