/*
 * Drives a two-channel supply for the device under test: each channel owns an AD5640 DAC and an
 * AD7940 ADC, and both channels share one shift register that holds the channel enable bits and
 * the DUT relay bit. TAVO_DUT_SUPPLY_init must run first; it resets the record, binds the chips to
 * fixed bus addresses, reads the board variant from the device configuration and stores the
 * calibration lines. Setters turn volts or amperes into DAC codes through those lines and answer
 * SCPI error codes, while getters answer 0 when the supply or channel is missing. Every public
 * call takes the record's recursive lock, so measureCurrent can call other public functions while
 * holding it.
 */
#include "boards/rf/TAVO_DUT_SUPPLY.h"
#include "foundation/scpi_errors.h"

#include <cmath>

#include "foundation/device_config.h"
#include "foundation/printd.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Bus addresses. The channel tables below hold channel 1 at index 0, so channel 1's DAC sits at
// 235 and channel 2's at 233.
constexpr uint32_t kAddrShift = 232;
// Channel 1 first.
constexpr uint32_t kAddrDac[TAVO_DUT_SUPPLY_CHANNELS] = {235, 233};
constexpr uint32_t kAddrAdc[TAVO_DUT_SUPPLY_CHANNELS] = {236, 234};
// Shift-register bit that switches each channel on: bit 1 for channel 1, bit 0 for channel 2.
constexpr uint32_t kBitOn[TAVO_DUT_SUPPLY_CHANNELS] = {1, 0};
// Setting this bit drives the DUT relay low; clearing it drives the relay high.
constexpr uint32_t kBitRelayLow = 7;
// Number of ADC conversions averaged per current reading.
constexpr int kReadings = 100;

// Indices of lines within one channel's calibration block; channel 2's second current line, for
// example, is calibration[TAVO_DUT_SUPPLY_LINES + 5].
enum { LINE_VOLTAGE = 0, LINE_LIMIT = 1, LINE_CURRENT_A = 4, LINE_CURRENT_B = 5 };

constexpr int kBadChannel = kScpiHeaderSuffixOutOfRange;
constexpr int kBadValue = kScpiIllegalParameterValue;

// A supply counts as present only after init, with calibration lines, on a board that is not
// relay-only; op names the caller in the debug print.
bool present(TAVO_DUT_SUPPLY* rec, const char* op) {
  if (rec->ready && rec->calibration && !rec->relayOnly) return true;
  printd("%s: no supply on this board\n", op);
  return false;
}

// -241 / -114 for a setting, else 0 with *ch the channel.
int settingChannel(TAVO_DUT_SUPPLY* rec, int channel, const char* op, TAVO_DUT_SUPPLY_CHANNEL** ch) {
  // Presence is checked before the channel number, so channel 3 on a board without a supply
  // answers -241, not -114.
  if (!present(rec, op)) return kScpiHardwareMissing;
  if (channel != 1 && channel != 2) return kBadChannel;
  *ch = &rec->channel[channel - 1];
  return 0;
}

// Null for getters that answer 0.
TAVO_DUT_SUPPLY_CHANNEL* readChannel(TAVO_DUT_SUPPLY* rec, int channel) {
  // Same tests as present() plus the channel range, but silent, so getters can answer 0 without
  // printing.
  if (!rec->ready || !rec->calibration || rec->relayOnly || (channel != 1 && channel != 2)) return nullptr;
  return &rec->channel[channel - 1];
}

const TAVO_DUT_SUPPLY_LINE* line(TAVO_DUT_SUPPLY* rec, int channel, int n) {
  // No range check here: callers pass a channel already accepted by settingChannel or readChannel,
  // and n must be below TAVO_DUT_SUPPLY_LINES.
  return &rec->calibration[(channel - 1) * TAVO_DUT_SUPPLY_LINES + n];
}

// The DAC code of a value, rounded; -224 when the line gives no number.
int code(const TAVO_DUT_SUPPLY_LINE* l, double value, uint32_t* out) {
  // Adding 0.5 before truncation rounds to nearest: with a line through (0 V, code 0) and (5 V,
  // code 1000), 2.503 V gives 500.6 + 0.5 = 501.1, hence code 501.
  const float c = TAVO_DUT_SUPPLY_toAdcDac(l, static_cast<float>(value)) + 0.5f;
  // A line whose two values are equal divides by zero and yields infinity or NaN, which is caught
  // here; finite codes are clamped to 0..TAVO_DUT_SUPPLY_CODE_MAX.
  if (!std::isfinite(c)) return kBadValue;
  *out = c <= 0.0f ? 0 : c >= float(TAVO_DUT_SUPPLY_CODE_MAX) ? TAVO_DUT_SUPPLY_CODE_MAX : static_cast<uint32_t>(c);
  return 0;
}

}  // namespace

