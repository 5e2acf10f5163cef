// FTP client library: the library and session records, the callback types,
// the constants and the error codes.
//
// Conventions:
//  1. Results: functions return int; 0 or a positive count is success, a
//     negative value is a kFtpErr code. FTP command functions return the reply
//     class 1 to 5 instead, so callers test for class 2.
//  2. Every session operation checks its record first: a NULL record gives
//     kFtpErrBadParameter, a record without the library magic kFtpErrBadMagic;
//     neither touches errNo. Failures otherwise leave their code in errNo.
//  3. Ownership: the caller owns both records for the life of the session. The
//     session record owns `buf`, `startingWorkingDirectory` and the lines of
//     `lastFTPCmdResultLL`; `rname` and `lname` are borrowed; streams and
//     callbacks belong to the caller.
//  4. Both records are plain data: FTPLibraryInfo holds no pointers and may be
//     copied anywhere; a copied FTPConnectionInfo is usable in another process
//     only after FTPRebuildConnectionInfo.
//  5. Text fields are always terminated within their size; copies into them
//     go through the bounded string functions.
#ifndef KAVEX_FTPLIB_FTP_H
#define KAVEX_FTPLIB_FTP_H

#include <netinet/in.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <type_traits>

#include "ftplib/fileinfo.h"
#include "ftplib/linelist.h"
#include "socketio/srl.h"

// ---- Magic and version markers ----

// Stored with Strncpy in the 16-byte `magic` of both records; a record is valid
// when its first 15 bytes equal this text and its NUL.
inline constexpr char kLibraryMagic[] = "LibKavex 3.0b3";
inline constexpr size_t kMagicSize = 16;

// "@(#) LibKavex 3.0b3 (October 2, 1999)"; readers skip the "@(#) " prefix.
extern const char gLibKavexVersion[64];

// ---- Constants ----

// dataPortMode values.
constexpr int kDataPortModePort = 0;          // the client listens and sends PORT
constexpr int kDataPortModePasv = 1;          // PASV only
constexpr int kDataPortModePasvThenPort = 2;  // PASV, PORT when PASV fails

// curTransferType letters.
constexpr int kTypeAscii = 'A';
constexpr int kTypeBinary = 'I';
constexpr int kTypeEbcdic = 'E';

// serverType values, recognised from the greeting.
constexpr int kFtpServerUnknown = 0;
constexpr int kFtpServerWuFtpd = 1;
constexpr int kFtpServerKavexd = 2;
constexpr int kFtpServerProFtpd = 3;
constexpr int kFtpServerMicrosoft = 4;
constexpr int kFtpServerWarFtpd = 5;
constexpr int kFtpServerServU = 6;
constexpr int kFtpServerWftpd = 7;
constexpr int kFtpServerVftpd = 8;
constexpr int kFtpServerFtpMax = 9;
constexpr int kFtpServerRoxen = 10;

// The capability tri-state: unknown, then 0 (not supported) or 1 (supported).
constexpr int kCapabilityUnknown = -1;

// The port used when the services database has no "ftp"/"tcp" entry.
constexpr unsigned kDefaultFtpPort = 21;

// FTPRebuildConnectionInfo refuses a received transfer-buffer size above this.
constexpr size_t kMaxTransferBufSize = size_t{1} << 20;

// ---- Error codes (texts: FTPStrError) ----

