// A phase-noise run end to end on the simulated instrument: the device
// started on a build, the measurement engine on it, the virtual DUT from
// the data root, and runs through the measurement thread on the virtual
// clock.
#pragma once

#include <string>

#include "foundation/device_fptrs.h"
#include "measure/core/measure_config.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/core/measure_data.h"
#include "measure/thread/measure_thread.h"
#include "sim/sampling/sampling_board.h"
#include "tests/device/device_fixture.h"

class PnEndToEndTest : public DeviceTest {
 protected:
  // The build of `sn` with `dutConf` as the virtual DUT's file.
  Device* startInstrument(const std::string& sn, const std::string& dutConf) {
    root.write("/sim/dut.conf", dutConf);
    device = start(sn);
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    // Each stage's spectrum takes its time on the board.
    for (int s = 0; s < 9; ++s) sim_samplingBoard().setStageLatencyMs(s, 100.0);
    measureEngine_init(device);
    return device;
  }
  void TearDown() override {
    measureEngine_stopMeasurement(device);
    measureEngine_WaitUntilMeasurementEnded(device);
    DeviceTest::TearDown();
  }
  // One run in PN mode through the thread, as "INIT" starts it; its code.
  int runPn() {
    measurement_mode = MEASUREMENT_MODE_PN;
    configPNPtr = &configPN;
    if (Device_initImmediate(device) != 0) return 1;
    return pn_measure_waitForMeasurement(device, 1, 0);
  }

  // The noise trace of the last run: offsets (Hz) and dBc/Hz.
  struct Trace {
    const float* axis = nullptr;
    const float* values = nullptr;
    int points = 0;
  };
  Trace trace() {
    Trace t;
    void* axis = nullptr;
    void* values = nullptr;
    const int bytes = pn_measure_getSpectrumFreq(device, &axis);
    if (bytes <= 0 || pn_measure_getSpectrumData(device, &values) != bytes) return t;
    t.axis = static_cast<const float*>(axis);
    t.values = static_cast<const float*>(values);
    t.points = bytes / int(sizeof(float));
    return t;
  }

  Device* device = nullptr;
};
