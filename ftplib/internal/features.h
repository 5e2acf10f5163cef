// What the server supports, asked once after login: FEAT, then HELP SITE.
//
// Conventions:
//  1. Answers only ever set capabilities to 1 (FEAT refused: MLST and MLSD to
//     0); what the server does not mention stays as it was.
#ifndef KAVEX_FTPLIB_INTERNAL_FEATURES_H
#define KAVEX_FTPLIB_INTERNAL_FEATURES_H

#include "ftplib/ftp.h"

// mlsFeatures bits: the MLST facts the server offers.
constexpr int kMlsFactType = 0x1;
constexpr int kMlsFactSize = 0x2;
constexpr int kMlsFactModify = 0x4;
constexpr int kMlsFactUnixMode = 0x8;
constexpr int kMlsFactUnixOwner = 0x10;
constexpr int kMlsFactUnixGroup = 0x20;
constexpr int kMlsFactPerm = 0x40;
constexpr int kMlsFactUnixUid = 0x80;
constexpr int kMlsFactUnixGid = 0x100;

// Sends FEAT (and HELP SITE where it applies) and sets the capabilities.
// The class of the last reply, or a negative code.
int FTPQueryFeatures(FTPCIPtr cip);

// Sets mlsFeatures from the fact list of a FEAT "MLST" line (`text` starts at
// the keyword).
void FTPExamineMlstFeatures(FTPCIPtr cip, const char *text);

#endif
