// The FTP client library: the one header a program includes.
//
// Conventions (each module header states its own in detail):
//  1. Results: int; 0 or a positive count is success, a negative value is a
//     kFtpErr code (texts: FTPStrError). FTP command functions return the
//     reply class 1 to 5, so callers test for class 2.
//  2. Records: FTPLibraryInfo (one per program) and FTPConnectionInfo (one per
//     session) are plain data owned by the caller; set them up with
//     FTPInitLibrary and FTPInitConnectionInfo, then FTPOpenHost.
//  3. Lists the library fills (LineList, FileInfoList) belong to the caller,
//     who disposes of them.
//  4. The library writes only through the session's log streams and
//     callbacks, and never lets SIGPIPE end the program.
#ifndef KAVEX_FTPLIB_FTPLIB_H
#define KAVEX_FTPLIB_FTPLIB_H

// Records, constants, error codes and callback types.
#include "ftplib/ftp.h"
// Set-up, adoption of a handed-over session, error texts.
#include "ftplib/errors.h"
#include "ftplib/init.h"
// Opening and closing sessions; commands and replies.
#include "ftplib/reply.h"
#include "ftplib/session.h"
// Remote commands and queries.
#include "ftplib/dircmds.h"
#include "ftplib/queries.h"
#include "ftplib/site.h"
// Listings and transfers.
#include "ftplib/download.h"
#include "ftplib/glob.h"
#include "ftplib/listing.h"
#include "ftplib/multi.h"
#include "ftplib/timer.h"
#include "ftplib/upload.h"
#include "ftplib/wrappers.h"
// Text layer: lists, listing parsers, time stamps, URLs.
#include "ftplib/fileinfo.h"
#include "ftplib/linelist.h"
#include "ftplib/parsers.h"
#include "ftplib/timestamp.h"
#include "ftplib/url.h"
// Local helpers: signals, directories, files, the running user.
#include "ftplib/user.h"
#include "ftplib/util.h"

#endif
