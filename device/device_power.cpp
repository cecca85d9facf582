/*
 * Reads the DUT and REF detector codes from the selected ALG board and turns them into power
 * through the calibration data. The lookup uses the current frequency, the preamplifier state and
 * the board's DUT path. Results go into the device record's atomic fields, and the table entries
 * hand back those fields' addresses. On 1C boards getDUTPower lowers the divider threshold for the
 * reading and restores it afterwards; getREFPower switches RF off around its reading when RF was
 * on. The gain and frequency corrections forward to the calibration module, and
 * registerPowerFunctions stores every entry in the table.
 */
#include "device/device_power.h"

#include <atomic>

#include "device/calibration_corrections.h"
#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"

namespace {

// Callers read the value through the address, as through a float.
static_assert(sizeof(std::atomic<float>) == sizeof(vlpow) && std::atomic<float>::is_always_lock_free);
// The pointer aliases the record's field rather than a copy, so the next reading overwrites the
// value a caller may still be holding.
vlpow* addressOf(std::atomic<float>& field) { return reinterpret_cast<vlpow*>(&field); }

// Passed unchanged to calibration_tavo_getDutPower: getDUTPower uses kSplit2B only for 2B boards
// and 0.0 otherwise, while quicklyGetDUTPower uses kSplit3x from version 3A on and kSplit2B below
// that.
constexpr double kSplit2B = 4.2e9;
constexpr double kSplit3x = 5e9;
// Same unit as Device_getDivThresFrequency, whose earlier value getDUTPower puts back after the
// reading.
constexpr int kThreshold1CDuringRead = 400;  // MHz
// 100000 us, that is 100 ms, waited after switching the preamplifier off and before reading the
// detector.
constexpr uint32_t kPreampSettleUs = 100000;

// With no preamplifier query in the table, the calibration lookup receives 0.
int preampState(Device* d) {
  return DEVICE_REGISTERED(Device_isPreamplifierEnabled) ? Device_isPreamplifierEnabled(d) : 0;
}

// Converts a DUT-detector code with the selected board's path into out (and
// the code into raw when given).
void convert(Device* d, uint16_t code, std::atomic<float>& out, std::atomic<float>* raw, double split) {
  const int preamp = preampState(d);
  // The path is read from whichever board is selected now, so a reading belongs to the channel
  // selected when the entry was called.
  const int path = TAVO20G_ALG_getDUTPath(d->selectedAlg);
  float p = 0.0f, r = 0.0f;
  calibration_tavo_getDutPower(&d->calibration, d->frequency, preamp, path, code, &p, &r, split);
  // Assigning to the atomic stores the value; raw is skipped when null, which getREFPower relies
  // on.
  out = p;
  if (raw) *raw = r;
}

// Steps 3 to 5 of a DUT power reading.
void readDutPower(Device* d, double split) {
  uint16_t code = 0;
  // A nonzero ADC return marks the reading failed, and dutPowerRaw then keeps its previous value.
  if (TAVO20G_ALG_getDutPowerAdcValue(d->selectedAlg, &code) != 0)
    d->dutPower = DEVICE_POWER_FAILED;
  else
    convert(d, code, d->dutPower, &d->dutPowerRaw, split);
}

// The selected board's DUT path is set again after each threshold change, including the restore.
void setDivThres(Device* d, int mhz) {
  if (DEVICE_REGISTERED(Device_setDivThresFrequency)) Device_setDivThresFrequency(d, mhz);
  TAVO20G_ALG_setDUTPath(d->selectedAlg);
}

}  // namespace

