// The spectrum sweep on the simulated instrument: the virtual DUT's carrier
// and spurs through board B's mixer, read back at their frequency and level.
#include <algorithm>
#include <cmath>
#include <string>

#include "measure/settings/measure_mode.h"
#include "measure/modes/spec_measure.h"
#include "tests/measure/pn_e2e_fixture.h"

namespace {

// IS 2E (the offset reaches the synthesizer) and a version-3 sampling board.
constexpr const char* kBuild = "220-335316C12-0001";

class SpectrumRun : public PnEndToEndTest {
 protected:
  void sweep(double start, double stop, int points, int iterations) {
    ASSERT_EQ(config_setMeasurementMode(device, MEASUREMENT_MODE_SPEC), 0);
    configSPEC.freqStart = start;
    configSPEC.freqStop = stop;
    configSPEC.points = points;
    configSPEC.iterations = iterations;
  }
  float at(int i) const { return meas_data.specResult[i]; }
};

TEST_F(SpectrumRun, CarrierAndSpursReadAtTheirFrequencyAndLevel) {
  // A residual too small for a float: bins without a tone read 0.
  startInstrument(kBuild, "frequency 1e9\npower -10\nspurs 2e6:-30\nresidual -500\n");
  sweep(990e6, 1010e6, 200, 2);
  configSPEC.autoRbw = 1;  // 200 kHz requested: 61.2 kHz
  ASSERT_EQ(specMeasureFull(device), 0);
  EXPECT_EQ(spec_measure_getIteration(device), 2);

  void* axis = nullptr;
  ASSERT_EQ(spec_measure_getFrequencies(device, &axis), 800);
  const float* f = static_cast<const float*>(axis);
  EXPECT_EQ(f[0], 0.0f);  // offsets from the start
  EXPECT_FLOAT_EQ(f[100], 10e6f);

  // 1 GHz at point 100, the spurs 2 MHz = 20 points either side.
  EXPECT_NEAR(at(100), -10.0, 0.3);
  EXPECT_NEAR(at(80), -40.0, 0.3);
  EXPECT_NEAR(at(120), -40.0, 0.3);
  // A tone fills a bin either side; the bin that crosses a point's upper
  // edge closes that point, so the point below may show the tone too.
  for (int i = 0; i < 200; ++i) {
    const int fromTone = std::min({std::abs(i - 80), std::abs(i - 100), std::abs(i - 120)});
    if (fromTone == 0) continue;
    if (fromTone == 1)
      EXPECT_LE(at(i), at(i < 90 ? 80 : i < 110 ? 100 : 120) + 0.01) << i;
    else
      EXPECT_EQ(at(i), SPEC_FLOOR_DB) << i;
  }
}

// A sweep whose last bins end below the upper edges of its last points
// (points much finer than the bins): the pass still completes.
TEST_F(SpectrumRun, PassEndsWhenTheBinsStopShortOfTheLastPoints) {
  startInstrument(kBuild, "frequency 1.02e9\npower 0\n");
  const double df = 250e6 / 128;  // the widest step's bins
  sweep(1e9, 1e9 + 40 * df - 0.6 * df, 1000, 2);
  configSPEC.autoRbw = 0;
  configSPEC.rbw = 5e6;
  ASSERT_EQ(specMeasureFull(device), 0);
  EXPECT_EQ(spec_measure_getIteration(device), 2);
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(std::isnan(at(i))) << i;
  // The carrier at 20 MHz from the start: the points of its bins.
  const int centre = int(20e6 / (configSPEC.freqStop - configSPEC.freqStart) * 1000);
  EXPECT_NEAR(at(centre), 0.0, 0.3);
}

// Through the measurement thread: the mode's procedure runs, a client
// waits for a pass and then for the end.
TEST_F(SpectrumRun, ModeRunsInTheThreadAndAnswersItsWaits) {
  startInstrument(kBuild, "frequency 1e9\npower -10\n");
  sweep(990e6, 1010e6, 200, 3);
  configSPEC.autoRbw = 1;
  ASSERT_EQ(Device_initImmediate(device), 0);
  EXPECT_EQ(spec_measure_waitForMeasurement(device, 0), 0);
  const int passes = spec_measure_getIteration(device);
  EXPECT_GE(passes, 0);
  EXPECT_LE(passes, 3);
  EXPECT_EQ(spec_measure_waitForMeasurement(device, 1), 0);
  EXPECT_EQ(spec_measure_getIteration(device), 3);
  EXPECT_NEAR(at(100), -10.0, 0.3);
}

}  // namespace
