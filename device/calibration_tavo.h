// The factory calibration record. It is the first member of the device
// record, so the device address is also the calibration record's address.
#pragma once

#include <cstdint>
#include <mutex>

#include "boards/rf/TAVO_DUT_SUPPLY.h"

inline constexpr int CALIBRATION_POWER_POINTS = 2048;
inline constexpr int CALIBRATION_GAIN_POINTS = 512;
inline constexpr int CALIBRATION_GAIN_STAGES = 6;
inline constexpr int CALIBRATION_GAIN_OLD_BLOCKS = 3;   // IF path 1 (and any other), 3, 2
inline constexpr int CALIBRATION_GAIN_MULTI_TABLES = 3;  // "1GNO", "3G", "1GPRE"
inline constexpr int CALIBRATION_GAIN_MULTI_FILTERS = 4;  // "05M", "20M", "50M", "100M"
inline constexpr int CALIBRATION_MULTI_POWER_TABLES = 4;  // D1 to D4

// One detector table: ADC readings at two levels 10 dB apart, without and
// with the DUT preamplifier.
struct MultiPowerTable {
  double frequency[CALIBRATION_POWER_POINTS];
  double lowNoPreamp[CALIBRATION_POWER_POINTS];
  double highNoPreamp[CALIBRATION_POWER_POINTS];
  double lowPreamp[CALIBRATION_POWER_POINTS];
  double highPreamp[CALIBRATION_POWER_POINTS];
};

struct CalibrationTAVO {
  double refPpm;
  int32_t powerCount;
  double powerFrequency[CALIBRATION_POWER_POINTS];
  double powerSlope[CALIBRATION_POWER_POINTS];
  double powerOffset[CALIBRATION_POWER_POINTS];
  int32_t multiPowerCount[CALIBRATION_MULTI_POWER_TABLES];
  MultiPowerTable multiPower[CALIBRATION_MULTI_POWER_TABLES];
  int32_t gainOldCount;
  double gainOldFrequency[CALIBRATION_GAIN_POINTS];
  double gainOld[CALIBRATION_GAIN_OLD_BLOCKS][CALIBRATION_GAIN_STAGES][CALIBRATION_GAIN_POINTS];
  int32_t gainMultiCount;
  int32_t gainMultiFilters;
  int32_t gainMultiGains;
  double gainMultiFrequency[CALIBRATION_GAIN_POINTS];
  double gainMulti[CALIBRATION_GAIN_MULTI_TABLES][CALIBRATION_GAIN_MULTI_FILTERS][CALIBRATION_GAIN_STAGES]
                  [CALIBRATION_GAIN_POINTS];
  TAVO_DUT_SUPPLY_LINE supplyCoefficients[TAVO_DUT_SUPPLY_CHANNELS][TAVO_DUT_SUPPLY_LINES];
};

// 0: the detector is converted with the single power table, 1: with the
// multi-power tables.
extern int calibration_tavo_powerCalVersion;
// 0: gain corrections use the older tables, 1: the multi-gain tables.
extern int calibration_tavo_gainCalVersion;

// Held while a load puts a new record and the two versions in place; the
// corrections take it while they read the tables.
std::mutex& calibration_tavo_mutex();

// The record the corrections use; null until the first load has finished.
extern CalibrationTAVO* registeredCalibration;
void calibration_tavo_registerDeviceCalibration(CalibrationTAVO* cal);

// Built-in defaults of every field the file can set; the multi-gain tables
// and their counts of filters and gains keep what they hold.
void CalibrationTAVO_reset(CalibrationTAVO* cal);
void CalibrationTAVO_init(CalibrationTAVO* cal);
// The same for the record alone: the power version is left as it is.
void CalibrationTAVO_resetRecord(CalibrationTAVO* cal);

// The DUT-supply lines, channel 1 then channel 2, for the supply driver.
const TAVO_DUT_SUPPLY_LINE* calibration_tavo_getSupplyCalibration(CalibrationTAVO* cal);
