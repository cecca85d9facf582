// The spectrum sweep's settings arithmetic, refusals and getters, with the
// device entries faked.
#include <cmath>

#include "foundation/device_fptrs.h"
#include "foundation/status_registers.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/modes/spec_measure.h"
#include "tests/measure/measure_fixture.h"

namespace {

DeviceStatusRegisters regs;
int captures;

class SpectrumSweep : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    startEngine();
    captures = 0;
    // The faked capture bumps the shared count and answers 0 through the comma operator; the
    // refusal test reads that count to prove no capture ran.
    entries.set(Device_capturePhaseNoiseFdSamples, +[](Device*) { return ++captures, 0; });
  }
};

// Each row gives the settings, the RBW the sweep asks for, the step it gets and that step's index:
// the widest step at or below the request, clamped to 3.95 MHz at index 0 and 6.12 Hz at index 11.
// With autoRbw the request comes from span and points: here 100 MHz over 1000 points asks 200 kHz
// and gets 61.2 kHz.
TEST_F(SpectrumSweep, RbwSelectsTheFirstStepTheRequestReaches) {
  const struct {
    int autoRbw;
    double rbw, start, stop;
    int points;
    double requested, want;
    int step;
  } cases[] = {
      {0, 30e3, 1e9, 2e9, 100, 30e3, 24.5e3, 4},
      {1, 30e3, 1e9, 1.1e9, 1000, 200e3, 61.2e3, 3},
      {0, 5.0, 1e9, 2e9, 100, 5.0, 6.12, 11},
      {0, 3.95e6, 1e9, 2e9, 100, 3.95e6, 3.95e6, 0},
      {0, 1e9, 1e9, 2e9, 100, 1e9, 3.95e6, 0},
      {0, 612.0, 1e9, 2e9, 100, 612.0, 612.0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rbw);
    configSPEC.autoRbw = c.autoRbw;
    configSPEC.rbw = c.rbw;
    configSPEC.freqStart = c.start;
    configSPEC.freqStop = c.stop;
    configSPEC.points = c.points;
    EXPECT_DOUBLE_EQ(spec_measure_getRequestedRBW(), c.requested);
    EXPECT_EQ(spec_measure_getRBW(), c.want);
    EXPECT_EQ(spec_measure_getENBWVectIndex(c.requested), c.step);
  }
  // Index 4 is the 24.5 kHz step of the first row.
  EXPECT_EQ(stageVect[4], 1);
  EXPECT_EQ(nfftVect[4], 1024);
  EXPECT_EQ(spec_measure_getMaxRBW(), 3.95e6);
  EXPECT_EQ(spec_measure_getMinRBW(), 6.12);
}

TEST_F(SpectrumSweep, RefusesWithoutStatusRegistersAndOnAnEmptySpan) {
  configSPEC.freqStart = 1e9;
  configSPEC.freqStop = 2e9;
  // No status-register entry is faked yet, so even this valid span ends with -113.
  EXPECT_EQ(specMeasureFull(nullptr), -113);

  deviceStatusRegistersInit(&regs);
  entries.set(Device_getStatusRegisters, +[](Device*) { return &regs; });
  // Both power warnings are raised first, so the final check shows that the refused sweeps cleared
  // them.
  statusregister_setCondition(&regs.questionablePower, QUES_POWER_TOO_HIGH | QUES_POWER_TOO_LOW);
  // A stop equal to or below the start is refused with -221.
  for (double stop : {1e9, 0.5e9}) {
    configSPEC.freqStop = stop;
    EXPECT_EQ(specMeasureFull(nullptr), -221) << stop;
  }
  EXPECT_EQ(captures, 0);
  // A new sweep starts with the power warnings of the last one cleared.
  EXPECT_EQ(statusregister_getCondition(&regs.questionablePower) & (QUES_POWER_TOO_HIGH | QUES_POWER_TOO_LOW), 0u);
}

TEST_F(SpectrumSweep, SpectrumGetterAnswersItsThreeBuffersOnly) {
  configSPEC.points = 250;
  const struct {
    int index;
    void* buffer;
    int bytes;
  } cases[] = {{0, meas_data.specResult, 1000}, {1, meas_data.specRawA, 32768}, {2, meas_data.specRawB, 32768}};
  for (const auto& c : cases) {
    void* got = nullptr;
    EXPECT_EQ(spec_measure_getSpectrum(nullptr, c.index, &got), c.bytes) << c.index;
    EXPECT_EQ(got, c.buffer) << c.index;
  }
  // An index outside 0 to 2 answers 0 bytes and leaves the caller's pointer as it was.
  for (int index : {3, -1}) {
    int sentinel;
    void* got = &sentinel;
    EXPECT_EQ(spec_measure_getSpectrum(nullptr, index, &got), 0);
    EXPECT_EQ(got, &sentinel);
  }
  void* axis = nullptr;
  EXPECT_EQ(spec_measure_getFrequencies(nullptr, &axis), 1000);
  EXPECT_EQ(axis, meas_data.specFrequencies);
  // The table entries lead to these getters.
  EXPECT_EQ(Automeasure_getSPECSpectrum, &spec_measure_getSpectrum);
  EXPECT_EQ(Automeasure_getSPECFrequency, &spec_measure_getFrequencies);
}

}  // namespace
