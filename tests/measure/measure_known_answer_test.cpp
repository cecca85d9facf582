// The known answer: the noise trace of a measurement on the simulated
// instrument is the virtual DUT's profile. The state the lock sequence
// leaves (Kphi, IF gain, loop components and design) is set up directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "boards/rf/TAVO20G_ALG.h"
#include "foundation/device_fptrs.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/thread/measure_thread.h"
#include "measure/core/measure_planner.h"
#include "sim/dut/dut.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sampling/sampling_pn.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

// Shared by the beat source and by lockedState's loop gain, so the model and the loop design
// assume the same sensitivity.
constexpr double kSensitivity = 1000;  // Hz/V of the references

struct Case {
  const char* name;
  const char* sn;
  double beatA, beatB;  // counts at 0 dB IF gain: they follow the DUT power
  uint32_t ifGainDb;
  int prescaler;
  double capacitor4;  // farads of the board's capacitor 4
  double carrier;     // Hz; the ALG boards tuned to it
};

// The second case is 19831 / 10 counts, 20 dB below the first in amplitude.
const Case kCases[] = {
    {"ALG3C", "220-339316F12-0001", 19831, 17841, 50, 1, 9.4e-6, 1e9},
    {"ALG3C_power_minus_20dB", "220-339316F12-0001", 1983.1, 1784.1, 50, 1, 9.4e-6, 1e9},
    // 30 GHz takes the divider path with a ratio of 4.
    {"ALG3C_prescaler_4", "220-339316F12-0001", 19831, 17841, 50, 4, 9.4e-6, 30e9},
    {"ALG2D", "220-336116B10-0001", 19831, 17841, 44, 1, 3.3e-6, 1e9},
};

// Globals because the beat source installed in SetUp is a captureless lambda; lockedState fills
// them before each measurement.
double beatA = 0, beatB = 0;

class KnownAnswerTest : public DeviceTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Written before the device starts, with the carrier as a whole number of Hz.
    root.write("/sim/dut.conf", "frequency " + std::to_string(int64_t(GetParam().carrier)) + "\n");
    device = start(GetParam().sn);
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    measureEngine_init(device);
    // The sampling-board entries, where the device layer has not registered them yet.
    forward(Device_getFdStagesMax, +[](Device*) { return TAVO_ADFPGA_getFdStagesMax(&tavo_adfpga_instance); });
    forward(Device_setFdStages, +[](Device*, int n) { return TAVO_ADFPGA_setFdStages(&tavo_adfpga_instance, n); });
    forward(Device_setFdCorrelations,
            +[](Device*, int s, int c) { return TAVO_ADFPGA_setFdCorrelations(&tavo_adfpga_instance, s, c); });
    forward(Device_setFdSamplesCount,
            +[](Device*, int s, int n) { return TAVO_ADFPGA_setFdSamplesCount(&tavo_adfpga_instance, s, n); });
    forward(Device_getFdSamplesCount,
            +[](Device*, int s) { return TAVO_ADFPGA_getFdSamplesCount(&tavo_adfpga_instance, s); });
    forward(Device_getFdSamplingFreq,
            +[](Device*, int s) { return TAVO_ADFPGA_getFdSamplingFreq(&tavo_adfpga_instance, s); });
    forward(Device_setFdChannelCrosscorrelation,
            +[](Device*) { return TAVO_ADFPGA_setFdChannelCrosscorrelation(&tavo_adfpga_instance); });
    forward(Device_capturePhaseNoiseFdSamples,
            +[](Device*) { return TAVO_ADFPGA_captureFdSamples(&tavo_adfpga_instance); });
    forward(Device_getPhaseNoiseFdBuffer, +[](Device*, int s, void** b, int* r) {
      return TAVO_ADFPGA_getFdBuffer(&tavo_adfpga_instance, s, b, r);
    });
    // The source reads beatA and beatB on every call, so values set later by lockedState reach the
    // captures; the previous source is kept for TearDown.
    oldBeat = sim_pnSetBeatSource([] {
      SimBeat b;
      b.amplitude[0] = beatA;
      b.amplitude[1] = beatB;
      b.sensitivity[0] = b.sensitivity[1] = kSensitivity;
      return b;
    });
  }
  void TearDown() override {
    // Undone in reverse order of SetUp, the base teardown last.
    sim_pnSetBeatSource(oldBeat);
    entries.restoreAll();
    DeviceTest::TearDown();
  }
  template <class F>
  void forward(F& entry, F value) {
    // An entry the device layer has registered keeps its own function.
    if (!DEVICE_REGISTERED(entry)) entries.set(entry, value);
  }

  // What lock and gain adjustment leave: Kphi, the IF gain on both boards,
  // both loops programmed with the design of a 1000 Hz/V reference.
  void lockedState(const Case& k, double r1, double r2) {
    PnMeasurementConfig& c = *configPNPtr;
    beatA = k.beatA;
    beatB = k.beatB;
    // Kphi is the beat amplitude in counts, the same value the beat source reports.
    c.kphiA = k.beatA;
    c.kphiB = k.beatB;
    const uint32_t ifGainDb = k.ifGainDb;
    const int capacitor = 4;
    const double farads = k.capacitor4;
    // Both boards get the same mode, frequency, IF gain, R1, R2 and capacitor array index 4 before
    // one ioupdate applies them.
    for (TAVO20G_ALG* alg : {&device->algA, &device->algB}) {
      TAVO20G_ALG_setOperationMode(alg, 0);
      TAVO20G_ALG_setFrequency(alg, vlfreq{int64_t(k.carrier), 0});
      TAVO20G_ALG_setIFGain(alg, ifGainDb);
      TAVO20G_ALG_setLoopFilterR1(alg, uint32_t(r1));
      TAVO20G_ALG_setLoopFilterR2(alg, uint32_t(r2));
      TAVO20G_ALG_setLoopFilterCapArray(alg, uint32_t(capacitor));
    }
    Device_ioupdate();
    // Read back from board A, so the test's assertion sees the gain the board actually holds.
    c.ifGain = TAVO20G_ALG_getIFGain(&device->algA);
    // For ALG3C, 19831 counts are 0.48416 V; times 1000 Hz/V and 2π that is about 3042, so with R1
    // = 40000 and 9.4 µF wn = sqrt(3042 / 0.376) ≈ 89.9 rad/s, about 14.3 Hz. The -20 dB case
    // truncates 1983.1 to 1983 first.
    const double gain = std::trunc(k.beatA) * 1.6 / 65536 * kSensitivity * 2 * M_PI;
    meas_data.loopA.wn = std::sqrt(gain / (r1 * farads));
    // With R2 = 2618 and 9.4 µF, zeta = 0.5 × 89.9 × 0.0246 ≈ 1.11.
    meas_data.loopA.zeta = 0.5 * meas_data.loopA.wn * r2 * farads;
    config_staging(device);
  }

  Device* device = nullptr;
  EntryOverrides entries;
  SimBeatSource oldBeat;
};

