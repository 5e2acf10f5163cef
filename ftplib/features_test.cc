#include "ftplib/internal/features.h"

#include <gtest/gtest.h>

#include <string>

#include "ftplib/internal/control.h"
#include "testutil/ftp/session.h"

namespace {

constexpr int U = kCapabilityUnknown;

// What probing must make of each answer, keyword rules and nothing else.
struct Capabilities {
  int hasFEAT, hasPASV, hasSIZE, hasMDTM, hasREST, hasUTIME, hasMLST, hasMLSD, hasCLNT;
  int mlsFeatures;
  bool operator==(const Capabilities &) const = default;
};

Capabilities Of(const FTPConnectionInfo &c) {
  return {c.hasFEAT, c.hasPASV, c.hasSIZE, c.hasMDTM, c.hasREST, c.hasUTIME, c.hasMLST, c.hasMLSD, c.hasCLNT,
          c.mlsFeatures};
}

void PrintTo(const Capabilities &c, std::ostream *os) {
  *os << "FEAT " << c.hasFEAT << " PASV " << c.hasPASV << " SIZE " << c.hasSIZE << " MDTM " << c.hasMDTM
      << " REST " << c.hasREST << " UTIME " << c.hasUTIME << " MLST " << c.hasMLST << " MLSD " << c.hasMLSD
      << " CLNT " << c.hasCLNT << " facts 0x" << std::hex << c.mlsFeatures;
}

struct FeatCase {
  const char *name;
  int serverType;
  std::string feat;  // the FEAT reply on the wire
  std::string help;  // the HELP SITE reply, or empty when none may be asked
  Capabilities want;
  std::string sent;
};

const FeatCase kFeatCases[] = {
    {"Vsftpd", kFtpServerUnknown,
     "211-Features:\r\n EPRT\r\n EPSV\r\n MDTM\r\n PASV\r\n REST STREAM\r\n SIZE\r\n TVFS\r\n211 End\r\n",
     "214-The following commands are recognized.\r\n ABOR ACCT ALLO\r\n214 Help OK.\r\n",
     {1, 1, 1, 1, 1, U, U, U, U, 0}, "FEAT\r\nHELP SITE\r\n"},
    {"Proftpd", kFtpServerProFtpd,
     "211-Features:\r\n CLNT\r\n EPRT\r\n MDTM\r\n MFMT\r\n"
     " MLST modify*;perm*;size*;type*;unique*;UNIX.group*;UNIX.groupname*;UNIX.mode*;UNIX.owner*;UNIX.ownername*;\r\n"
     " REST STREAM\r\n SITE UTIME\r\n SIZE\r\n211 End\r\n",
     "214-HELP\r\n CHGRP\r\n214 CHMOD\r\n",
     // "SITE UTIME" is no UTIME keyword: the keyword is the start of the line.
     {1, U, 1, 1, 1, U, 1, 1, 1, kMlsFactModify | kMlsFactPerm | kMlsFactSize | kMlsFactType |
                                   kMlsFactUnixGroup | kMlsFactUnixMode | kMlsFactUnixOwner},
     "FEAT\r\nHELP SITE\r\n"},
    {"PureFtpd", kFtpServerUnknown,
     "211-Extensions supported:\r\n UTF8\r\n EPRT\r\n IDLE\r\n MDTM\r\n SIZE\r\n MFMT\r\n REST STREAM\r\n"
     " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;\r\n MLSD\r\n PASV\r\n"
     " EPSV\r\n211 End.\r\n",
     "214-The following SITE commands are recognized\r\n ALIAS CHMOD IDLE UTIME\r\n214 Pure-FTPd\r\n",
     {1, 1, 1, 1, 1, U, 1, 1, U,
      kMlsFactType | kMlsFactSize | kMlsFactModify | kMlsFactUnixMode | kMlsFactUnixUid | kMlsFactUnixGid},
     "FEAT\r\nHELP SITE\r\n"},
    {"EdgeCaseOfTheKeywordRules", kFtpServerUnknown,
     "211-Features:\r\n MDTM\r\n SIZE\r\n REST STREAM\r\n MLST Type*;Size*;Modify*;UNIX.mode*;\r\n UTF8\r\nMDTM\r\n"
     "211 End\r\n",
     "214 ok\r\n", {1, U, 1, 1, 1, U, 1, 1, U, 0xF}, "FEAT\r\nHELP SITE\r\n"},
    {"RefusedByAnOldFriend", kFtpServerKavexd, "500 FEAT not understood\r\n", "214 ok\r\n",
     {U, 1, 1, 1, 1, U, 0, 0, U, 0}, "FEAT\r\nHELP SITE\r\n"},
    {"RefusedByAnUnknownServer", kFtpServerUnknown, "500 FEAT not understood\r\n", "",
     {U, U, U, U, U, U, 0, 0, U, 0}, "FEAT\r\n"},
};

class FeatureProbe : public kvtest::PairedSessionTest {};

TEST_F(FeatureProbe, SetsCapabilitiesByTheKeywordRules) {
  for (const auto &c : kFeatCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    conn_.serverType = c.serverType;
    Feed(c.feat + c.help);
    const int r = FTPQueryFeatures(&conn_);
    EXPECT_EQ(r, c.help.empty() ? 5 : 2);
    EXPECT_EQ(Of(conn_), c.want);
    EXPECT_EQ(Sent(), c.sent);
    if (c.serverType == kFtpServerKavexd) {
      EXPECT_EQ(conn_.NLSTfileParamWorks, 1);
    }
  }
}

TEST_F(FeatureProbe, FeatReplyIsNotKeptButHelpSiteIs) {
  Feed("211-Features:\r\n SIZE\r\n211 End\r\n214 Help for SITE\r\n");
  FTPQueryFeatures(&conn_);
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 214);
  EXPECT_STREQ(conn_.lastFTPCmdResultStr, "Help for SITE");
}

