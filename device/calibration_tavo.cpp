/*
 * Holds the process-wide calibration state and fills a record with built-in defaults. That state
 * is the two version flags, the registered record pointer and the mutex that guards them. The
 * reset writes only the first slot of each table and sets the counts to 1, so readers that respect
 * the counts see one-point tables. The multi-gain data are left as they were. The DUT-supply
 * defaults depend on the configured supply type.
 */
#include "device/calibration_tavo.h"

#include "foundation/device_config.h"

int calibration_tavo_powerCalVersion = 0;
int calibration_tavo_gainCalVersion = 0;
CalibrationTAVO* registeredCalibration = nullptr;

// A function-local static is built on first call, so code running during static initialization can
// still lock it.
std::mutex& calibration_tavo_mutex() {
  static std::mutex m;
  return m;
}

void calibration_tavo_registerDeviceCalibration(CalibrationTAVO* cal) {
  std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
  registeredCalibration = cal;
}

namespace {

constexpr double kHundredMHz = 100e6;

using SupplySet = TAVO_DUT_SUPPLY_LINE[TAVO_DUT_SUPPLY_LINES];

// The 12 V, 1 A supply.
constexpr SupplySet kSupply12V1A = {
    {0.0f, 0.5f, 1600.0f, 16.0f, 18190.0f}, {0.0f, 0.0f, 0.0f, 0.5f, 16383.0f},
    {1.0f, 0.0f, 0.0f, 0.5f, 16383.0f},     {0.0f, 0.0f, 0.0f, 5.0f, 16383.0f},
    {0.0f, 0.0f, 200.1f, 1.0f, 32664.8f},   {1.0f, 0.0f, 200.1f, 1.0f, 32664.8f},
};
constexpr SupplySet kSupplyOther = {
    {0.0f, 0.26575f, 1000.0f, 5.0425f, 15000.0f}, {0.0f, 0.0f, 0.0f, 0.5f, 16383.0f},
    {1.0f, 0.0f, 0.0f, 0.5f, 16383.0f},           {0.0f, 0.0f, 0.0f, 5.0f, 16383.0f},
    {0.0f, 0.0f, 200.1f, 1.0f, 32664.8f},         {1.0f, 0.0f, 200.1f, 1.0f, 32664.8f},
};

}  // namespace

void CalibrationTAVO_resetRecord(CalibrationTAVO* cal) {
  cal->refPpm = 0.0;
  cal->powerCount = 1;
  cal->powerFrequency[0] = kHundredMHz;
  cal->powerSlope[0] = 1.0;
  cal->powerOffset[0] = 0.0;
  for (int t = 0; t < CALIBRATION_MULTI_POWER_TABLES; ++t) {
    cal->multiPowerCount[t] = 1;
    MultiPowerTable& m = cal->multiPower[t];
    m.frequency[0] = kHundredMHz;
    m.lowNoPreamp[0] = 2000.0;
    m.lowPreamp[0] = 2000.0;
    m.highNoPreamp[0] = 4000.0;
    m.highPreamp[0] = 4000.0;
  }
  cal->gainOldCount = 1;
  cal->gainOldFrequency[0] = kHundredMHz;
  for (auto& block : cal->gainOld) block[0][0] = 0.0;
  // The count drops to 1 even though gainMulti itself is left as it was.
  cal->gainMultiCount = 1;
  // Every channel gets the same lines from the set matching the configured supply.
  const SupplySet& set = device_config_isTavoDutSupply_12V_1A() ? kSupply12V1A : kSupplyOther;
  for (auto& channel : cal->supplyCoefficients)
    for (int line = 0; line < TAVO_DUT_SUPPLY_LINES; ++line) channel[line] = set[line];
}

// Returns the power version to 0; the gain version is left unchanged.
void CalibrationTAVO_reset(CalibrationTAVO* cal) {
  CalibrationTAVO_resetRecord(cal);
  calibration_tavo_powerCalVersion = 0;
}

void CalibrationTAVO_init(CalibrationTAVO* cal) { CalibrationTAVO_reset(cal); }

const TAVO_DUT_SUPPLY_LINE* calibration_tavo_getSupplyCalibration(CalibrationTAVO* cal) {
  return &cal->supplyCoefficients[0][0];
}
