// Remote size, time, existence and type queries, with the per-session
// learning of which ways work (MLST, SIZE, MDTM, STAT, NLST).
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code; out values are set to -1 (size,
//     time) or 0 (type) before anything is sent.
//  2. Sizes are 64-bit; times are UTC calendar times; -1 is unknown.
//  3. A failure of the control or data connection passes its own code
//     through: it is never taken for "no such file" or "not a directory".
//  4. The self-tests and FTPFileType change the remote directory while they
//     work and go back; a failed return gives kFtpErrCdupFailed.
#ifndef KAVEX_FTPLIB_QUERIES_H
#define KAVEX_FTPLIB_QUERIES_H

#include <cstdint>
#include <ctime>

#include "ftplib/ftp.h"
#include "ftplib/parsers.h"

// SIZE in transfer type `type`. 0, kFtpErrSizeFailed, kFtpErrSizeNotAvailable.
int FTPFileSize(FTPCIPtr cip, const char *file, int64_t *size, int type);

// MLST of one name into *mlip. 0, kFtpErrMlstFailed, kFtpErrMlstParse,
// kFtpErrMlstNotAvailable.
int FTPMListOneFile(FTPCIPtr cip, const char *file, MLstItemPtr mlip);

// Size and time: from MLST, else SIZE then MDTM.
int FTPFileSizeAndModificationTime(FTPCIPtr cip, const char *file, int64_t *size, int type, time_t *mdtm);

// STAT of the name. 0 present; kFtpErrStatFailed absent; kFtpErrStatFileNotAvailable.
int FTPFileExistsStat(FTPCIPtr cip, const char *file);

// NLST of the name. 0 present; kFtpErrNlstFailed absent; kFtpErrNlstFileNotAvailable.
int FTPFileExistsNlst(FTPCIPtr cip, const char *file);

// The probes whose flags are non-zero, in the order MDTM, SIZE, MLST, STAT,
// NLST. 0 present; kFtpErrNoSuchFile; kFtpErrCannotTellIfExists; or a
// control-channel code.
int FTPFileExists2(FTPCIPtr cip, const char *file, int tryMDTM, int trySIZE, int tryMLST, int trySTAT,
                   int tryNLST);

// FTPFileExists2 with every probe.
int FTPFileExists(FTPCIPtr cip, const char *file);

// '-' or 'd' into *ftype. 0; kFtpErrNoSuchFile; kFtpErrCannotTellType; or a
// control-channel code.
int FTPFileType(FTPCIPtr cip, const char *file, int *ftype);

// 1 a directory, 0 not; or a negative code.
int FTPIsDir(FTPCIPtr cip, const char *dir);

// 1 not a directory, 0 a directory; or a negative code.
int FTPIsRegularFile(FTPCIPtr cip, const char *file);

#endif
