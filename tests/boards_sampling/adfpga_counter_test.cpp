// Frequency counting and the continuous counter stream against the
// simulated board's counters.
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"
#include "foundation/vltypes.h"
#include "sim/sampling/sampling_counter.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

double hz(const vlfreq& f) {
  double d = 0;
  vlfreq2double(&f, &d);
  return d;
}

class AdfpgaCounter : public AdfpgaTest {
 protected:
  void SetUp() override { bringUp(3); }
  void TearDown() override {
    TAVO_ADFPGA_cntrAbort(&rec);
    vlhooks_setRtThreadExit(nullptr, nullptr);
    AdfpgaTest::TearDown();
  }
  void bringUp(int version) {
    start(version);
    deviceStatusRegistersInit(&regs);
    ASSERT_EQ(TAVO_ADFPGA_init(&rec, &regs, version), 0);
    // Version 3 releases the FPGA at the end of its start-up: let it boot.
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    // No ALG boards: the inputs carry the frequencies the tests set.
    bus.detach(160);
    bus.detach(176);
    sb.clearLogs();
  }
  bool running() const { return (regs.operation.condition & TAVO_ADFPGA_OPER_RUNNING) != 0; }
  bool commandSent(const std::string& text) const {
    for (const SamplingCommandLog& c : sb.commands())
      if (c.text == text) return true;
    return false;
  }
  // One handler call for up to `records` records, appended to out.
  int read(std::vector<TAVO_ADFPGA_CNTR_RECORD>& out, unsigned records) {
    std::vector<TAVO_ADFPGA_CNTR_RECORD> buf(records);
    const int got = TAVO_ADFPGA_cntrBlockDataHandler(&rec, records * 32u, 0, buf.data());
    if (got > 0) out.insert(out.end(), buf.begin(), buf.begin() + got / 32);
    return got;
  }
  static uint64_t indexOf(const TAVO_ADFPGA_CNTR_RECORD& r) { return sim_counterRecordIndex(r.r[2], r.r[5]); }

  DeviceStatusRegisters regs{};
};

// ---- settings and conversions

// A gate outside the board's range is refused and leaves the gate set before.
TEST_F(AdfpgaCounter, GateSetterRefusesWhatDoesNotFitAndReadsBackWithTwoTicks) {
  struct Case {
    double gate;
    uint32_t ticks;
    int rc;
    double readBack;
  } cases[] = {
      {0.001, 249999, 0, 0.001000004},
      {1e-5, 249999, -224, 0.001000004},
      {0.05, 12499999, 0, 0.05 + 4e-9},
      {0.1, 12499999, -224, 0.05 + 4e-9},
      {1e9, 12499999, -224, 0.05 + 4e-9},
      {std::nan(""), 12499999, -224, 0.05 + 4e-9},
      {0.067108864, 16777215, 0, 0.067108868},  // the last gate that fits
      {1e-4, 24999, 0, 1e-4 + 4e-9},            // the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gate);
    EXPECT_EQ(TAVO_ADFPGA_cntrSetGateTime(&rec, c.gate), c.rc);
    EXPECT_EQ(rec.cntrGateTicks, c.ticks);
    EXPECT_NEAR(TAVO_ADFPGA_cntrGetGateTime(&rec), c.readBack, 1e-12);
  }
}

TEST(AdfpgaCounterMath, RecordsPerBlockCoverAboutAFifthOfASecond) {
  struct Case {
    uint32_t ticks, records;
  } cases[] = {{249999, 199}, {0xFFFFFF, 2}, {24999, 1000}, {0, 1000}, {0xFFFFFFFFu, 1}, {49999999, 1}};
  for (const Case& c : cases) EXPECT_EQ(TAVO_ADFPGA_cntrRecordsPerBlock(c.ticks), c.records) << c.ticks;
}

TEST(AdfpgaCounterMath, RatioWords) {
  struct Case {
    int32_t u, v;
    uint32_t ratio;
  } cases[] = {
      {-1000, 3000, 0xC0000000u},  // 3000 / 4000 of 2^32
      {-3000, 1000, 0x40000000u},
      {0, 5, 0xFFFFFFFFu},         // no first sample
      {5, 5, 0},                   // u not below v
      {7, -3, 0},
      {1, 2, 0xFFFFFFFFu},         // 2 x 2^32 saturates
      {-3, -1, 0},                 // negative quotient
  };
  for (const Case& c : cases)
    EXPECT_EQ(TAVO_ADFPGA_cntrRatio(uint32_t(c.u), uint32_t(c.v)), c.ratio) << c.u << "," << c.v;
}

