#include "ftplib/errors.h"

#include "ftplib/internal/log.h"

namespace {

constexpr int kFirstListed = 100;  // gErrList[0] is the text of -100
constexpr int kLastListed = 194;

}  // namespace

const char *const gErrList[96] = {
    "gethostname() failed",  // kFtpErrGetHostName
    "hostname does not include domain name",  // kFtpErrHostNameNoDomain
    "could not set linger mode",  // kFtpErrSetLinger
    "could not set type of service",  // kFtpErrSetTypeOfService
    "could not enable out-of-band data inline",  // kFtpErrSetOobInline
    "unknown host",  // kFtpErrUnknownHost
    "could not get a new stream socket",  // kFtpErrNewStreamSocket
    "could not duplicate a socket",  // kFtpErrDupSocket
    "fdopen for reading failed",  // kFtpErrFdopenRead
    "fdopen for writing failed",  // kFtpErrFdopenWrite
    "getsockname failed",  // kFtpErrGetSockName
    "could not bind the data socket",  // kFtpErrBindDataSocket
    "could not listen on the data socket",  // kFtpErrListenDataSocket
    "passive mode failed",  // kFtpErrPassiveMode
    "server sent bogus port number",  // kFtpErrBogusPortNumber
    "could not connect data socket",  // kFtpErrConnectDataSocket
    "could not accept data socket",  // kFtpErrAcceptDataSocket
    "could not set restart point",  // kFtpErrSetRestartPoint
    "could not connect to remote host",  // kFtpErrConnectMisc
    "could not connect to remote host, but can try again",  // kFtpErrConnectRetryable
    "remote host refused connection",  // kFtpErrConnectRefused
    "bad transfer type",  // kFtpErrBadTransferType
    "invalid directory parameter",  // kFtpErrInvalidDirParam
    "malloc failed",  // kFtpErrMallocFailed
    "PWD failed",  // kFtpErrPwdFailed
    "remote chdir failed",  // kFtpErrCwdFailed
    "remote rmdir failed",  // kFtpErrRmdFailed
    "bad line list",  // kFtpErrBadLineList
    "unimplemented option",  // kFtpErrUnimplementedOption
    "unimplemented function",  // kFtpErrUnimplementedFunction
    "remote directory listing failed",  // kFtpErrListFailed
    "could not retrieve remote file",  // kFtpErrRetrFailed
    "could not send file to remote host",  // kFtpErrStorFailed
    "file write error",  // kFtpErrFileWrite
    "file read error",  // kFtpErrFileRead
    "socket write error",  // kFtpErrSocketWrite
    "socket read error",  // kFtpErrSocketRead
    "could not open file",  // kFtpErrOpenFailed
    "bad magic number in FTP library structure",  // kFtpErrBadMagic
    "bad parameter given to library",  // kFtpErrBadParameter
    "remote mkdir failed",  // kFtpErrMkdFailed
    "remote cd .. failed",  // kFtpErrCdupFailed
    "remote chmod failed",  // kFtpErrChmodFailed
    "remote umask failed",  // kFtpErrUmaskFailed
    "remote delete failed",  // kFtpErrDeleFailed
    "remote file size inquiry failed",  // kFtpErrSizeFailed
    "remote file timestamp inquiry failed",  // kFtpErrMdtmFailed
    "remote transfer type change failed",  // kFtpErrTypeFailed
    "file size inquiries not understood by remote server",  // kFtpErrSizeNotAvailable
    "file timestamp inquiries not understood by remote server",  // kFtpErrMdtmNotAvailable
    "could not rename remote file",  // kFtpErrRenameFailed
    "could not do remote wildcard expansion",  // kFtpErrGlobFailed
    "could not set keepalive option",  // kFtpErrSetKeepAlive
    "remote host disconnected during login",  // kFtpErrDisconnectedInLogin
    "username was not accepted for login",  // kFtpErrUserRefused
    "username and/or password was not accepted for login",  // kFtpErrUserOrPassRefused
    "login failed",  // kFtpErrLoginFailed
    "invalid reply from server",  // kFtpErrInvalidReply
    "remote host closed control connection",  // kFtpErrControlClosed
    "not connected",  // kFtpErrNotConnected
    "could not start data transfer",  // kFtpErrStartDataTransfer
    "data transfer failed",  // kFtpErrDataTransferFailed
    "PORT failed",  // kFtpErrPortFailed
    "PASV failed",  // kFtpErrPasvFailed
    "UTIME failed",  // kFtpErrUtimeFailed
    "utime requests not understood by remote server",  // kFtpErrUtimeNotAvailable
    "HELP failed",  // kFtpErrHelpFailed
    "file deletion on local host failed",  // kFtpErrLocalDeleteFailed
    "lseek failed",  // kFtpErrLseekFailed
    "data transfer aborted by local user",  // kFtpErrTransferAborted
    "SYMLINK failed",  // kFtpErrSymlinkFailed
    "symlink requests not understood by remote server",  // kFtpErrSymlinkNotAvailable
    "no match",  // kFtpErrNoMatch
    "server features request failed",  // kFtpErrFeatFailed
    "no valid files were specified",  // kFtpErrNoValidFiles
    "file transfer buffer has not been allocated",  // kFtpErrNoTransferBuffer
    "will not overwrite local file with older remote file",  // kFtpErrLocalFileNewer
    "will not overwrite remote file with older local file",  // kFtpErrRemoteFileNewer
    "local file appears to be the same as the remote file, no transfer necessary",  // kFtpErrSameFile
    "could not get extended directory information (MLSD)",  // kFtpErrMlsdFailed
    "could not get extended file or directory information (MLST)",  // kFtpErrMlstFailed
    "could not parse extended file or directory information",  // kFtpErrMlstParse
    "server does not support extended file or directory information",  // kFtpErrMlstNotAvailable
    "server does not support extended directory information",  // kFtpErrMlsdNotAvailable
    "could not get information about specified file",  // kFtpErrStatFailed
    "server does not support file or directory information",  // kFtpErrStatFileNotAvailable
    "could not get directory information about specified file",  // kFtpErrNlstFailed
    "server does not support directory information",  // kFtpErrNlstFileNotAvailable
    "no such file or directory",  // kFtpErrNoSuchFile
    "server provides no way to determine file existence",  // kFtpErrCannotTellIfExists
    "item exists, but cannot tell if it is a file or directory",  // kFtpErrCannotTellType
    "not a directory",  // kFtpErrNotADirectory
    "directory recursion limit reached",  // kFtpErrRecursionLimit
    "timed out while waiting for server response",  // kFtpErrControlTimedOut
    "data transfer timed out",  // kFtpErrDataTimedOut
    nullptr,
};
static_assert(sizeof(gErrList) / sizeof(gErrList[0]) == kLastListed - kFirstListed + 2);

