/*
 * Checks the timer's arithmetic and the gating of its callback under a clock that moves only when
 * a test moves it. The fixture installs that clock before it initialises the record, so t0 and the
 * updates read gNow. A test then sets the byte counters, advances the clock and compares the
 * record's figures and the recorded messages. The clock is shared by the process, so TearDown
 * hands the timer back to the system's.
 */
#include "ftplib/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "ftplib/init.h"
#include "ftplib/internal/timer.h"

namespace {

timeval gNow;
int FakeClock(timeval *tv) {
  *tv = gNow;
  return 0;
}

std::vector<int> gMessages;
void RecordProgress(FTPConnectionInfo *, int message) { gMessages.push_back(message); }

class TransferTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting at half a second lets an advance end on a smaller tv_usec than t0 has, which is
    // what the borrowing test needs.
    gNow = {1000, 500000};
    gMessages.clear();
    FTPSetTimerClock({.now = FakeClock});
    FTPInitLibrary(&lib_);
    FTPInitConnectionInfo(&lib_, &conn_, 4096);
    conn_.progress = RecordProgress;
    FTPInitIOTimer(&conn_);
  }
  void TearDown() override { FTPSetTimerClock({}); }
  void Advance(long sec, long usec = 0) {
    gNow.tv_sec += sec;
    gNow.tv_usec += usec;
    // A single carry is enough as long as usec itself stays below one million.
    if (gNow.tv_usec >= 1000000) {
      gNow.tv_usec -= 1000000;
      ++gNow.tv_sec;
    }
  }
  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
};

TEST_F(TransferTimer, InitResetsTheStatistics) {
  conn_.bytesTransferred = 5;
  conn_.stalled = 3;
  conn_.useProgressMeter = 0;
  FTPInitIOTimer(&conn_);
  EXPECT_EQ(conn_.bytesTransferred, 0);
  EXPECT_EQ(conn_.expectedSize, -1);
  EXPECT_EQ(conn_.mdtm, -1);
  EXPECT_EQ(conn_.kBytesPerSec, -1.0);
  EXPECT_EQ(conn_.percentCompleted, -1.0);
  EXPECT_EQ(conn_.secLeft, -1.0);
  EXPECT_EQ(conn_.sec, -1.0);
  EXPECT_EQ(conn_.stalled, 0);
  EXPECT_EQ(conn_.useProgressMeter, 1);
  EXPECT_EQ(conn_.t0.tv_sec, 1000);
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(TransferTimer, RatePercentageAndTimeLeftFollowTheBytes) {
  conn_.expectedSize = 10 * 1024;
  FTPStartIOTimer(&conn_);
  FTPUpdateIOTimer(&conn_);  // nothing moved yet
  // Zero bytes give 0 percent, and with no time elapsed there is no rate that could replace the
  // 999.
  EXPECT_EQ(conn_.secLeft, 999.0);
  EXPECT_EQ(conn_.percentCompleted, 0.0);

  Advance(2);
  conn_.bytesTransferred = 4 * 1024;  // 2 KiB/s, 6 KiB left
  FTPUpdateIOTimer(&conn_);
  EXPECT_DOUBLE_EQ(conn_.sec, 2.0);
  EXPECT_DOUBLE_EQ(conn_.kBytesPerSec, 2.0);
  EXPECT_DOUBLE_EQ(conn_.percentCompleted, 40.0);
  EXPECT_DOUBLE_EQ(conn_.secLeft, 3.0);

  // A file that grew past its expected size: 100 percent, never a negative estimate.
  Advance(1);
  // 12 KiB of an expected 10 KiB would be 120 percent; the update caps it.
  conn_.bytesTransferred = 12 * 1024;
  FTPStopIOTimer(&conn_);
  EXPECT_EQ(conn_.percentCompleted, 100.0);
  EXPECT_EQ(conn_.secLeft, 0.0);
  EXPECT_EQ(gMessages, (std::vector<int>{kProgressStart, kProgressUpdate, kProgressUpdate, kProgressUpdate,
                                         kProgressEnd}));
}

TEST_F(TransferTimer, ElapsedTimeBorrowsMicroseconds) {
  FTPStartIOTimer(&conn_);  // t0 = 1000.5
  Advance(1, 700000);       // 1002.2
  FTPUpdateIOTimer(&conn_);
  EXPECT_NEAR(conn_.sec, 1.7, 1e-9);
}

TEST_F(TransferTimer, UnknownAndEmptySizes) {
  FTPStartIOTimer(&conn_);
  Advance(1);
  conn_.bytesTransferred = 2048;
  FTPUpdateIOTimer(&conn_);
  EXPECT_EQ(conn_.percentCompleted, -1.0);
  EXPECT_EQ(conn_.secLeft, -1.0);
  EXPECT_DOUBLE_EQ(conn_.kBytesPerSec, 2.0);

  // The byte counter still holds 2048, but a size of zero is answered before any division by it.
  conn_.expectedSize = 0;
  Advance(1);
  FTPUpdateIOTimer(&conn_);
  EXPECT_EQ(conn_.percentCompleted, 100.0);
  EXPECT_EQ(conn_.secLeft, 0.0);
}

TEST_F(TransferTimer, ResumedTransferCountsTheOffsetAsDone) {
  conn_.expectedSize = 1000;
  conn_.startPoint = 250;
  FTPStartIOTimer(&conn_);
  FTPUpdateIOTimer(&conn_);  // no time has passed: no rate
  // No byte has moved yet: (0 + 250) * 100 / 1000.
  EXPECT_DOUBLE_EQ(conn_.percentCompleted, 25.0);
  EXPECT_EQ(conn_.secLeft, -1.0);  // kept from the reset
}

TEST_F(TransferTimer, UpdatesAreGatedToOncePerSecond) {
  gNow = {1000, 0};  // five updates within the wall-clock second 1000
  FTPStartIOTimer(&conn_);
  for (int i = 0; i < 5; ++i) {
    // The update at 1000.1 passes and moves the gate to 1001, so those at 1000.2 to 1000.5 are
    // dropped.
    Advance(0, 100000);
    FTPUpdateIOTimer(&conn_);
  }
  EXPECT_EQ(gMessages, (std::vector<int>{kProgressStart, kProgressUpdate}));
  Advance(1);
  FTPUpdateIOTimer(&conn_);
  EXPECT_EQ(gMessages.size(), 3u);
}

TEST_F(TransferTimer, WithoutTheMeterOnlyStartAndEndAreTold) {
  conn_.useProgressMeter = 0;
  FTPStartIOTimer(&conn_);
  Advance(2);
  FTPUpdateIOTimer(&conn_);
  // The stop recomputes the figures but, with the meter off, tells only the end.
  FTPStopIOTimer(&conn_);
  EXPECT_EQ(gMessages, (std::vector<int>{kProgressStart, kProgressEnd}));
  EXPECT_DOUBLE_EQ(conn_.sec, 2.0);  // the statistics still run
}

}  // namespace
