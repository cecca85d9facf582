// Test sources of the simulated sampling board's analog inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/sampling/sampling_td.h"

namespace {

// Takes 20000 samples at a 125e6 rate with dc removed and checks their mean and RMS to within
// 0.0005, then checks that sample 1234 repeats across calls and across fresh seed-7 sources, and
// changes with seed 8.
TEST(SamplingTestSignal, SeededNoiseRepeatsPerSampleAndHasItsRms) {
  SamplingSignal s;
  s.dc = 0.1;
  s.noise = 0.01;
  s.seed = 7;
  const SamplingAnalogInput in = sampling_testSignal(s);
  constexpr int kN = 20000;
  double sum = 0, sq = 0;
  for (int n = 0; n < kN; ++n) {
    const double v = in(uint64_t(n), 125e6) - s.dc;
    sum += v;
    sq += v * v;
  }
  EXPECT_NEAR(sum / kN, 0.0, 0.0005);
  EXPECT_NEAR(std::sqrt(sq / kN), s.noise, 0.0005);
  // The same sample whenever it is asked for, another seed another sequence.
  const double v1234 = in(1234, 125e6);
  EXPECT_EQ(in(1234, 125e6), v1234);
  EXPECT_EQ(sampling_testSignal(s)(1234, 125e6), v1234);
  s.seed = 8;
  EXPECT_NE(sampling_testSignal(s)(1234, 125e6), v1234);
}

// One step is 1.6/65536 V, so 0.4 V lies 16384 steps above the midscale 0x8000 and gives 0xC000;
// -5 V clips to the lowest code and 0.8 V to the highest.
TEST(SamplingTestSignal, AdcCodesClipAtFullScale) {
  const struct {
    double volts;
    uint16_t offsetBinary, twos;
  } cases[] = {{0.0, 0x8000, 0x0000},    {0.4, 0xC000, 0x4000},  {-0.8, 0x0000, 0x8000},
               {-5.0, 0x0000, 0x8000},   {0.8, 0xFFFF, 0x7FFF},  {1.6 / 65536, 0x8001, 0x0001}};
  for (auto c : cases) {
    EXPECT_EQ(sampling_adcCode(c.volts, false), c.offsetBinary) << c.volts;
    EXPECT_EQ(sampling_adcCode(c.volts, true), c.twos) << c.volts;
  }
}

}  // namespace