vlpow* getDUTPower(Device* d) {
  // The 1C board reads through its divider only below a lowered threshold.
  const bool oneC = device_config_usesTAVO_ALG_1C();
  int threshold = 0;
  if (oneC) {
    // A 0 is saved when no getter is registered, and that 0 is written back at the end of the
    // reading.
    threshold = DEVICE_REGISTERED(Device_getDivThresFrequency) ? Device_getDivThresFrequency(d) : 0;
    setDivThres(d, kThreshold1CDuringRead);
  }
  const bool twoB = d->selectedAlg->version == kAlg2B;
  // Without multi-power tables the 2B preamplifier has no calibration: it
  // goes off, on both boards, and stays off.
  if (twoB && !calibration_tavo_hasPowerDetectorX3CalibrationImpl() &&
      TAVO20G_ALG_isPreamplifierEnabled(d->selectedAlg)) {
    // The table's disable acts on both boards; the check above looks only at the selected one.
    if (DEVICE_REGISTERED(Device_disablePreamplifier)) Device_disablePreamplifier(d);
    vlstuff_delay_us(kPreampSettleUs);
  }
  readDutPower(d, twoB ? kSplit2B : 0.0);
  if (oneC) setDivThres(d, threshold);
  return addressOf(d->dutPower);
}

vlpow* quicklyGetDUTPower(Device* d) {
  // Unlike getDUTPower, this neither touches the 1C threshold nor switches the 2B preamplifier.
  readDutPower(d, d->selectedAlg->version >= kAlg3A ? kSplit3x : kSplit2B);
  return addressOf(d->dutPower);
}

vlpow* getDUTPowerRaw(Device* d) {
  uint16_t code = 0;
  // A failed read is converted as code 0 instead of giving DEVICE_POWER_FAILED; the call also
  // overwrites dutPower.
  if (TAVO20G_ALG_getDutPowerAdcValue(d->selectedAlg, &code) != 0) code = 0;
  convert(d, code, d->dutPower, &d->dutPowerRaw, 0.0);
  printd(" PowerRAW = %.1f  /\n", static_cast<double>(d->dutPowerRaw.load()));
  return addressOf(d->dutPowerRaw);
}

vlpow* getREFPower(Device* d) {
  // RF is switched back on afterwards only if it was on here.
  const bool rf = DEVICE_REGISTERED(Device_isRfEnabled) && Device_isRfEnabled(d) != 0;
  if (rf && DEVICE_REGISTERED(Device_disableRf)) Device_disableRf(d);
  int16_t code = 0;
  if (TAVO20G_ALG_getRefPowerAdcValue(d->selectedAlg, &code) != 0)
    d->refPower = DEVICE_POWER_FAILED;
  else
    convert(d, static_cast<uint16_t>(code), d->refPower, nullptr, 0.0);
  if (rf && DEVICE_REGISTERED(Device_enableRf)) Device_enableRf(d);
  return addressOf(d->refPower);
}

int calibrateTAVOGain(Device* d, int n, double* offsets, double* levels) {
  const int gain = DEVICE_REGISTERED(Device_getLnaGain) ? Device_getLnaGain(d) : 0;
  const int stage = calibration_tavo_gainStage(gain, device_config_usesTAVO_ALG_1C());
  // The frequency comes from the automeasure configuration, not from the device record; a missing
  // entry gives 0.0.
  const double f = DEVICE_REGISTERED(Automeasure_config_getFrequency) ? Automeasure_config_getFrequency(d) : 0.0;
  const int ifPath = DEVICE_REGISTERED(Device_getIFPath) ? Device_getIFPath(d) : 0;
  return calibration_tavo_calibrateGain(&d->calibration, f, preampState(d), ifPath, stage, gain, n, offsets, levels);
}

int calibrateTAVOFrequency(Device* d, double* frequency, double* uncorrected) {
  return calibration_tavo_calibrateFrequency(&d->calibration, frequency, uncorrected);
}

void registerPowerFunctions(void) {
  Device_getPower = getDUTPower;
  // The fixed entry shares the normal reading.
  Device_getPowerFixed = getDUTPower;
  Device_quicklyGetPower_PREALG4 = quicklyGetDUTPower;
  Device_getPowerRaw = getDUTPowerRaw;
  Device_getREFPower = getREFPower;
  Device_calibrateTAVOGain = calibrateTAVOGain;
  Device_calibrateTAVOFrequency = calibrateTAVOFrequency;
}
