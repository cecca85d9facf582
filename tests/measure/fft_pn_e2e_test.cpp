// The time-sample pipeline on the simulated instrument: its trace and spot
// value against the virtual DUT and the live trace, its carrier search and
// its input attenuation.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/dsp/fft_pn.h"
#include "measure/core/measure_data.h"
#include "sim/boards/beat_physics.h"
#include "sim/dut/dut.h"
#include "tests/measure/pn_e2e_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

constexpr const char* kAlg3C = "220-339316F12-0001";
constexpr const char* kAlg1C = "220-212212702-0001";

class SoftwareFft : public PnEndToEndTest {
 protected:
  void tune(double hz) {
    const vlfreq f = {int64_t(hz), 0};
    ASSERT_EQ(Device_setFrequencyFixed(device, &f), 0);
  }
  bool saturatedAt(int attenuation) {
    Device_setTotalStepAttenuation(device, attenuation);
    uint16_t* beat = nullptr;
    const int n = pn_measure_tavo8100_getBeat(device, 4096, 8, &beat);
    EXPECT_GT(n, 0);
    return pn_measure_tavo8100_isBeatSaturated(device, beat, n);
  }
};

// Live trace value at an offset: the nearest point of its axis.
double liveAt(const std::vector<float>& axis, const std::vector<float>& values, double f) {
  const auto it = std::lower_bound(axis.begin(), axis.end(), float(f));
  size_t i = size_t(it - axis.begin());
  if (i == axis.size() || (i > 0 && f / axis[i - 1] < axis[i] / f)) --i;
  return values[i];
}

TEST_F(SoftwareFft, TraceAndSpotAreTheProfileAndTheLiveTrace) {
  startInstrument(kAlg3C, "frequency 1e9\npower 0\npn 100:-80 1e5:-150\n");
  ASSERT_EQ(runPn(), 0);
  const Trace live = trace();
  ASSERT_GT(live.points, 0);
  const std::vector<float> liveAxis(live.axis, live.axis + live.points),
      liveValues(live.values, live.values + live.points);
  const std::vector<DutPoint> profile = sim_dut().settings().pn;

  configPN.offsetStart = 10;
  configPN.offsetStop = 1e6;
  configPN.pointsPerDecade = 40;
  configPN.correlations = 512;
  ASSERT_EQ(pn_measure_tavo8100_measurePhaseNoise(device), 0);
  ASSERT_EQ(meas8100_points, 5 * 40 + 1);
  EXPECT_FLOAT_EQ(meas8100_offsets[0], 10.0f);
  EXPECT_FLOAT_EQ(meas8100_offsets[meas8100_points - 1], 1e6f);
  const double from = 10 * configPN.loopBandwidth;
  ASSERT_GT(from, 10.0);
  int checked = 0;
  for (int i = 0; i < meas8100_points; ++i) {
    const double f = meas8100_offsets[i];
    if (f < from) continue;
    ++checked;
    EXPECT_NEAR(meas8100_data[i], dut_profileAt(profile, f), 1.0) << f << " Hz";
    EXPECT_NEAR(meas8100_data[i], liveAt(liveAxis, liveValues, f), 1.0) << f << " Hz";
  }
  EXPECT_GT(checked, 100);
  for (double f : {300.0, 1e3, 2.5e4}) EXPECT_NEAR(pn_measure_tavo8100_SDmeasureSpotPhaseNoise(device, f), dut_profileAt(profile, f), 1.0) << f;
  EXPECT_EQ(pn_measure_tavo8100_SDmeasureSpotPhaseNoise(device, 2e6), -300.0);
}

struct SearchCase {
  const char* name;
  const char* dut;
  double carrier;  // Hz; 0: none to find
};

class SoftwareFftSearch : public SoftwareFft, public testing::WithParamInterface<SearchCase> {};

TEST_P(SoftwareFftSearch, FindsTheCarrierNearAHint) {
  const SearchCase& c = GetParam();
  startInstrument(kAlg3C, c.dut);
  configPN.carrierFrequency = 123.0;
  const int rc = pn_measure_fsearch_frequencySearch(device);
  if (c.carrier == 0) {
    EXPECT_EQ(rc, -200);
    EXPECT_EQ(configPN.carrierFrequency, 123.0);
    return;
  }
  ASSERT_EQ(rc, 0);
  // Found to the search capture's bin (7.6 kHz at 31.25 MHz / 4096).
  EXPECT_NEAR(configPN.carrierFrequency, c.carrier, 8e3);
}

