// AM- and FM-noise runs end to end on the simulated instrument: the traces
// read through the table entries compared with the virtual DUT's profiles.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "foundation/status_registers.h"
#include "measure/modes/an_measure.h"
#include "measure/modes/fn_measure.h"
#include "measure/modes/pn_measure.h"
#include "sim/dut/dut.h"
#include "sim/sampling/sampling_amfm.h"
#include "tests/measure/pn_e2e_fixture.h"
#include "tests/support/entry_overrides.h"

namespace {

constexpr const char* kAlg3C = "220-339316F12-0001";

class NoiseRun : public PnEndToEndTest {
 protected:
  int run(int mode) {
    measurement_mode = mode;
    configPNPtr = mode == MEASUREMENT_MODE_AN ? &configAN.configPN : &configFN.configPN;
    if (Device_initImmediate(device) != 0) return 1;
    return pn_measure_waitForMeasurement(device, 1, 0);
  }
  // The trace through the mode's table entries.
  Trace read(int (*freq)(Device*, void**), int (*data)(Device*, void**)) {
    Trace t;
    void* axis = nullptr;
    void* values = nullptr;
    const int bytes = freq(device, &axis);
    if (bytes <= 0 || data(device, &values) != bytes) return t;
    t.axis = static_cast<const float*>(axis);
    t.values = static_cast<const float*>(values);
    t.points = bytes / int(sizeof(float));
    return t;
  }
  Trace am() { return read(Automeasure_getAnSpectrumFreq, Automeasure_getAnSpectrumData); }
  Trace fm() { return read(Automeasure_getFnSpectrumFreq, Automeasure_getFnSpectrumData); }
  unsigned powerBits() {
    return statusregister_getCondition(&Device_getStatusRegisters(device)->questionablePower);
  }
  // The largest distance (dB) between a trace and a profile at offsets >= from.
  static double worstDeviation(const Trace& t, const std::vector<DutPoint>& profile, double from = 0) {
    double worst = 0;
    for (int i = 0; i < t.points; ++i)
      if (t.axis[i] >= from) worst = std::max(worst, std::fabs(t.values[i] - dut_profileAt(profile, t.axis[i])));
    return worst;
  }
};

TEST_F(NoiseRun, AmTraceEqualsTheDutProfile) {
  // The residual far down, so the trace is the profile alone.
  startInstrument(kAlg3C, "frequency 1e9\npower 0\nresidual -220\n");
  // Nearest-bin sampling of a sloped profile: the first bins of the lowest
  // stage (2.4 Hz apart) read it up to half a bin away, 0.5 dB at 10 Hz.
  const struct {
    const char* dut;
    double below100Hz;
    int dither;
  } cases[] = {
      {"frequency 1e9\npower 0\nam 1e3:-150\nresidual -220\n", 0.2, AN_IF_DITHER_OFF},
      // Two captures per step at the IF offsets of a drawn table row.
      {"frequency 1e9\npower 0\nam 1e3:-150\nresidual -220 \n", 0.2, AN_IF_DITHER_RANDOM},
      // Falling 10 dB per decade over the whole axis.
      {"frequency 1e9\npower 0\nam 1:-110 1e8:-190\nresidual -220\n", 0.6, AN_IF_DITHER_OFF},
      // A weak carrier: the attenuators run out and the IF gain goes up;
      // the carrier level of the pass with the new gain scales the trace.
      {"frequency 1e9\npower -25\nam 1e3:-150\nresidual -220\n", 0.2, AN_IF_DITHER_OFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dut);
    root.write("/sim/dut.conf", c.dut);
    configAN.ifDitherMode = c.dither;
    ASSERT_EQ(run(MEASUREMENT_MODE_AN), 0);
    const Trace t = am();
    ASSERT_GT(t.points, 400);
    EXPECT_EQ(t.axis[0], 10.0f);
    const std::vector<DutPoint> profile = sim_dut().settings().am;
    EXPECT_LT(worstDeviation(t, profile, 100.0), 0.2);
    EXPECT_LT(worstDeviation(t, profile), c.below100Hz);
  }
  // The weak carrier's amplitude at 0 dB of IF gain needed the gain step.
  EXPECT_LT(sim_amIfAmplitude(0), 0.1775);
  EXPECT_EQ(Device_getAttenuationIndex(device, 1), 1);
}

// The overload bit follows the power at every run; ALG 3C takes up to 21 dBm.
TEST_F(NoiseRun, OverloadBitFollowsTheDutPower) {
  startInstrument(kAlg3C, "frequency 1e9\npower 0\n");
  const struct {
    const char* dut;
    unsigned overload;
  } cases[] = {{"frequency 1e9\npower 0\n", 0},
               {"frequency 1e9\npower 22\n", QUESTIONABLE_POWER_OVERLOAD},
               {"frequency 1e9\npower 20\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dut);
    root.write("/sim/dut.conf", c.dut);
    ASSERT_EQ(run(MEASUREMENT_MODE_AN), 0);
    EXPECT_EQ(powerBits() & QUESTIONABLE_POWER_OVERLOAD, c.overload) << configAN.configPN.carrierPower;
  }
}

TEST_F(NoiseRun, FmTraceEqualsThePhaseNoiseProfileAbove100Hz) {
  startInstrument(kAlg3C, "frequency 1e9\npower 0\npn 10:-60 1e6:-160\nresidual -220\n");
  ASSERT_EQ(run(MEASUREMENT_MODE_FN), 0);
  const Trace t = fm();
  ASSERT_GT(t.points, 400);
  EXPECT_LT(worstDeviation(t, sim_dut().settings().pn, 100.0), 0.5);
}

// A failed autoscaling, capture or buffer read is a failed run: its code,
// and the traces of the last good run stay.
TEST_F(NoiseRun, FailedAcquisitionStepsEndTheRunWithAnErrorCode) {
  startInstrument(kAlg3C, "frequency 1e9\npower 0\nresidual -220\n");
  ASSERT_EQ(run(MEASUREMENT_MODE_AN), 0);
  const Trace good = am();
  const std::vector<float> kept(good.values, good.values + good.points);
  static int (*realBuffer)(Device*, int, void**, int*) = Device_getPhaseNoiseFdBuffer;
  realBuffer = Device_getPhaseNoiseFdBuffer;
  const struct {
    const char* name;
    int mode;
    std::function<void(EntryOverrides&)> fault;
  } cases[] = {
      {"AM autoscaling", MEASUREMENT_MODE_AN,
       [](EntryOverrides& e) {
         e.set(Device_AMNoiseAutoscaling, +[](Device*, float*, float*, float*, float*, float*, float*, int, float,
                                              float, float) { return -222; });
       }},
      {"AM capture", MEASUREMENT_MODE_AN,
       [](EntryOverrides& e) { e.set(Device_captureFdSamplesAMNoise, +[](Device*, float) { return -230; }); }},
      {"FM autoscaling", MEASUREMENT_MODE_FN,
       [](EntryOverrides& e) { e.set(Device_FMNoiseAutoscaling, +[](Device*, double*, double*) { return -222; }); }},
      {"FM capture", MEASUREMENT_MODE_FN,
       [](EntryOverrides& e) { e.set(Device_captureFdSamplesFMNoise, +[](Device*) { return -230; }); }},
      {"FM buffer", MEASUREMENT_MODE_FN,
       [](EntryOverrides& e) {
         e.set(Device_getPhaseNoiseFdBuffer, +[](Device* d, int stage, void** buffer, int* error) {
           const int bytes = realBuffer(d, stage, buffer, error);
           if (error) *error = -200;
           return bytes;
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryOverrides faults;
    c.fault(faults);
    EXPECT_EQ(run(c.mode), ERR_MEASUREMENT_FAILED);
    faults.restoreAll();
    EXPECT_EQ(meas_data.prelimAverages, 0);
    void* values = nullptr;
    ASSERT_GT(Automeasure_getAnSpectrumData(device, &values), 0);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), static_cast<const float*>(values)));
  }
}

// Runs that cannot start: no carrier, auto frequency with pulse.
TEST_F(NoiseRun, RunsThatCannotStartSayWhy) {
  startInstrument(kAlg3C, "present 0\n");
  configAN.configPN.autoFrequency = 1;
  EXPECT_EQ(run(MEASUREMENT_MODE_AN), ERR_NO_SIGNAL);
  EXPECT_EQ(configAN.configPN.frequencyPending, 1);
  EXPECT_EQ(run(MEASUREMENT_MODE_FN), ERR_NO_SIGNAL);
  configAN.pulse = 1;
  EXPECT_EQ(run(MEASUREMENT_MODE_AN), -200);
}

}  // namespace
