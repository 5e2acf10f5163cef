// Path, URL and host-name utilities of the client programs: text
// abbreviation for screen fields, slash-path normalising and joining, ftp
// URLs for remote files, compact dates, host-name look-ups (one of them
// cancellable by signal and time limit), opening the programs' own text
// files, and the out-of-memory exit.
//
// Conventions:
//  1. Sizes are full buffer sizes. A path or URL that does not fit is
//     refused (-1, or an empty result), never cut into another name.
//  2. Nothing prints, except OutOfMemory and the trace line of a cancelled
//     GetHostByName.
//  3. GetHostByName replaces the SIGPIPE, SIGINT and SIGALRM handlers while
//     it looks up and puts them back; not for threads.
#ifndef KAVEX_CLIENT_UTIL_H
#define KAVEX_CLIENT_UTIL_H

#include <netdb.h>
#include <netinet/in.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// The return point of a cancelled GetHostByName.
extern sigjmp_buf gGetHostByNameJmp;

// Writes "Out of memory!" to standard error and exits with status 1.
[[noreturn]] void OutOfMemory();

// dst = "???", then the dotted text of address i of src (a host entry's
// h_addr_list; may be NULL).
void MyInetAddr(char *dst, size_t siz, char **src, int i);

// The host entry of a name or dotted address, or NULL; *ip_address (when not
// NULL) gets its first address (INADDR_NONE when a name is unknown).
struct hostent *GetHostEntry(const char *host, struct in_addr *ip_address);

// dst = src with "//" runs, "." components, a trailing "/" and resolvable
// ".." components removed. 0, or -1 with dst "" when it does not fit dsize.
int CompressPath(char *dst, const char *src, size_t dsize);

// dst = src taken relative to cwd, normalised (an absolute src alone).
// 0, or -1 with dst "" when it does not fit dsize.
int PathCat(char *dst, size_t dsize, const char *cwd, const char *src);

// url = the ftp URL of remote file fn in rcwd, relative to startdir where it
// lies below it (a relative rcwd lies below it too); its path always starts
// with "/"; a password shows only as "PASSWORD"; the user and each path
// segment are %-encoded. Returns url ("" when it does not fit urlsize).
char *FileToURL(char *url, size_t urlsize, const char *fn, const char *rcwd, const char *startdir,
                const char *user, const char *pass, const char *hname, unsigned int port);

// dst (max + 1 bytes) = src, or, when longer than max, "..." and its end
// (mode 0) or its start and "..." (other modes); below 3, a plain cut.
void AbbrevStr(char *dst, const char *src, size_t max, int mode);

// dst = dir relative to root (its first rootlen characters); dir unchanged
// when not below root. 0, or -1 with dst "" when it does not fit dsize.
int AbsoluteToRelative(char *dst, size_t dsize, const char *dir, const char *root, size_t rootlen);

// dst = the dotted address of hn (a dotted hn as it is). 0, or -1 with dst ""
// when unknown, or cancelled by SIGINT, SIGPIPE or the alarm of t (> 0) seconds.
int GetHostByName(char *dst, size_t dsize, const char *hn, int t);

// Removes every "/" at the end of dst but its first character.
void StrRemoveTrailingSlashes(char *dst);

// The local time of a "YYYYmmddHHMMSS" stamp, or -1.
time_t UnDate(const char *dstr);

// strcoll of the first n characters of a and b (0 when out of memory).
int strncoll(const char *a, const char *b, size_t n);

// Opens path for reading when it is a regular file (a link to one counts),
// never waiting on a FIFO or a device: the stream, or NULL with errno. When
// something other than a regular file stands there, *notRegular (when
// given) is set to true and errno is EISDIR for a directory, else EINVAL.
FILE *OpenRegularFile(const char *path, bool *notRegular);

// FTPDecodeURL of url, or of url + "/" when its last component is not empty
// and holds no "." (it names a directory). Its result as it comes.
int DecodeDirectoryURL(FTPCIPtr cip, const char *url, LineListPtr cdlist, char *fn, size_t fnsize);

#endif