constexpr int kFtpNoErr = 0;
constexpr int kFtpErrMisc = -1;
constexpr int kFtpErrGetHostName = -100;
constexpr int kFtpErrHostNameNoDomain = -101;
constexpr int kFtpErrSetLinger = -102;
constexpr int kFtpErrSetTypeOfService = -103;
constexpr int kFtpErrSetOobInline = -104;
constexpr int kFtpErrUnknownHost = -105;
constexpr int kFtpErrNewStreamSocket = -106;
constexpr int kFtpErrDupSocket = -107;
constexpr int kFtpErrFdopenRead = -108;
constexpr int kFtpErrFdopenWrite = -109;
constexpr int kFtpErrGetSockName = -110;
constexpr int kFtpErrBindDataSocket = -111;
constexpr int kFtpErrListenDataSocket = -112;
constexpr int kFtpErrPassiveMode = -113;
constexpr int kFtpErrBogusPortNumber = -114;
constexpr int kFtpErrConnectDataSocket = -115;
constexpr int kFtpErrAcceptDataSocket = -116;
constexpr int kFtpErrSetRestartPoint = -117;
constexpr int kFtpErrConnectMisc = -118;
constexpr int kFtpErrConnectRetryable = -119;
constexpr int kFtpErrConnectRefused = -120;
constexpr int kFtpErrBadTransferType = -121;
constexpr int kFtpErrInvalidDirParam = -122;
constexpr int kFtpErrMallocFailed = -123;
constexpr int kFtpErrPwdFailed = -124;
constexpr int kFtpErrCwdFailed = -125;
constexpr int kFtpErrRmdFailed = -126;
constexpr int kFtpErrBadLineList = -127;
constexpr int kFtpErrUnimplementedOption = -128;
constexpr int kFtpErrUnimplementedFunction = -129;
constexpr int kFtpErrListFailed = -130;
constexpr int kFtpErrRetrFailed = -131;
constexpr int kFtpErrStorFailed = -132;
constexpr int kFtpErrFileWrite = -133;
constexpr int kFtpErrFileRead = -134;
constexpr int kFtpErrSocketWrite = -135;
constexpr int kFtpErrSocketRead = -136;
constexpr int kFtpErrOpenFailed = -137;
constexpr int kFtpErrBadMagic = -138;
constexpr int kFtpErrBadParameter = -139;
constexpr int kFtpErrMkdFailed = -140;
constexpr int kFtpErrCdupFailed = -141;
constexpr int kFtpErrChmodFailed = -142;
constexpr int kFtpErrUmaskFailed = -143;
constexpr int kFtpErrDeleFailed = -144;
constexpr int kFtpErrSizeFailed = -145;
constexpr int kFtpErrMdtmFailed = -146;
constexpr int kFtpErrTypeFailed = -147;
constexpr int kFtpErrSizeNotAvailable = -148;
constexpr int kFtpErrMdtmNotAvailable = -149;
constexpr int kFtpErrRenameFailed = -150;
constexpr int kFtpErrGlobFailed = -151;
constexpr int kFtpErrSetKeepAlive = -152;
constexpr int kFtpErrDisconnectedInLogin = -153;
constexpr int kFtpErrUserRefused = -154;
constexpr int kFtpErrUserOrPassRefused = -155;
constexpr int kFtpErrLoginFailed = -156;
constexpr int kFtpErrInvalidReply = -157;
constexpr int kFtpErrControlClosed = -158;
constexpr int kFtpErrNotConnected = -159;
constexpr int kFtpErrStartDataTransfer = -160;
constexpr int kFtpErrDataTransferFailed = -161;
constexpr int kFtpErrPortFailed = -162;
constexpr int kFtpErrPasvFailed = -163;
constexpr int kFtpErrUtimeFailed = -164;
constexpr int kFtpErrUtimeNotAvailable = -165;
constexpr int kFtpErrHelpFailed = -166;
constexpr int kFtpErrLocalDeleteFailed = -167;
constexpr int kFtpErrLseekFailed = -168;
constexpr int kFtpErrTransferAborted = -169;
constexpr int kFtpErrSymlinkFailed = -170;
constexpr int kFtpErrSymlinkNotAvailable = -171;
constexpr int kFtpErrNoMatch = -172;
constexpr int kFtpErrFeatFailed = -173;
constexpr int kFtpErrNoValidFiles = -174;
constexpr int kFtpErrNoTransferBuffer = -175;
constexpr int kFtpErrLocalFileNewer = -176;
constexpr int kFtpErrRemoteFileNewer = -177;
constexpr int kFtpErrSameFile = -178;
constexpr int kFtpErrMlsdFailed = -179;
constexpr int kFtpErrMlstFailed = -180;
constexpr int kFtpErrMlstParse = -181;
constexpr int kFtpErrMlstNotAvailable = -182;
constexpr int kFtpErrMlsdNotAvailable = -183;
constexpr int kFtpErrStatFailed = -184;
constexpr int kFtpErrStatFileNotAvailable = -185;
constexpr int kFtpErrNlstFailed = -186;
constexpr int kFtpErrNlstFileNotAvailable = -187;
constexpr int kFtpErrNoSuchFile = -188;
constexpr int kFtpErrCannotTellIfExists = -189;
constexpr int kFtpErrCannotTellType = -190;
constexpr int kFtpErrNotADirectory = -191;
constexpr int kFtpErrRecursionLimit = -192;
constexpr int kFtpErrControlTimedOut = -193;
constexpr int kFtpErrDataTimedOut = -194;

