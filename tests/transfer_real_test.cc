// The download and upload engines against every real FTP server the tests
// run, in passive and in active mode: byte-identical binary transfers, line
// ends in ASCII mode, file times carried both ways, the "same file" verdict
// with the delete flag, and resumed uploads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ftplib/download.h"
#include "ftplib/session.h"
#include "ftplib/upload.h"
#include "testutil/files.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/ftp/session.h"
#include "testutil/lines.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::Exists;
using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::MtimeOf;
using kvtest::ReadText;
using kvtest::TempDir;
using kvtest::WriteText;

// A logged-in session of the user login in `mode`; declared after the
// server so that it closes first.
struct Session : kvtest::ServerSession {
  Session(const FtpServer &srv, int mode, size_t bufSize = kBufSize) : ServerSession(srv, bufSize) {
    conn.dataPortMode = mode;
    if (FTPOpenHost(&conn) != 0) throw std::runtime_error("login failed");
  }
  // Whether the session has sent `command`.
  bool Sent(const std::string &command) const { return kvtest::Has(Commands(), command); }
};

// The access time the upload saw: reading the file set it, nothing touched it since.
time_t AtimeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_atime : static_cast<time_t>(-1);
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char &ch : bytes) ch = static_cast<char>(gen() & 0xff);
  return bytes;
}

std::string WithoutCr(std::string_view text) {
  std::string out;
  for (char ch : text)
    if (ch != '\r') out += ch;
  return out;
}

std::string LfToCrLf(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

constexpr time_t kStamp = 1234567890;  // 2009-02-13 23:31:30 UTC
const size_t kSizes[] = {0, 1, 4095, 4096, 4097, 3 << 20};

// What SITE UTIME in the library's form (name, access, modification and
// creation time, "UTC") does to the remote file's modification time.
enum class Utime {
  kModificationTime,  // takes the local modification time
  kAccessTime,        // answers 213 but sets both times to the first one given, the access time
  kUnknownCommand,    // 500: the file keeps the time of the upload
};

Utime SiteUtimeOn(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kProftpd: return Utime::kModificationTime;  // mod_site_misc
    case FtpServerKind::kPureFtpd: return Utime::kAccessTime;       // user logins only
    case FtpServerKind::kVsftpd: return Utime::kUnknownCommand;     // "500 Unknown SITE command."
    case FtpServerKind::kPyftpdlib: return Utime::kUnknownCommand;
  }
  return Utime::kUnknownCommand;
}

// What the server stores from an ASCII upload (the client sends CR LF).
std::string StoredFromAsciiUpload(FtpServerKind kind, std::string_view lfText) {
  switch (kind) {
    case FtpServerKind::kVsftpd: return LfToCrLf(lfText);  // stored as sent: ascii_upload_enable is off
    default: return std::string(lfText);                   // proftpd, pure-ftpd, pyftpdlib turn CR LF back into LF
  }
}

using Param = std::tuple<FtpServerKind, int>;

class RealTransfer : public ::testing::TestWithParam<Param> {
 protected:
  FtpServerKind kind() const { return std::get<0>(GetParam()); }
  int mode() const { return std::get<1>(GetParam()); }
};

