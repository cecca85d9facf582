// The simulated board's triggered capture at its endpoints: which input ends
// a capture, the periodic trigger, and the words a fetch delivers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/rtapi.h"
#include "sim/sampling/sampling_fvst.h"
#include "sim/sim.h"
#include "tests/support/tempfs.h"

namespace {

class SamplingFvst : public RootTest {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(true);
    ASSERT_EQ(sim_install(), 0);
    sim_attachSamplingBoard(3);
  }
  void TearDown() override {
    if (fd > 0) rt_dev_close(fd);
    platform_clock_use_virtual(false);
  }
  void cmd(const std::string& text) {
    std::string wire = text + '\0';
    sim_bus().write(251, 0, 0, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  }
  void arm(unsigned bytes, uint32_t timeout_us) {
    if (fd > 0) rt_dev_close(fd);
    fd = rt_dev_open("vl_ssc_adc_driver", O_RDWR);
    ASSERT_GT(fd, 0);
    std::string line = std::to_string(bytes) + ",0,2,1\n";
    ASSERT_EQ(rt_dev_write(fd, line.data(), line.size()), ssize_t(line.size()));
    ASSERT_EQ(rt_dev_ioctl(fd, 0xE005, (unsigned long)timeout_us), 0);
  }
  // Every word a transfer delivers until a read returns 0 or fails.
  std::vector<uint32_t> readWords() {
    std::vector<uint32_t> out;
    for (;;) {
      uint32_t buf[64];
      const ssize_t r = rt_dev_read(fd, buf, sizeof buf);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r / 4);
    }
    return out;
  }
  // Whether "dmafr" delivers its status now.
  bool statusDelivered() {
    arm(4, 1000);
    cmd("dmafr");
    uint8_t buf[4];
    return rt_dev_read(fd, buf, 4) == 4;
  }

  SamplingBoard& sb = sim_samplingBoard();
  int fd = -1;
};

TEST_F(SamplingFvst, ACaptureEndsOnlyAtTheInputItsWordNames) {
  using In = SamplingTriggerInput;
  struct Case {
    const char* word;
    bool waits;
    In ends;           // the input that ends it
    In others[2];      // inputs that do not
    bool staysArmed;   // continuous mode
  } cases[] = {
      {"dmaft8", true, In::A, {In::B, In::External}, false},          // channel A, negative slope
      {"dmaft200", true, In::B, {In::A, In::External}, false},        // channel B, positive slope
      {"dmaft2056", true, In::External, {In::A, In::B}, false},       // external
      {"dmaft0", false, In::A, {In::B, In::External}, false},         // immediate
      {"dmaft1120", false, In::A, {In::B, In::External}, true},       // immediate, continuous, in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    sim_attachSamplingBoard(3);
    cmd(c.word);
    cmd("dmafs");
    EXPECT_EQ(sb.state().fvstEnded, !c.waits);
    if (c.waits) {
      EXPECT_FALSE(statusDelivered()) << "before the trigger";
      for (In other : c.others) sb.injectTrigger(other);
      EXPECT_FALSE(sb.state().fvstEnded);
      sb.injectTrigger(c.ends);
    }
    EXPECT_TRUE(sb.state().fvstEnded);
    EXPECT_EQ(sb.state().fvstArmed, c.staysArmed);
    EXPECT_TRUE(statusDelivered());
    cmd("dmafi");
    EXPECT_FALSE(sb.state().fvstArmed);
  }
}

TEST_F(SamplingFvst, PeriodicExternalTriggerEndsEachCaptureAtTheNextEdge) {
  sim_fvstSetPeriodicTrigger(1.0);
  platform_clock_advance(300000000);
  cmd("dmaft2056");
  cmd("dmafs");
  const uint64_t armed = platform_clock_ns();
  const uint64_t edge = (armed / 1000000000u + 1) * 1000000000u;
  EXPECT_FALSE(sb.state().fvstEnded);
  // The status read waits for the edge (the virtual clock jumps to it).
  arm(4, 0);
  cmd("dmafr");
  uint8_t status[4];
  EXPECT_EQ(rt_dev_read(fd, status, 4), 4);
  EXPECT_EQ(platform_clock_ns(), edge);
  EXPECT_TRUE(sb.state().fvstEnded);
  EXPECT_EQ(sb.state().fvstTriggers, 1);
  // Armed again, the next edge a period later ends it.
  cmd("dmafs");
  EXPECT_FALSE(sb.state().fvstEnded);
  platform_clock_advance(999000000);
  EXPECT_FALSE(sb.state().fvstEnded);
  platform_clock_advance(1000000);
  EXPECT_TRUE(sb.state().fvstEnded);
  EXPECT_EQ(sb.state().fvstTriggers, 2);
  // A channel-A capture does not see the external edges.
  cmd("dmaft8");
  cmd("dmafs");
  platform_clock_advance(3000000000u);
  EXPECT_FALSE(sb.state().fvstEnded);
}

TEST_F(SamplingFvst, FetchesDeliverEachChannelsWordsFromTheCaptureStart) {
  cmd("dmaft0");
  cmd("dmafs");
  arm(12, 1000);
  cmd("dmafad3");
  EXPECT_EQ(readWords(), (std::vector<uint32_t>{0xA0000000, 0xA0000001, 0xA0000002}));
  arm(8, 1000);
  cmd("dmafbd2");
  EXPECT_EQ(readWords(), (std::vector<uint32_t>{0xB0000000, 0xB0000001}));
  arm(8, 1000);
  cmd("dmafad2");
  EXPECT_EQ(readWords(), (std::vector<uint32_t>{0xA0000003, 0xA0000004}));
  // A new capture starts from index 0 again.
  cmd("dmafs");
  arm(4, 1000);
  cmd("dmafad1");
  EXPECT_EQ(readWords(), (std::vector<uint32_t>{sim_fvstWord(0, 0)}));
}

TEST_F(SamplingFvst, AFetchCutShortEndsItsTransferAndTheNextGoesOn) {
  sim_fvstSetFetchLimit(2);
  cmd("dmaft0");
  cmd("dmafs");
  arm(20, 0);  // no time-out: only the end of the transfer ends the reads
  cmd("dmafad5");
  EXPECT_EQ(readWords(), (std::vector<uint32_t>{sim_fvstWord(0, 0), sim_fvstWord(0, 1)}));
  arm(12, 0);
  cmd("dmafad3");
  EXPECT_EQ(readWords(), (std::vector<uint32_t>{sim_fvstWord(0, 2), sim_fvstWord(0, 3)}));
  EXPECT_EQ(sb.state().fvstFetched[0], 4u);
}

}  // namespace
