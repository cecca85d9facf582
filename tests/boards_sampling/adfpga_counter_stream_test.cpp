// The continuous counter stream against the simulated board's counter: its
// commands and OPERation bit, a read-out longer than the ring, and the end
// on a board overflow.
#include <string>
#include <vector>

#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "sim/sampling/sampling_counter.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

class AdfpgaCounterStream : public AdfpgaTest {
 protected:
  void SetUp() override {
    start(3);
    deviceStatusRegistersInit(&regs);
    ASSERT_EQ(TAVO_ADFPGA_init(&rec, &regs, 3), 0);
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    sb.clearLogs();
  }
  void TearDown() override {
    TAVO_ADFPGA_cntrAbort(&rec);
    vlhooks_setRtThreadExit(nullptr, nullptr);
    AdfpgaTest::TearDown();
  }
  bool running() const { return (regs.operation.condition & TAVO_ADFPGA_OPER_RUNNING) != 0; }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  // Reads `records` records in handler calls of up to `chunk` records and
  // checks that they carry the indices from `next` on, each once and in
  // order; the records read, or fewer when the handler failed (*failure).
  uint64_t drain(uint64_t records, unsigned chunk, uint64_t next, int* failure = nullptr) {
    std::vector<TAVO_ADFPGA_CNTR_RECORD> buf(chunk);
    uint64_t done = 0;
    while (done < records) {
      const unsigned ask = unsigned(std::min<uint64_t>(chunk, records - done));
      const int got = TAVO_ADFPGA_cntrBlockDataHandler(&rec, ask * 32u, 0, buf.data());
      if (got < 0) {
        if (failure) *failure = got;
        break;
      }
      EXPECT_EQ(got % 32, 0);
      for (int i = 0; i < got / 32; ++i, ++done) {
        const uint64_t index = sim_counterRecordIndex(buf[size_t(i)].r[2], buf[size_t(i)].r[5]);
        if (index != next + done) {
          ADD_FAILURE() << "record " << done << " carries index " << index;
          return done;
        }
      }
    }
    return done;
  }

  DeviceStatusRegisters regs{};
};

TEST_F(AdfpgaCounterStream, StartAndStopSendTheCountersCommandsAndHoldTheRunningBit) {
  ASSERT_EQ(TAVO_ADFPGA_cntrSetGateTime(&rec, 0.001), 0);
  TAVO_ADFPGA_cntrEnableInputFilter(&rec);
  TAVO_ADFPGA_cntrEnableDDC(&rec);
  TAVO_ADFPGA_setCntrDDCPhaseIncrement(&rec, 0x345);
  ASSERT_EQ(TAVO_ADFPGA_cntrStartContinuousCounting(&rec), 0);
  EXPECT_TRUE(running());
  // The first block: 199 records of a 1 ms gate.
  EXPECT_EQ(drain(199, 64, 0), 199u);
  const SamplingState s = sb.state();
  EXPECT_TRUE(s.cntrRunning && s.ddcFilter && s.ddc);
  EXPECT_EQ(s.ddcPhaseIncrement, 0x300);
  EXPECT_EQ(s.cntrTicks, 249999u);
  EXPECT_EQ(s.cntrRecords, 199u);
  ASSERT_EQ(TAVO_ADFPGA_cntrStopContinuousCounting(&rec), 0);
  EXPECT_FALSE(running());
  EXPECT_FALSE(sb.state().cntrRunning);
  EXPECT_EQ(rec.transferComplete, 1);
  const std::vector<std::string> list = commands();
  ASSERT_GE(list.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 6),
            (std::vector<std::string>{"freqad", "muxr", "muxe", "ddcfe", "ddcd768", "freqac249999:199"}));
  EXPECT_EQ(list.back(), "freqad");
}

TEST_F(AdfpgaCounterStream, ReaderDrainingMoreThanTheRingSeesEveryRecordOnceInOrder) {
  // A gate shorter than the setter allows, so the board has blocks ready at
  // every poll and the test runs fast: 1000 records per block.
  rec.cntrGateTicks = 998;
  ASSERT_EQ(TAVO_ADFPGA_cntrStartContinuousCounting(&rec), 0);
  const uint64_t records = TAVO_ADFPGA_CNTR_RING_RECORDS + 3000;
  // Chunks that do not divide the ring, so reads straddle its end.
  EXPECT_EQ(drain(records, 777, 0), records);
  EXPECT_EQ(TAVO_ADFPGA_cntrStopContinuousCounting(&rec), 0);
  EXPECT_GT(sim_counterBlocksFetched(), long(records / 1000));
}

TEST_F(AdfpgaCounterStream, OverflowEndsTheWorkerAndTheRecordsInTheRingStayReadable) {
  rec.cntrGateTicks = 998;
  sim_counterSetOverflowAfter(3);
  ASSERT_EQ(TAVO_ADFPGA_cntrStartContinuousCounting(&rec), 0);
  // The worker ends by itself after the third block.
  EXPECT_EQ(TAVO_ADFPGA_joinTransferTask(&rec, nullptr), 0);
  EXPECT_EQ(TAVO_ADFPGA_getCntrAvailableBytes(&rec), 3000 * 32);
  int failure = 0;
  EXPECT_EQ(drain(4000, 512, 0, &failure), 3000u);
  EXPECT_EQ(failure, -1) << "nothing more comes: the block ends with an error";
  // Only the stop clears the running bit.
  EXPECT_TRUE(running());
  EXPECT_EQ(TAVO_ADFPGA_cntrStopContinuousCounting(&rec), 0);
  EXPECT_FALSE(running());
}

}  // namespace
