// AM- and FM-noise runs end to end on the simulated instrument: the traces
// read through the getters compared with the virtual DUT's profiles.
#include <cmath>
#include <string>

#include "foundation/status_registers.h"
#include "measure/an_measure.h"
#include "measure/fn_measure.h"
#include "sim/dut/dut.h"
#include "tests/measure/pn_e2e_fixture.h"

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
};

TEST_F(NoiseRun, FlatAmProfile) {
  startInstrument(kAlg3C, "frequency 1e9\npower 0\nam 1e3:-150\nresidual -200\n");
  ASSERT_EQ(run(MEASUREMENT_MODE_AN), 0);
  const Trace t = read(Automeasure_getAnSpectrumFreq, Automeasure_getAnSpectrumData);
  ASSERT_GT(t.points, 100);
  for (int i = 0; i < t.points; ++i) ASSERT_NEAR(t.values[i], -150.0, 0.2) << t.axis[i] << " Hz";
}

}  // namespace