TEST_P(RealTransfer, BinaryDownloadsAreByteIdenticalAndTakeTheRemoteTime) {
  FtpServer srv(kind());
  TempDir local;
  for (size_t size : kSizes) {
    const std::string name = "down" + std::to_string(size) + ".bin";
    ASSERT_TRUE(WriteText(srv.root() + "/" + name, Random(size, static_cast<unsigned>(size)), 0644, kStamp));
  }
  Session s(srv, mode());
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const std::string name = "down" + std::to_string(size) + ".bin";
    const std::string path = local / name;
    EXPECT_EQ(FTPGetOneFile3(s.c, name.c_str(), path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                             /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
              0);
    const std::string got = ReadText(path);
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == Random(size, static_cast<unsigned>(size)));
    EXPECT_EQ(MtimeOf(path), kStamp);
    EXPECT_TRUE(Exists(srv.root() + "/" + name));
  }
  // A file of size 0 is created without a data command.
  EXPECT_FALSE(s.Sent("RETR down0.bin"));
  EXPECT_TRUE(s.Sent("RETR down4097.bin"));
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealTransfer, BinaryUploadsAreByteIdenticalAndCarryTheLocalTimeWhereTheServerTakesIt) {
  FtpServer srv(kind());
  TempDir local;
  Session s(srv, mode());
  const time_t before = time(nullptr);
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const std::string name = "up" + std::to_string(size) + ".bin";
    const std::string bytes = Random(size, static_cast<unsigned>(size) + 1);
    ASSERT_TRUE(WriteText(local / name, bytes, 0644, kStamp));
    EXPECT_EQ(FTPPutOneFile3(s.c, (local / name).c_str(), name.c_str(), 'I', /*fdtouse=*/-1, /*appendflag=*/0,
                             /*tmppfx=*/nullptr, /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/0,
                             /*resumeProc=*/nullptr, /*reserved=*/0),
              0);
    const std::string arrived = ReadText(srv.root() + "/" + name);
    EXPECT_EQ(arrived.size(), size);
    EXPECT_TRUE(arrived == bytes);
    switch (SiteUtimeOn(kind())) {
      case Utime::kModificationTime: EXPECT_EQ(MtimeOf(srv.root() + "/" + name), kStamp); break;
      case Utime::kAccessTime: EXPECT_EQ(MtimeOf(srv.root() + "/" + name), AtimeOf(local / name)); break;
      case Utime::kUnknownCommand: EXPECT_GE(MtimeOf(srv.root() + "/" + name), before); break;
    }
    EXPECT_TRUE(Exists(local / name));
  }
  // A server that does not know the command is asked once.
  const bool takes = SiteUtimeOn(kind()) != Utime::kUnknownCommand;
  EXPECT_EQ(s.conn.hasUTIME, takes ? 1 : 0);
  int utimes = 0;
  for (const std::string &c : s.Commands()) utimes += c.starts_with("SITE UTIME ") ? 1 : 0;
  EXPECT_EQ(utimes, takes ? 6 : 1);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealTransfer, AsciiDownloadDropsEveryCarriageReturn) {
  FtpServer srv(kind());
  TempDir local;
  // CR LF lines, lone CRs, a CR LF that ends the first 4096-byte block, and LF lines.
  const std::string text = std::string(4095, 'x') + "\r\n" + "crlf line\r\nlone\rcr\r\r\n" +
                           std::string(5000, 'y') + "\nlf line\nend\r";
  ASSERT_TRUE(WriteText(srv.root() + "/text.txt", text, 0644, kStamp));
  Session s(srv, mode(), 4096);
  EXPECT_EQ(FTPGetOneFile3(s.c, "text.txt", (local / "text.txt").c_str(), 'A', /*fdtouse=*/-1, /*resumeflag=*/0,
                           /*appendflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
            0);
  // Whether or not the server adds CRs of its own, none arrives in the file.
  EXPECT_EQ(ReadText(local / "text.txt"), WithoutCr(text));
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealTransfer, AsciiUploadSendsCrLfAndEachServerStoresItsOwnWay) {
  FtpServer srv(kind());
  TempDir local;
  const std::string text = "first line\nsecond line\n\nlast line without end";
  ASSERT_TRUE(WriteText(local / "text.txt", text, 0644, kStamp));
  Session s(srv, mode());
  EXPECT_EQ(FTPPutOneFile3(s.c, (local / "text.txt").c_str(), "text.txt", 'A', /*fdtouse=*/-1, /*appendflag=*/0,
                           /*tmppfx=*/nullptr, /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/0,
                           /*resumeProc=*/nullptr, /*reserved=*/0),
            0);
  EXPECT_EQ(ReadText(srv.root() + "/text.txt"), StoredFromAsciiUpload(kind(), text));
  EXPECT_TRUE(s.Sent("STOR text.txt"));
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealTransfer, SecondDownloadOfACompleteFileIsTheSameFile) {
  FtpServer srv(kind());
  TempDir local;
  const std::string bytes = Random(50000, 3);
  ASSERT_TRUE(WriteText(srv.root() + "/same.bin", bytes, 0666, kStamp));
  const std::string path = local / "same.bin";
  Session s(srv, mode());
  ASSERT_EQ(FTPGetOneFile3(s.c, "same.bin", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                           /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
            0);
  ASSERT_EQ(MtimeOf(path), kStamp);

  // Sizes equal, times compared and equal: the verdict; nothing is fetched.
  EXPECT_EQ(FTPGetOneFile3(s.c, "same.bin", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                           /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
            kFtpErrSameFile);
  EXPECT_TRUE(Exists(srv.root() + "/same.bin"));

  // The local copy touched 10 minutes ago: its clock cannot be compared with
  // the remote one, so only the sizes agree and the remote file stays.
  const time_t recent = time(nullptr) - 600;
  const timespec ts[2] = {{recent, 0}, {recent, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  EXPECT_EQ(FTPGetOneFile3(s.c, "same.bin", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                           /*deleteflag=*/1, /*resumeProc=*/nullptr, /*reserved=*/0),
            kFtpErrSameFile);
  EXPECT_TRUE(Exists(srv.root() + "/same.bin"));
  EXPECT_FALSE(s.Sent("DELE same.bin"));

  // Times compared and equal again: with the delete flag the remote copy goes.
  const timespec back[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), back, 0), 0);
  EXPECT_EQ(FTPGetOneFile3(s.c, "same.bin", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                           /*deleteflag=*/1, /*resumeProc=*/nullptr, /*reserved=*/0),
            kFtpErrSameFile);
  EXPECT_FALSE(Exists(srv.root() + "/same.bin"));
  EXPECT_TRUE(s.Sent("DELE same.bin"));
  EXPECT_EQ(ReadText(path), bytes);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealTransfer, UploadResumesAfterARemotePrefix) {
  FtpServer srv(kind());
  TempDir local;
  const std::string bytes = Random(300000, 4);
  constexpr size_t kPrefix = 123457;
  // The remote part is as old as the local file, so only the sizes decide.
  ASSERT_TRUE(WriteText(srv.root() + "/part.bin", bytes.substr(0, kPrefix), 0666, kStamp));
  ASSERT_TRUE(WriteText(local / "part.bin", bytes, 0644, kStamp));
  Session s(srv, mode());
  EXPECT_EQ(FTPPutOneFile3(s.c, (local / "part.bin").c_str(), "part.bin", 'I', /*fdtouse=*/-1, /*appendflag=*/0,
                           /*tmppfx=*/nullptr, /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/0,
                           /*resumeProc=*/nullptr, /*reserved=*/0),
            0);
  EXPECT_TRUE(s.Sent("REST 123457"));
  EXPECT_TRUE(s.Sent("STOR part.bin"));
  const std::string arrived = ReadText(srv.root() + "/part.bin");
  EXPECT_EQ(arrived.size(), bytes.size());
  EXPECT_TRUE(arrived == bytes);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

std::string TestName(const ::testing::TestParamInfo<Param> &info) {
  const bool active = std::get<1>(info.param) == kDataPortModePort;
  return kvtest::KindName(std::get<0>(info.param)) + (active ? "Active" : "Passive");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealTransfer,
                         ::testing::Combine(::testing::ValuesIn(kvtest::kAllFtpServerKinds),
                                            ::testing::Values(kDataPortModePasv, kDataPortModePort)),
                         TestName);

}  // namespace
