// The record checks every library call starts with.
//
// Conventions:
//  1. Nothing is changed: errNo stays as it was.
#ifndef KAVEX_FTPLIB_INTERNAL_CHECKS_H
#define KAVEX_FTPLIB_INTERNAL_CHECKS_H

#include "ftplib/ftp.h"

// 0 for a valid session record, kFtpErrBadParameter for NULL, else kFtpErrBadMagic.
int CheckConnectionInfo(const FTPConnectionInfo *cip);

// 0 for a valid library record, kFtpErrBadParameter for NULL, else kFtpErrBadMagic.
int CheckLibraryInfo(const FTPLibraryInfo *lip);

#endif
