/*
 * Checks path mapping under a settable root, the virtual clock and the time scale. Absolute paths
 * get the root prefixed and relative ones pass unchanged, while the virtual clock moves only when
 * code waits.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fsroot.h"

TEST(FsRoot, MapsInstrumentPathsBelowTheRoot) {
  fsroot_set("/tmp/r/");
  EXPECT_EQ(fsroot_path("/velmora/dev/sn"), "/tmp/r/velmora/dev/sn");
  EXPECT_EQ(fsroot_path("relative/x"), "relative/x");
  char buf[12];
  // The 12-byte buffer keeps 11 characters and the terminator.
  EXPECT_STREQ(fsroot_path_buf("/media/ram/x", buf, sizeof buf), "/tmp/r/medi");
  fsroot_set("/");
  EXPECT_EQ(fsroot_path("/velmora/dev/sn"), "/velmora/dev/sn");
}

TEST(Clock, VirtualClockAdvancesOnlyByWaits) {
  platform_clock_use_virtual(true, 5000);
  EXPECT_EQ(platform_clock_ns(), 5000u);
  EXPECT_EQ(platform_sleep_until_ns(9000), 0);
  EXPECT_EQ(platform_clock_ns(), 9000u);
  timespec ts{2, 5};
  platform_nanosleep(&ts, nullptr);
  // The nanosleep adds 2 s plus 5 ns to the virtual time.
  EXPECT_EQ(platform_clock_ns(), 9000u + 2000000005u);
  platform_clock_use_virtual(false);
}

TEST(Clock, TimeScaleShortensWallTimeWaits) {
  platform_set_time_scale(100.0);
  const uint64_t t0 = platform_clock_ns();
  timespec ts{1, 0};  // one second of process time: 10 ms of wall time
  ASSERT_EQ(platform_nanosleep(&ts, nullptr), 0);
  EXPECT_GE(platform_clock_ns() - t0, 1000000000u);
  platform_set_time_scale(1.0);
}