TEST_F(FeatureProbe, ComplianceLevelIsRead) {
  Feed("211-Features:\r\n Compliance Level: 19981201\r\n211 End\r\n214 ok\r\n");
  FTPQueryFeatures(&conn_);
  EXPECT_EQ(conn_.ietfCompatLevel, 19981201);
}

TEST_F(FeatureProbe, HelpSiteWordsSetTheBufferSizeCommands) {
  struct Case {
    const char *line;
    int retr, rbufsiz, rbufsz, stor, sbufsiz, sbufsz;
  };
  const Case cases[] = {
      {"RETRBUFSIZE STORBUFSIZE", 1, 0, 0, 1, 0, 0},
      {"RBUFSIZ SBUFSIZ", 0, 1, 0, 0, 1, 0},
      {"rbufsiz RBUFSZ SBUFSZ", 0, 0, 1, 0, 0, 1},
      {"xRBUFSIZ", 0, 1, 0, 0, 0, 0},  // a lower-case letter before it does not hide it
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    for (int *m : {&conn_.hasRETRBUFSIZE, &conn_.hasRBUFSIZ, &conn_.hasRBUFSZ, &conn_.hasSTORBUFSIZE,
                   &conn_.hasSBUFSIZ, &conn_.hasSBUFSZ})
      *m = 0;
    Feed("211-Features:\r\n SIZE\r\n211 End\r\n214-Commands:\r\n " + std::string(c.line) + "\r\n214 End\r\n");
    EXPECT_EQ(FTPQueryFeatures(&conn_), 2);
    EXPECT_EQ(conn_.hasRETRBUFSIZE, c.retr);
    EXPECT_EQ(conn_.hasRBUFSIZ, c.rbufsiz);
    EXPECT_EQ(conn_.hasRBUFSZ, c.rbufsz);
    EXPECT_EQ(conn_.hasSTORBUFSIZE, c.stor);
    EXPECT_EQ(conn_.hasSBUFSIZ, c.sbufsiz);
    EXPECT_EQ(conn_.hasSBUFSZ, c.sbufsz);
  }
}

TEST(MlstFacts, FactListGivesTheFactBits) {
  struct Case {
    const char *text;
    int bits;
  };
  const Case cases[] = {
      {"MLST Type*;Size*;OS.unix=slash;UNIX.mode", 0xB},
      {"MLST type*;size*;modify*;perm*;UNIX.owner*;UNIX.group*;UNIX.uid;UNIX.gid;", 0x1F7},
      {"MLST os.UNIX.mode;OS.Size", kMlsFactUnixMode | kMlsFactSize},
      {"MLST", 0},
      {"MLST ", 0},
      {"MLST ;;**;", 0},
  };
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  FTPInitLibrary(&lib);
  FTPInitConnectionInfo(&lib, &conn, 4096);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    conn.mlsFeatures = 0x4000;
    FTPExamineMlstFeatures(&conn, c.text);
    EXPECT_EQ(conn.mlsFeatures, c.bits);
  }
}

}  // namespace