TEST_F(AdfpgaCounter, PhaseIncrementLosesItsLowByte) {
  struct Case {
    int32_t in, stored;
  } cases[] = {{0x345, 0x300}, {0xFF, 0}, {-1, int32_t(0xFFFFFF00u)}, {0x12345600, 0x12345600}};
  for (const Case& c : cases) {
    EXPECT_EQ(TAVO_ADFPGA_setCntrDDCPhaseIncrement(&rec, c.in), 0);
    EXPECT_EQ(TAVO_ADFPGA_getCntrDDCPhaseIncrement(&rec), c.stored) << c.in;
  }
}

TEST_F(AdfpgaCounter, CounterGateSaturatesInsteadOfWrapping) {
  const double seconds[] = {1.0, 17.5, 1e6, -1.0};
  const uint32_t gates[] = {250000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  for (int i = 0; i < 4; ++i) {
    TAVO_ADFPGA_setCounterTimeout(&rec, &seconds[i]);
    EXPECT_EQ(TAVO_ADFPGA_counterGate(&rec), gates[i]) << seconds[i];
  }
}

// ---- counting against the model

TEST_F(AdfpgaCounter, AdcCountersGiveBothInputs) {
  const double t = 0.1;
  TAVO_ADFPGA_setCounterTimeout(&rec, &t);
  sim_counterSetInputHz(0, 1234567.0);
  sim_counterSetInputHz(1, 31250001.0);
  vlfreq a{}, b{};
  EXPECT_EQ(TAVO_ADFPGA_countFrequencyAdc(&rec, &a, &b), 0);
  // One period of fs in the whole count: 1 / t.
  EXPECT_NEAR(hz(a), 1234567.0, 1.0 / t);
  EXPECT_NEAR(hz(b), 31250001.0, 1.0 / t);
  EXPECT_TRUE(commandSent("freqad"));
  EXPECT_FALSE(sb.state().adcCounting);
}

TEST_F(AdfpgaCounter, AdcCountWithoutInputTimesOutAtZero) {
  const double t = 0.05;
  TAVO_ADFPGA_setCounterTimeout(&rec, &t);
  sim_counterSetInputHz(1, 5e6);  // B counts, A has nothing
  vlfreq a{123, 0}, b{};
  EXPECT_EQ(TAVO_ADFPGA_countFrequencyAdc(&rec, &a, &b), -365);
  EXPECT_EQ(hz(a), 0.0);
  // The channel that counted still reports from the last reply.
  EXPECT_NEAR(hz(b), 5e6, 2.0 / t);
  // Only B asked: done without A.
  EXPECT_EQ(TAVO_ADFPGA_countFrequencyAdc(&rec, nullptr, &b), 0);
}

// A loaded host hands the counters' text over late: the counts a read
// returns are older than the moment it returns. The tests below make every
// reply 2 ms late, so the read that carries the finished count of a 10.5 ms
// timeout ends after the deadline.
class AdfpgaLateCounter : public AdfpgaCounter {
 protected:
  static constexpr double kTimeout = 0.0105;
  void SetUp() override {
    AdfpgaCounter::SetUp();
    TAVO_ADFPGA_setCounterTimeout(&rec, &kTimeout);
    const SamplingProducer counts = sim_counterAdcProducer();
    sb.setProducer(SamplingData::AdcCounters, [counts](const SamplingState& s, const SamplingRequest& r) {
      std::vector<uint8_t> text = counts(s, r);
      platform_clock_advance(2000000);
      return text;
    });
  }
  // "freqag" reads sent after the deadline, counted from "freqae".
  int readsAfterDeadline() const {
    uint64_t enabled = 0;
    int late = 0;
    for (const SamplingCommandLog& c : sb.commands()) {
      if (c.text == "freqae") enabled = c.t_ns;
      if (c.text == "freqag" && double(c.t_ns - enabled) / 1e9 > kTimeout) ++late;
    }
    return late;
  }
};

TEST_F(AdfpgaLateCounter, CountArrivingAtTheDeadlineIsKept) {
  sim_counterSetInputHz(0, 2e6);
  sim_counterSetInputHz(1, 7654321.0);
  vlfreq a{}, b{};
  EXPECT_EQ(TAVO_ADFPGA_countFrequencyAdc(&rec, &a, &b), 0);
  EXPECT_NEAR(hz(a), 2e6, 1.0 / kTimeout);
  EXPECT_NEAR(hz(b), 7654321.0, 1.0 / kTimeout);
  EXPECT_EQ(readsAfterDeadline(), 1);
}

TEST_F(AdfpgaLateCounter, WithoutInputOnlyOneReadFollowsTheDeadline) {
  sim_counterSetInputHz(1, 5e6);  // A never counts
  vlfreq a{}, b{};
  EXPECT_EQ(TAVO_ADFPGA_countFrequencyAdc(&rec, &a, &b), -365);
  EXPECT_EQ(hz(a), 0.0);
  EXPECT_EQ(readsAfterDeadline(), 1);
  EXPECT_TRUE(commandSent("freqad"));
}

TEST_F(AdfpgaCounter, GatedCounterCountsTwiceTheSignalPeriods) {
  const double t = 0.02;
  TAVO_ADFPGA_setCounterTimeout(&rec, &t);
  sim_counterSetInputHz(0, 98765432.1);
  vlfreq f{};
  EXPECT_EQ(TAVO_ADFPGA_tryCountFrequency(&rec, &f), 0);
  EXPECT_NEAR(hz(f), 98765432.1, 2.0 / t);
  // The signal periods (half the input's in the gate) are the smaller count.
  EXPECT_NEAR(double(rec.counterMinimum), 98765432.1 * t / 2.0, 1.0);
  EXPECT_EQ(TAVO_ADFPGA_countFrequency(&rec, nullptr, nullptr), 0);
}

// The gated counter counts reciprocally: at the shortest gate a search uses,
// any input reads within a few parts in 1e6, never a whole period of the
// gate off (a count rounded to the gate is 80 ppm off at 1.2 MHz).
TEST_F(AdfpgaCounter, GatedCounterIsExactToOneClockPeriod) {
  const double t = 0.01;
  TAVO_ADFPGA_setCounterTimeout(&rec, &t);
  for (double in : {1234567.89, 35156250.7, 70312499.9, 98765432.1}) {
    sim_counterSetInputHz(0, in);
    vlfreq f{};
    ASSERT_EQ(TAVO_ADFPGA_tryCountFrequency(&rec, &f), 0) << in;
    EXPECT_NEAR(hz(f) / in - 1.0, 0.0, 2e-6) << in;
  }
}

TEST_F(AdfpgaCounter, GatedCounterWithoutDutTimesOut) {
  root.write("/sim/dut.conf", "present 0\n");
  sim_counterSetInputHz(0, 10e6);  // no signal reaches it without a DUT
  const double t = 0.01;
  TAVO_ADFPGA_setCounterTimeout(&rec, &t);
  vlfreq f{1, 0};
  const uint64_t t0 = vl_abstime_us();
  EXPECT_EQ(TAVO_ADFPGA_tryCountFrequency(&rec, &f), -365);
  EXPECT_EQ(hz(f), 0.0);
  EXPECT_EQ(rec.counterMinimum, 0u);
  EXPECT_GE(vl_abstime_us() - t0, uint64_t((t * 1.2 + 2.0) * 1e6));
}

// ---- continuous counter

class AdfpgaCounterV1 : public AdfpgaCounter {
 protected:
  void SetUp() override { bringUp(1); }
};

TEST_F(AdfpgaCounterV1, OlderBoardsHaveNoContinuousCounter) {
  uint8_t buf[64];
  EXPECT_EQ(TAVO_ADFPGA_cntrStartContinuousCounting(&rec), -241);
  EXPECT_EQ(TAVO_ADFPGA_cntrBlockDataHandler(&rec, 64, 0, buf), -241);
  EXPECT_FALSE(running());
}

TEST_F(AdfpgaCounter, ReaderWaitingOnAnEmptyRingReturnsAfterTheStop) {
  // The board never reports a block.
  sb.setProducer(SamplingData::CounterStatus, [](const SamplingState&, const SamplingRequest&) {
    return std::vector<uint8_t>(4, 0);
  });
  ASSERT_EQ(TAVO_ADFPGA_cntrStartContinuousCounting(&rec), 0);
  std::atomic<int> result{1};
  std::thread reader([&] {
    std::vector<TAVO_ADFPGA_CNTR_RECORD> got;
    result = read(got, 10);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), 1);  // still waiting
  EXPECT_EQ(TAVO_ADFPGA_cntrStopContinuousCounting(&rec), 0);
  reader.join();
  EXPECT_EQ(result.load(), -1);
  std::vector<TAVO_ADFPGA_CNTR_RECORD> got;
  EXPECT_EQ(read(got, 10), -1);  // and one that comes after the stop
}

}  // namespace