const SearchCase kSearches[] = {
    {"above_4GHz_hint", "frequency 4001234500\n", 4001234500.0},
    {"below_4GHz_hint", "frequency 3997000000\n", 3997000000.0},
    {"above_10MHz_hint", "frequency 12500000\n", 12500000.0},
    {"absent", "present 0\n", 0},
};
INSTANTIATE_TEST_SUITE_P(Carriers, SoftwareFftSearch, testing::ValuesIn(kSearches),
                         [](const testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

// A 100 kHz beat of a strong carrier on the board whose total step
// attenuation sits in the DUT path.
TEST_F(SoftwareFft, AttenuationIsTheLeastThatKeepsTheBeatInRange) {
  startInstrument(kAlg1C, "frequency 1e9\npower 18\n");
  Device_enableRf(device);
  Device_setLnaGain(device, 0);
  tune(1e9 - 100e3);
  ASSERT_TRUE(saturatedAt(0)) << "a strong carrier to begin with";
  const int found = pn_measure_tavo8100_adjustInputAttenuation(device);
  // 1C, no preamplifier, 0 dB IF gain: 6000 x 10^(18/20) = 47,620 counts
  // peak; within the range's top and bottom tenth from 26,214 on: 5.19 dB
  // too much, 10.4 half-dB steps.
  EXPECT_EQ(found, 11);
  EXPECT_FALSE(saturatedAt(found));
  EXPECT_TRUE(saturatedAt(found - 1));
}

// Kphi of an open-loop beat is its amplitude, by both estimates.
TEST_F(SoftwareFft, KphiIsTheOpenLoopBeatAmplitude) {
  startInstrument(kAlg3C, "frequency 1e9\npower -5\n");
  Device_enableRf(device);
  Device_setLnaGain(device, 0);
  tune(1e9 - 100e3);
  const double amplitude = sim_channelBeat(0).amplitude;
  ASSERT_GT(amplitude, 0.05);
  ASSERT_LT(amplitude, 0.7) << "inside the ADC's range";
  double pp = 0, rms = 0;
  EXPECT_EQ(pn_measure_tavo8100_kPhi(device, &pp, &rms), pp);
  EXPECT_NEAR(pp, amplitude, 0.01 * amplitude);
  EXPECT_NEAR(rms, amplitude, 0.01 * amplitude);
}

// Loops opened after a measurement lock again through the quadrature
// acquisition and the measuring loop.
TEST_F(SoftwareFft, LocksBothChannels) {
  startInstrument(kAlg3C, "frequency 1e9\npower 0\n");
  ASSERT_EQ(runPn(), 0);
  for (auto select : {Device_selectPhaseNoiseAlgBoardB, Device_selectPhaseNoiseAlgBoardA}) {
    select(device);
    Device_selectPnLoopMode(device, 1);
  }
  ASSERT_FALSE(sim_channelBeat(0).locked);
  meas_data.lockStatus = 0;
  EXPECT_EQ(pn_measure_tavo8100_lock(device), 1);
  EXPECT_EQ(meas_data.lockStatus, 1);
  EXPECT_TRUE(sim_channelBeat(0).locked);
  EXPECT_TRUE(sim_channelBeat(1).locked);
}

TEST_F(SoftwareFft, CarrierThatNeverLocksEndsUnlocked) {
  startInstrument(kAlg3C, "frequency 1e9\npower 0\nlock 0\n");
  Device_enableRf(device);
  tune(1e9);
  configPN.kphiA = configPN.kphiB = 20000;
  meas_data.lockStatus = 1;
  EXPECT_EQ(pn_measure_tavo8100_lock(device), 0);
  EXPECT_EQ(meas_data.lockStatus, 0);
}

// The simulated captures of the locked channels: the same DUT phase noise in
// both, each with its own residual.
struct ResidualCase {
  const char* name;
  const char* dut;
  double minCorrelation, maxCorrelation;
};

class LockedCaptures : public SoftwareFft, public testing::WithParamInterface<ResidualCase> {};

TEST_P(LockedCaptures, ShareThePhaseNoiseNotTheResidual) {
  startInstrument(kAlg3C, GetParam().dut);
  ASSERT_EQ(runPn(), 0);
  Device_setLnaGain(device, int(configPN.ifGain));
  uint16_t *a = nullptr, *b = nullptr;
  // 100 kHz .. 1 MHz: from about 60 Hz, where the phase noise is some
  // 1.2e-6 rad^2 in all, while a residual of -110 dBc/Hz gives 2e-5 rad^2.
  const int n = pn_measure_tavo8100_SDgetFIRSamples(device, 65536, 31, &a, &b);
  ASSERT_EQ(n, 65536);
  const double ma = pn_measure_getBeatMean(a, n), mb = pn_measure_getBeatMean(b, n);
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  const double correlation = ab / std::sqrt(aa * bb);
  EXPECT_GT(correlation, GetParam().minCorrelation);
  EXPECT_LT(correlation, GetParam().maxCorrelation);
}

const ResidualCase kResiduals[] = {
    {"low_residual", "frequency 1e9\npn 100:-80 1e5:-150\nresidual -170\n", 0.99, 1.0},
    {"high_residual", "frequency 1e9\npn 100:-80 1e5:-150\nresidual -110\n", -0.02, 0.15},
};
INSTANTIATE_TEST_SUITE_P(Residuals, LockedCaptures, testing::ValuesIn(kResiduals),
                         [](const testing::TestParamInfo<ResidualCase>& i) { return std::string(i.param.name); });

}  // namespace