// Straight line through (value1, code1) and (value2, code2), extrapolated outside them; with (0,
// 0) and (5, 1000), x = 2 gives (3*0 + 2*1000)/5 = 400.
float TAVO_DUT_SUPPLY_toAdcDac(const TAVO_DUT_SUPPLY_LINE* l, float x) {
  return ((l->value2 - x) * l->code1 + (x - l->value1) * l->code2) / (l->value2 - l->value1);
}

// Inverse of toAdcDac with the roles swapped: code 400 on the same line gives 2.
float TAVO_DUT_SUPPLY_fromAdcDac(const TAVO_DUT_SUPPLY_LINE* l, float y) {
  return ((l->code2 - y) * l->value1 + (y - l->code1) * l->value2) / (l->code2 - l->code1);
}

int TAVO_DUT_SUPPLY_init(TAVO_DUT_SUPPLY* rec, const TAVO_DUT_SUPPLY_LINE* calibration) {
  Guard g(rec->lock);
  // Clears the whole record before any chip is set up, so ready and relayOnly read 0 until the
  // configuration has been read.
  rec->shiftRegister = ShiftRegisterIn{};
  rec->voltageMax = rec->currentMax = 0;
  for (TAVO_DUT_SUPPLY_CHANNEL& ch : rec->channel) ch = TAVO_DUT_SUPPLY_CHANNEL{};
  rec->relayOnly = rec->ready = 0;
  const uint8_t zero = 0;
  // The shift register starts as one zero byte: both channels off and the relay bit clear, which
  // matches relay = 1 set below.
  SRI_init(&rec->shiftRegister, kAddrShift, &zero, 1);
  for (int i = 0; i < TAVO_DUT_SUPPLY_CHANNELS; ++i) {
    AD5640_init(&rec->channel[i].dac, kAddrDac[i], 0);
    AD7940_init(&rec->channel[i].adc, kAddrAdc[i], 0);
  }
  rec->relayOnly = device_config_isTavoDutRelayOnly() ? 1 : 0;
  const int big = device_config_isTavoDutSupply_12V_1A() ? 1 : 0;
  // The 12 V/1 A variant allows 15 V and 1.5 A, the other variant 5.2 V and 0.5 A; the return
  // value reports which one was found.
  rec->voltageMax = big ? 15.0 : 5.2;
  rec->currentMax = big ? 1.5 : 0.5;
  rec->relay = 1;
  rec->calibration = calibration;
  // Without lines no code can be computed: the supply then counts as missing.
  rec->ready = 1;
  return big;
}

int TAVO_DUT_SUPPLY_enable(TAVO_DUT_SUPPLY* rec, int channel) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = nullptr;
  if (int r = settingChannel(rec, channel, "TAVO_DUT_SUPPLY_enable", &ch)) return r;
  // The record flag and the shift-register bit change together, so isEnabled reports what was last
  // written.
  ch->enabled = 1;
  SRI_setBit(&rec->shiftRegister, kBitOn[channel - 1]);
  return 0;
}

int TAVO_DUT_SUPPLY_disable(TAVO_DUT_SUPPLY* rec, int channel) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = nullptr;
  if (int r = settingChannel(rec, channel, "TAVO_DUT_SUPPLY_disable", &ch)) return r;
  ch->enabled = 0;
  SRI_clearBit(&rec->shiftRegister, kBitOn[channel - 1]);
  return 0;
}

// Also answers 0 for a missing supply or a bad channel, which looks the same as a disabled
// channel.
int TAVO_DUT_SUPPLY_isEnabled(TAVO_DUT_SUPPLY* rec, int channel) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = readChannel(rec, channel);
  return ch ? ch->enabled : 0;
}

int TAVO_DUT_SUPPLY_setVoltage(TAVO_DUT_SUPPLY* rec, int channel, double volts) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = nullptr;
  if (int r = settingChannel(rec, channel, "TAVO_DUT_SUPPLY_setVoltage", &ch)) return r;
  uint32_t c = 0;
  // The code is computed before anything changes, so a rejected value leaves both the stored
  // voltage and the DAC as they were.
  if (int r = code(line(rec, channel, LINE_VOLTAGE), volts, &c)) return r;
  ch->voltage = volts;
  AD5640_setValue(&ch->dac, c);
  return 0;
}

int TAVO_DUT_SUPPLY_setCurrent(TAVO_DUT_SUPPLY* rec, int channel, double amperes) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = nullptr;
  if (int r = settingChannel(rec, channel, "TAVO_DUT_SUPPLY_setCurrent", &ch)) return r;
  uint32_t c = 0;
  // The value is converted only to reject values the line cannot map and to print the code.
  if (int r = code(line(rec, channel, LINE_LIMIT), amperes, &c)) return r;
  ch->current = amperes;
  printd("TAVO_DUT_SUPPLY_setCurrent(): DAC %d\n", static_cast<int>(c));
  // The limit has no converter of its own; writing the channel's DAC would
  // replace the DUT's voltage, so the limit is kept in the record only.
  return 0;
}

