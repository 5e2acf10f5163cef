// The program's version text and platform text.
//
// Conventions:
//  1. Constant texts; kVersionPrintOffset skips the "@(#) " marker and
//     kVersionNumberOffset leads to the version number.
#ifndef KAVEX_CLIENT_VERSION_H
#define KAVEX_CLIENT_VERSION_H

#include <cstddef>

// "@(#) Kavex 3.0.0/354 October 04 1999, 04:17 AM" and 13 blanks.
extern const char gVersion[60];
// The platform text; empty in this build.
extern const char gOS[1];

constexpr size_t kVersionPrintOffset = 5;    // "Kavex 3.0.0/354 ..."
constexpr size_t kVersionNumberOffset = 11;  // "3.0.0/354 ..."

#endif
