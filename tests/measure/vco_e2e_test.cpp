// The VCO characterisation on the simulated instrument: a linear VCO under
// test, driven by the DUT tune and supply outputs, characterised with the
// sensitivity, pushing, current and power put in.
#include <cmath>
#include <vector>

#include "measure/settings/measure_mode.h"
#include "measure/modes/vco_measure.h"
#include "tests/measure/pn_e2e_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

class VcoRun : public PnEndToEndTest {
 protected:
  static std::vector<float> values(Device* d, int (*getter)(Device*, void**)) {
    void* data = nullptr;
    const int bytes = getter(d, &data);
    const float* f = static_cast<const float*>(data);
    return f ? std::vector<float>(f, f + bytes / 4) : std::vector<float>{};
  }
};

TEST_F(VcoRun, LinearVcoGivesItsSensitivityAtEveryPoint) {
  // f = 1 GHz + 1 MHz/V tune + 200 kHz/V supply, -5 dBm, 50 mA.
  // ALG 2C: its ADC counter reads the DUT through the counter path. The
  // counter's divider follows the engine's carrier (a hook).
  measure_install();
  startInstrument("220-335316C12-0001", "vco 1e9:1e6:2e5:-5:0.05\n");
  ASSERT_EQ(config_setMeasurementMode(device, MEASUREMENT_MODE_VCO), 0);
  ASSERT_EQ(Device_setSupplyOutputVoltage(device, 1, 5.0), 0);
  configVCO.voltageStart = 0;
  configVCO.voltageStop = 10;
  configVCO.voltagePoints = 5;
  configVCO.tuneDelay = 1000;
  configVCO.phaseNoiseEnabled = 0;
  configVCO.frequencyEnabled = configVCO.kVcoEnabled = configVCO.powerEnabled = 1;
  configVCO.iSupplyEnabled = configVCO.kPushEnabled = 1;
  ASSERT_EQ(vcoMeasureFull(device), 0);

  const std::vector<float> volts = values(device, vco_measure_getVoltage);
  const std::vector<float> freq = values(device, vco_measure_getVCOFrequency);
  const std::vector<float> kvco = values(device, vco_measure_getKVCO);
  const std::vector<float> push = values(device, vco_measure_getKPush);
  const std::vector<float> current = values(device, vco_measure_getISupply);
  const std::vector<float> power = values(device, vco_measure_getVCOPower);
  ASSERT_EQ(volts.size(), 5u);
  const double vs = Device_getSupplyOutputVoltage(device, 1);
  ASSERT_NEAR(vs, 5.0, 0.01);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(volts[size_t(i)], float(2.5 * i));
    // The tune DAC's step and the counter's gate: a few kHz.
    EXPECT_NEAR(freq[size_t(i)], 1e9 + 1e6 * 2.5 * i + 2e5 * vs, 5e3);
    EXPECT_NEAR(kvco[size_t(i)], 1e6, 1e4);
    EXPECT_NEAR(push[size_t(i)], 2e5, 1e4);
    EXPECT_NEAR(current[size_t(i)], 0.05, 0.002);
    EXPECT_NEAR(power[size_t(i)], -5.0, 1.0);
  }
}

}  // namespace