// Writes the raw code unclamped and leaves the stored voltage alone, so getVoltage keeps reporting
// the last setVoltage value.
int TAVO_DUT_SUPPLY_setVoltageDac(TAVO_DUT_SUPPLY* rec, int channel, uint32_t code) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = nullptr;
  if (int r = settingChannel(rec, channel, "TAVO_DUT_SUPPLY_setVoltageDac", &ch)) return r;
  AD5640_setValue(&ch->dac, code);
  return 0;
}

double TAVO_DUT_SUPPLY_getVoltage(TAVO_DUT_SUPPLY* rec, int channel) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = readChannel(rec, channel);
  // Answers the setpoint last accepted, not a measurement.
  return ch ? ch->voltage : 0.0;
}

double TAVO_DUT_SUPPLY_getCurrent(TAVO_DUT_SUPPLY* rec, int channel) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = readChannel(rec, channel);
  return ch ? ch->current : 0.0;
}

// Fixed lower limits, answered without the lock since no record field is read.
double TAVO_DUT_SUPPLY_getVoltageMin(TAVO_DUT_SUPPLY*) { return 0.0; }
double TAVO_DUT_SUPPLY_getCurrentMin(TAVO_DUT_SUPPLY*) { return 0.0; }

double TAVO_DUT_SUPPLY_getVoltageMax(TAVO_DUT_SUPPLY* rec) {
  Guard g(rec->lock);
  // A relay-only board reports 0, so no range is offered.
  return rec->relayOnly ? 0.0 : rec->voltageMax;
}

double TAVO_DUT_SUPPLY_getCurrentMax(TAVO_DUT_SUPPLY* rec) {
  Guard g(rec->lock);
  return rec->relayOnly ? 0.0 : rec->currentMax;
}

double TAVO_DUT_SUPPLY_getCurrentAdc(TAVO_DUT_SUPPLY* rec, int channel) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = readChannel(rec, channel);
  if (!ch) return 0.0;
  AD7940_getValue(&ch->adc);  // the first conversion after a change settles
  float sum = 0.0f;
  // Sums raw codes in float and divides by kReadings, giving a fractional code for the
  // interpolation.
  for (int i = 0; i < kReadings; ++i) sum += AD7940_getValue(&ch->adc);
  return static_cast<double>(sum / kReadings);
}

float TAVO_DUT_SUPPY_currentFromAdc(TAVO_DUT_SUPPLY* rec, int channel, float a) {
  Guard g(rec->lock);
  TAVO_DUT_SUPPLY_CHANNEL* ch = readChannel(rec, channel);
  if (!ch) return 0.0f;
  const TAVO_DUT_SUPPLY_LINE* l4 = line(rec, channel, LINE_CURRENT_A);
  const TAVO_DUT_SUPPLY_LINE* l5 = line(rec, channel, LINE_CURRENT_B);
  const float v = static_cast<float>(ch->voltage);
  const float ia = ((l4->code2 - a) * l4->value1 + (a - l4->code1) * l4->value2) / (l4->code2 - l4->code1);
  const float ib = ((l5->code2 - a) * l5->value1 + (a - l5->code1) * l5->value2) / (l5->code2 - l5->code1);
  return ((l5->parameter - v) * ia + (v - l4->parameter) * ib) / (l5->parameter - l4->parameter);
}

double TAVO_DUT_SUPPLY_measureCurrent(TAVO_DUT_SUPPLY* rec, int channel) {
  Guard g(rec->lock);
  // The recursive lock lets the two calls below take it again.
  if (!readChannel(rec, channel)) return 0.0;
  const float i =
      TAVO_DUT_SUPPY_currentFromAdc(rec, channel, static_cast<float>(TAVO_DUT_SUPPLY_getCurrentAdc(rec, channel)));
  // Also drops a NaN from degenerate lines.
  return i > 0.0f ? static_cast<double>(i) : 0.0;
}

// Needs only init, not calibration, so relay-only boards can still switch the relay.
int TAVO_DUT_SUPPLY_setDutRelayLow(TAVO_DUT_SUPPLY* rec) {
  Guard g(rec->lock);
  if (!rec->ready) {
    printd("TAVO_DUT_SUPPLY_setDutRelayLow: board not set up\n");
    return kScpiHardwareMissing;
  }
  SRI_setBit(&rec->shiftRegister, kBitRelayLow);
  // In the record flag, 0 means low and 1 means high.
  rec->relay = 0;
  return 0;
}

int TAVO_DUT_SUPPLY_setDutRelayHigh(TAVO_DUT_SUPPLY* rec) {
  Guard g(rec->lock);
  if (!rec->ready) {
    printd("TAVO_DUT_SUPPLY_setDutRelayHigh: board not set up\n");
    return kScpiHardwareMissing;
  }
  SRI_clearBit(&rec->shiftRegister, kBitRelayLow);
  rec->relay = 1;
  return 0;
}

int TAVO_DUT_SUPPLY_readDutRelay(TAVO_DUT_SUPPLY* rec) {
  Guard g(rec->lock);
  // Reports the record flag, not a hardware reading; it is 1 right after init.
  return rec->relay;
}
