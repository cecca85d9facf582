// DUT supply board: two supply channels (a voltage DAC and a current ADC
// each) and the DUT relay behind one shift register at 232. Volts and
// amperes map to converter codes through the calibration lines that the
// device layer hands over at start-up.
//
// Channels are 1 and 2. Settings answer -241 on the relay-only variant and
// before start-up, -114 for another channel, -224 for a value without a
// code. Every public entry holds the record's lock.
#pragma once
#include <cstdint>
#include <mutex>

#include "drivers/AD5640.h"
#include "drivers/AD7940.h"
#include "drivers/ShiftRegisterIn.h"

// One two-point line through (value1, code1) and (value2, code2); parameter:
// the supply voltage the current lines were measured at.
struct TAVO_DUT_SUPPLY_LINE {
  float parameter;
  float value1;
  float code1;
  float value2;
  float code2;
};
inline constexpr int TAVO_DUT_SUPPLY_CHANNELS = 2;
// Per channel, channel 1 first: 0 volts to DAC code, 1 current limit to DAC
// code, 4 and 5 current-ADC code to amperes; 2 and 3 unused here.
inline constexpr int TAVO_DUT_SUPPLY_LINES = 6;
inline constexpr uint32_t TAVO_DUT_SUPPLY_CODE_MAX = 16383;

struct TAVO_DUT_SUPPLY_CHANNEL {
  AD7940 adc;
  AD5640 dac;
  int enabled;
  double voltage;
  double current;
};

struct TAVO_DUT_SUPPLY {
  ShiftRegisterIn shiftRegister;  // 232
  double voltageMax;
  double currentMax;
  TAVO_DUT_SUPPLY_CHANNEL channel[TAVO_DUT_SUPPLY_CHANNELS];
  const TAVO_DUT_SUPPLY_LINE* calibration;  // CHANNELS x LINES, not owned
  int relay;                                // 1 high, 0 low
  int relayOnly;
  int ready;  // chips set up by TAVO_DUT_SUPPLY_init
  std::recursive_mutex lock;  // not part of the zeroed state
};

// 1 on the 15 V variant, else 0.
int TAVO_DUT_SUPPLY_init(TAVO_DUT_SUPPLY* rec, const TAVO_DUT_SUPPLY_LINE* calibration);
int TAVO_DUT_SUPPLY_enable(TAVO_DUT_SUPPLY* rec, int channel);
int TAVO_DUT_SUPPLY_disable(TAVO_DUT_SUPPLY* rec, int channel);
int TAVO_DUT_SUPPLY_isEnabled(TAVO_DUT_SUPPLY* rec, int channel);
int TAVO_DUT_SUPPLY_setVoltage(TAVO_DUT_SUPPLY* rec, int channel, double volts);
// Keeps the limit only: the channel's one DAC sets its voltage.
int TAVO_DUT_SUPPLY_setCurrent(TAVO_DUT_SUPPLY* rec, int channel, double amperes);
int TAVO_DUT_SUPPLY_setVoltageDac(TAVO_DUT_SUPPLY* rec, int channel, uint32_t code);
double TAVO_DUT_SUPPLY_getVoltage(TAVO_DUT_SUPPLY* rec, int channel);
double TAVO_DUT_SUPPLY_getCurrent(TAVO_DUT_SUPPLY* rec, int channel);
double TAVO_DUT_SUPPLY_getVoltageMin(TAVO_DUT_SUPPLY* rec);
double TAVO_DUT_SUPPLY_getCurrentMin(TAVO_DUT_SUPPLY* rec);
double TAVO_DUT_SUPPLY_getVoltageMax(TAVO_DUT_SUPPLY* rec);
double TAVO_DUT_SUPPLY_getCurrentMax(TAVO_DUT_SUPPLY* rec);
// One discarded reading, then the mean of 100.
double TAVO_DUT_SUPPLY_getCurrentAdc(TAVO_DUT_SUPPLY* rec, int channel);
double TAVO_DUT_SUPPLY_measureCurrent(TAVO_DUT_SUPPLY* rec, int channel);
float TAVO_DUT_SUPPY_currentFromAdc(TAVO_DUT_SUPPLY* rec, int channel, float code);
float TAVO_DUT_SUPPLY_toAdcDac(const TAVO_DUT_SUPPLY_LINE* line, float value);
float TAVO_DUT_SUPPLY_fromAdcDac(const TAVO_DUT_SUPPLY_LINE* line, float code);
int TAVO_DUT_SUPPLY_setDutRelayLow(TAVO_DUT_SUPPLY* rec);
int TAVO_DUT_SUPPLY_setDutRelayHigh(TAVO_DUT_SUPPLY* rec);
int TAVO_DUT_SUPPLY_readDutRelay(TAVO_DUT_SUPPLY* rec);