TEST_P(KnownAnswerTest, NoiseTraceIsTheDutProfile) {
  const Case& k = GetParam();
  forward(Device_getPrescaler, +[](Device* d) { return uint32_t(TAVO20G_ALG_getPrescaler(&d->algA)); });
  lockedState(k, 40000, 2618);
  ASSERT_EQ(configPNPtr->ifGain, double(k.ifGainDb)) << "a gain the board has";
  // The prescaler is expected at 1 for the 1 GHz cases and 4 for the 30 GHz one.
  ASSERT_EQ(Device_getPrescaler(device), uint32_t(k.prescaler));
  measurePhaseNoise(device);
  void* axisData = nullptr;
  void* traceData = nullptr;
  const int bytes = pn_measure_getSpectrumFreq(device, &axisData);
  ASSERT_EQ(pn_measure_getSpectrumData(device, &traceData), bytes);
  // Each point is a 4-byte float, so bytes / 4 points are read from both arrays.
  ASSERT_GT(bytes, 400);
  const float* axis = static_cast<const float*>(axisData);
  const float* trace = static_cast<const float*>(traceData);
  const std::vector<DutPoint> profile = sim_dut().settings().pn;
  const double loopHz = meas_data.loopA.wn / (2 * M_PI);
  int checked = 0;
  for (int i = 0; i < bytes / 4; ++i) {
    // Points at or below twice the loop's natural frequency are skipped; above it the trace must
    // match the profile within 0.5 dB at more than 400 points.
    if (axis[i] <= 2 * loopHz) continue;
    ++checked;
    ASSERT_NEAR(trace[i], dut_profileAt(profile, axis[i]), 0.5) << axis[i] << " Hz";
  }
  EXPECT_GT(checked, 400);
}

// A -80 dBc line at a grid point near 10 kHz: listed at its offset and level,
// and the noise trace there back at the DUT's noise.
class KnownSpurTest : public KnownAnswerTest {};

TEST_P(KnownSpurTest, SpurIsReportedAndTakenOutOfTheTrace) {
  lockedState(GetParam(), 40000, 2618);
  measurePhaseNoise(device);
  int at = 0;
  for (int i = 0; i < meas_data.points; ++i)
    if (std::fabs(meas_data.offsets[i] - 1e4f) < std::fabs(meas_data.offsets[at] - 1e4f)) at = i;
  const float f0 = meas_data.offsets[at];
  char text[64];
  // Nine significant digits bring the float offset back exactly, which the exact check on the spur
  // frequency needs.
  std::snprintf(text, sizeof text, "spurs %.9g:-80\n", double(f0));
  root.write("/sim/dut.conf", text);
  ASSERT_EQ(sim_dut().spurs().size(), 1u);
  configPNPtr->spurOmission = 1;
  measurePhaseNoise(device);
  void* freq = nullptr;
  void* level = nullptr;
  // 4 bytes is one float: exactly one spur is listed, for frequency and for level.
  ASSERT_EQ(pn_measure_getSpurFreq(device, &freq), 4);
  ASSERT_EQ(pn_measure_getSpurData(device, &level), 4);
  EXPECT_EQ(static_cast<float*>(freq)[0], f0);
  EXPECT_NEAR(static_cast<float*>(level)[0], -80.0, 1.0);
  const double noise = dut_profileAt(sim_dut().settings().pn, f0);
  // With spur omission on, the result trace at the line is back at the DUT noise within 1 dB.
  EXPECT_NEAR(meas_data.resultTrace[at], noise, 1.0);
  EXPECT_GT(meas_data.rawTrace[at], noise + 10) << "the power trace keeps the line";
}

// The spur test runs on the first case only.
INSTANTIATE_TEST_SUITE_P(Default, KnownSpurTest, testing::Values(kCases[0]),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Builds, KnownAnswerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