const char *FTPStrError(int e) {
  if (e == kFtpErrMisc) return "miscellaneous error";
  if (e == kFtpNoErr) return "no error";
  // -e would overflow for INT_MIN; that value is not listed anyway.
  if (e < 0) e = e < -kLastListed ? kLastListed + 1 : -e;
  if (e >= kFirstListed && e <= kLastListed) return gErrList[e - kFirstListed];
  return "unrecognized error number";
}

namespace {

bool Given(const char *word) { return word != nullptr && word[0] != '\0'; }

}  // namespace

void FTPPerror(const FTPConnectionInfo *cip, int result, int refusal, const char *first,
               const char *second) {
  if (cip == nullptr || result == kFtpNoErr) return;
  const bool g1 = Given(first), g2 = Given(second);
  const char *one = g1 ? first : second;  // the word shown when only one is given
  if (result == refusal) {
    const char *said = cip->lastFTPCmdResultStr;
    const int n = static_cast<int>(sizeof(cip->lastFTPCmdResultStr));  // never past the field
    if (g1 && g2)
      Error(cip, 0, "%s %s: server said: %.*s\n", first, second, n, said);
    else if (g1 || g2)
      Error(cip, 0, "%s: server said: %.*s\n", one, n, said);
    else
      Error(cip, 0, "server said: %.*s\n", n, said);
    return;
  }
  const char *text = FTPStrError(cip->errNo);
  if (g1 && g2)
    Error(cip, 0, "%s %s: %s.\n", first, second, text);
  else if (g1 || g2)
    Error(cip, 0, "%s: %s.\n", one, text);
  else
    Error(cip, 0, "%s.\n", text);
}