// ---- Records and callbacks ----

struct FTPLibraryInfo;
struct FTPConnectionInfo;
typedef FTPLibraryInfo *FTPLIPtr;
typedef FTPConnectionInfo *FTPCIPtr;

struct Response;  // one server reply; defined with the reply reader
typedef Response *ResponsePtr;

// A callback may read the session but must not change it; the progress
// callback alone may (a meter may install another meter in `progress`).
typedef void (*FTPLogProc)(const FTPConnectionInfo *cip, const char *line);
typedef void (*FTPProgressMeterProc)(FTPConnectionInfo *cip, int mode);
typedef void (*FTPConnectMessageProc)(const FTPConnectionInfo *cip, ResponsePtr greeting);
typedef void (*FTPLoginMessageProc)(const FTPConnectionInfo *cip, ResponsePtr reply);
typedef void (*FTPRedialStatusProc)(const FTPConnectionInfo *cip, int mode, int val);
typedef void (*FTPPrintResponseProc)(const FTPConnectionInfo *cip, ResponsePtr reply);
typedef void (*FTPGetPassphraseProc)(const FTPConnectionInfo *cip, LineListPtr prompt,
                                     char *pass, size_t passSize);
// Non-zero stops the walk.
typedef int (*FTPFtwProc)(const FTPConnectionInfo *cip, const char *path, int isDir);
// Return a resume decision; may change the local path and the start point.
typedef int (*ConfirmResumeDownloadProc)(const char **localpath, int64_t localsize,
                                         time_t localmtime, const char *remotepath,
                                         int64_t remotesize, time_t remotemtime,
                                         int64_t *startPoint);
// Return a resume decision; may change the remote path and the start point.
typedef int (*ConfirmResumeUploadProc)(const char *localpath, int64_t localsize,
                                       time_t localmtime, const char **remotepath,
                                       int64_t remotesize, time_t remotemtime,
                                       int64_t *startPoint);

// One per program. No pointers, so a copy is valid in any process.
struct FTPLibraryInfo {
  char magic[16];
  int32_t init;                  // 1 once initialised
  int32_t socksInit;             // stays 0
  uint32_t defaultPort;          // "ftp"/"tcp" service port, host order; 21 without one
  char ourHostName[64];          // fully qualified, empty when unknown
  int32_t hresult;               // result of the host-name look-up
  int32_t htried;                // calls of the host-name look-up
  char defaultAnonPassword[80];  // empty until set
};

// One per FTP session; see FTPInitConnectionInfo for the initial values.
struct FTPConnectionInfo {
  char magic[16];
  char host[64];
  char user[64];
  char pass[64];
  char acct[64];
  uint32_t port;          // 0: the library's defaultPort
  uint32_t xferTimeout;   // seconds; data-connection readiness waits
  uint32_t connTimeout;   // seconds; connects and accepts
  uint32_t ctrlTimeout;   // seconds; reply waits and commands, 4 times for a whole reply
  uint32_t abortTimeout;  // seconds; while aborting a transfer
  FILE *debugLog;
  FILE *errLog;
  FTPLogProc debugLogProc;
  FTPLogProc errLogProc;
  FTPLIPtr lip;
  int32_t maxDials;     // negative: no limit
  int32_t redialDelay;  // seconds between attempt starts; <= 0 no wait
  int32_t dataPortMode;
  char actualHost[64];
  char ip[32];
  int32_t connected;
  int32_t loggedIn;
  int32_t curTransferType;
  char *startingWorkingDirectory;  // owned
  int64_t startPoint;
  int32_t hasPASV;
  int32_t hasSIZE;
  int32_t hasMDTM;
  int32_t hasREST;
  int32_t hasNLST_d;
  int32_t hasUTIME;
  int32_t hasFEAT;
  int32_t hasMLSD;
  int32_t hasMLST;
  int32_t usedMLS;  // plain flag, not a tri-state
  int32_t hasCLNT;
  int32_t hasRETRBUFSIZE;
  int32_t hasRBUFSIZ;
  int32_t hasRBUFSZ;
  int32_t hasSTORBUFSIZE;
  int32_t hasSBUFSIZ;
  int32_t hasSBUFSZ;
  int32_t mlsFeatures;  // bit set of MLST facts
  int32_t STATfileParamWorks;
  int32_t NLSTfileParamWorks;
  struct sockaddr_in servCtlAddr;
  struct sockaddr_in servDataAddr;
  struct sockaddr_in ourCtlAddr;
  struct sockaddr_in ourDataAddr;
  int32_t netMode;
  char *buf;       // owned transfer buffer of bufSize bytes
  size_t bufSize;  // never 0
  FILE *cin;       // only on adopted sessions
  FILE *cout;      // only on adopted sessions
  int32_t ctrlSocketR;
  int32_t ctrlSocketW;
  int32_t dataSocket;
  int32_t errNo;  // last error code; success never clears it
  uint16_t ephemLo;
  uint16_t ephemHi;
  int32_t cancelXfer;
  int64_t bytesTransferred;
  FTPProgressMeterProc progress;
  int32_t useProgressMeter;
  int32_t leavePass;
  double sec;
  double secLeft;
  double kBytesPerSec;
  double percentCompleted;
  int64_t expectedSize;
  time_t mdtm;
  time_t nextProgressUpdate;
  const char *rname;  // borrowed
  const char *lname;  // borrowed
  struct timeval t0;
  int32_t stalled;
  int32_t eofOkay;
  char lastFTPCmdResultStr[128];
  LineList lastFTPCmdResultLL;  // owned lines
  int32_t lastFTPCmdResultNum;
  char firewallHost[64];
  char firewallUser[64];
  char firewallPass[64];
  uint32_t firewallPort;  // 0: the library's defaultPort
  int32_t firewallType;   // 0 to 7
  int32_t require20;
  int32_t usingTAR;
  FTPConnectMessageProc onConnectMsgProc;
  FTPRedialStatusProc redialStatusProc;
  FTPPrintResponseProc printResponseProc;
  FTPLoginMessageProc onLoginMsgProc;
  size_t ctrlSocketRBufSize;  // 0: system default
  size_t ctrlSocketSBufSize;
  size_t dataSocketRBufSize;
  size_t dataSocketSBufSize;
  int32_t serverType;
  int32_t ietfCompatLevel;
  int32_t numDownloads;
  int32_t numUploads;
  int32_t numListings;
  char srlBuf[512];
  SReadlineInfo ctrlSrl;  // reads the control connection over srlBuf
  FTPGetPassphraseProc passphraseProc;
  // reserved[0] and [1] are used by the library: 1 while a data command's
  // final reply has already arrived with its first reply (a server may answer
  // at once), so ending the command must not wait for another; and the reply
  // code behind the last kFtpErrStartDataTransfer (FTPStartFailReplyCode).
  // The rest are free.
  int32_t reserved[32];
};

static_assert(std::is_standard_layout_v<FTPLibraryInfo> &&
              std::is_trivially_copyable_v<FTPLibraryInfo>);
static_assert(std::is_standard_layout_v<FTPConnectionInfo> &&
              std::is_trivially_copyable_v<FTPConnectionInfo>);
static_assert(sizeof(FTPLibraryInfo) == 180, "the library record crosses the hand-over pipe");

// ---- Record checks ----

// True when the first 15 bytes of `magic` are the library magic and its NUL.
bool HasLibraryMagic(const char *magic);

#endif
