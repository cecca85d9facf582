/*
 * Drives a two-path synthesizer board in which each path has two shift registers whose bits switch
 * its supplies, VCO and dividers, plus a DDS, a loop DAC and two tune-voltage ADCs. Every public
 * entry takes the record's recursive lock and walks the selected paths with TAVO_IS6G_each. Most
 * entries refuse with kScpiHardwareMissing when a selected path was never set up. setFrequency
 * sends requests at or below 400 MHz straight from the DDS. Above that, it picks an output divider
 * and a loop divider, tunes the DDS to the VCO frequency over the loop divider, and locks the VCO
 * by stepping the loop DAC. init must run first, because it zeroes the paths and marks them ready.
 */
#include "boards/rf/TAVO_IS6G.h"
#include "foundation/scpi_errors.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "boards/rf/rf_recipe.h"
#include "drivers/FTW.h"
#include "foundation/device_config_options.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "platform/clock.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int64_t kMHz = 1000000;
constexpr int64_t kDdsLimit = 400 * kMHz;  // at and below: DDS straight out
// DDS reference clock of 1 GHz, passed as the DDS input frequency on every retune.
constexpr int64_t kDdsClock = 1000 * kMHz;
// Full-scale current code used only in the band between 349 and 401 MHz.
constexpr uint32_t kFscFlat = 800;
// Arguments handed to FTW_roundToPattern, applied only when a path has rounding enabled.
constexpr unsigned kPatternBits = 30;
constexpr uint64_t kPattern = 0x20000000;
// Used when the stored VCO sensitivity cannot be read or is below 10.
constexpr double kDefaultSensitivity = 250.0;
// Each lock step waits 5 ms.
constexpr uint64_t kLockStepNs = 5000000;

// A path's two shift registers as one bit numbering: register 2's bit n is
// kR2 + n. Every bit step writes its register at once.
constexpr uint32_t kR2 = 8;
// Shift register 1.
constexpr uint32_t R1_OCXO = 5, R1_SUPPLY = 6, R1_OUTPUT_AMP = 7;
// Shift register 2.
constexpr uint32_t R2_LOOP_16 = kR2 + 1, R2_LOOP_24 = kR2 + 2, R2_OUT_2 = kR2 + 3, R2_OUT_4 = kR2 + 4,
                   R2_OUT_8 = kR2 + 5, R2_VCO_ON = kR2 + 6, R2_VCO_AMP = kR2 + 7;

using rf::C;
using rf::S;

constexpr rf::Step kVcoOn[] = {S(R2_VCO_ON)};
constexpr rf::Step kVcoAmpOn[] = {S(R2_VCO_AMP)};
constexpr rf::Step kVcoStop[] = {C(R2_VCO_ON)};  // the amplifier left as it is
constexpr rf::Step kVcoOff[] = {C(R2_VCO_ON), C(R2_VCO_AMP)};
constexpr rf::Step kPowerUp[] = {S(R1_OCXO), S(R1_SUPPLY)};
// kPowerDown and kRfOff both clear the VCO bits as well, so turning RF back on must set them
// again.
constexpr rf::Step kPowerDown[] = {C(R1_OCXO), C(R1_SUPPLY), C(R1_OUTPUT_AMP), C(R2_VCO_ON), C(R2_VCO_AMP)};
constexpr rf::Step kRfOn[] = {S(R1_SUPPLY), S(R1_OUTPUT_AMP)};
constexpr rf::Step kRfOff[] = {C(R1_SUPPLY), C(R1_OUTPUT_AMP), C(R2_VCO_ON), C(R2_VCO_AMP)};
constexpr rf::Step kOcxoOn[] = {S(R1_OCXO)};
constexpr rf::Step kOcxoOff[] = {C(R1_OCXO)};

// Output dividers by band: the first row whose limit lies above the request.
struct OutputDivider {
  int64_t belowMHz;  // 0: the last row
  uint32_t divider;
  // Written in order, so one row sets all three output-divider bits.
  rf::Step steps[3];
};
// For example, 1 GHz is not below 750 MHz but is below 1500 MHz, so it takes divider 4 and the VCO
// runs at 4 GHz.
constexpr OutputDivider kOutputDividers[] = {
    {750, 8, {S(R2_OUT_2), S(R2_OUT_4), S(R2_OUT_8)}},
    {1500, 4, {S(R2_OUT_2), S(R2_OUT_4), C(R2_OUT_8)}},
    {3000, 2, {S(R2_OUT_2), C(R2_OUT_4), C(R2_OUT_8)}},
    {0, 1, {C(R2_OUT_2), C(R2_OUT_4), C(R2_OUT_8)}},
};
// Loop dividers.
struct LoopDivider {
  uint32_t divider;
  rf::Step steps[2];
};
// loopDivider picks one of these three; the bit pattern is the only place the divider value
// reaches the hardware.
constexpr LoopDivider kLoop12{12, {C(R2_LOOP_24), C(R2_LOOP_16)}};
constexpr LoopDivider kLoop24{24, {S(R2_LOOP_24), C(R2_LOOP_16)}};
constexpr LoopDivider kLoop16{16, {C(R2_LOOP_24), S(R2_LOOP_16)}};

// The VCO tune window, as ADC codes: 0.5 V < code x 4.7 x 3.3 / 16384 < 13.5 V.
constexpr double kVtuneScale = 4.7 * 3.3 / 16384.0;
constexpr double kOcxoScale = 4.545 * 3.3 / 16384.0;

vlfreq hz(int64_t f) { return vlfreq{f, 0}; }
// Counts the fractional part, so exactly 400 MHz with no fraction is not above kDdsLimit and stays
// on the direct DDS path.
bool above(const vlfreq& f, int64_t limit) { return f.whole > limit || (f.whole == limit && f.frac != 0); }
// Ignores the fraction: 3900 MHz plus any fraction is at least 3900 MHz.
bool atLeast(const vlfreq& f, int64_t limit) { return f.whole >= limit; }

void waitStep() {
  // The deadline is fixed once, so a sleep interrupted by EINTR resumes toward the same instant
  // rather than restarting the 5 ms.
  const uint64_t until = platform_clock_ns() + kLockStepNs;
  while (platform_sleep_until_ns(until) == EINTR) {
  }
}

// True when every selected path has its chips; else a debug line.
bool ready(TAVO_IS6G* rec, int selection, const char* op) {
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  bool ok = true;
  // Runs to the end instead of breaking, so TAVO_IS6G_each resets the iterator and every selected
  // path is checked.
  while (TAVO_IS6G_each(rec, &it, selection, &p))
    if (!p->ready) ok = false;
  if (!ok) printd("%s: path not set up (selection %d)\n", op, selection);
  return ok;
}

// First selected path, null when none.
TAVO_IS6G_Path* first(TAVO_IS6G* rec, int selection) {
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  if (!TAVO_IS6G_each(rec, &it, selection, &p)) return nullptr;
  // Only the first selected path is examined, so this returns null when that path is not ready
  // even if a later one is.
  return p->ready ? p : nullptr;
}

template <class Step>
int forEach(TAVO_IS6G* rec, int selection, const char* op, Step step) {
  // All selected paths are checked before any is touched, so a selection with an unready path
  // changes nothing.
  if (!ready(rec, selection, op)) return kScpiHardwareMissing;
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  while (TAVO_IS6G_each(rec, &it, selection, &p)) step(p);
  return 0;
}

void run(TAVO_IS6G_Path* p, rf::Recipe steps) {
  rf::run(steps, [p](uint32_t n, bool on) {
    // Bits 8 and above go to register 2, and n % 8 is the bit inside the register; R2_VCO_AMP
    // (15), for example, becomes register 2 bit 7.
    ShiftRegisterIn* sr = n >= kR2 ? &p->shiftRegister2 : &p->shiftRegister;
    if (on)
      SRI_setBit(sr, n % kR2);
    else
      SRI_clearBit(sr, n % kR2);
  });
}

const OutputDivider& outputDivider(const vlfreq& f) {
  for (const OutputDivider& row : kOutputDividers)
    if (row.belowMHz == 0 || f.whole < row.belowMHz * kMHz) return row;
  return kOutputDividers[std::size(kOutputDividers) - 1];
}

const LoopDivider& loopDivider(const vlfreq& vco) {
  // VCO frequencies from 3900 to 4100 MHz avoid divider 12.
  const bool nearFour = atLeast(vco, 3900 * kMHz) && !above(vco, 4100 * kMHz);
  // With a 4.4 GHz VCO this gives divider 12 and a DDS frequency of about 366.67 MHz.
  if (!above(vco, 4500 * kMHz) && !nearFour) return kLoop12;
  // With a 5.3 GHz VCO (a 2.65 GHz request times 2) this gives divider 24, and the DDS runs at
  // about 220.83 MHz.
  if (above(vco, 5200 * kMHz) && vco.whole < 5400 * kMHz) return kLoop24;
  // Everything else, such as a 4 GHz VCO, gets divider 16, which puts the DDS at 250 MHz.
  return kLoop16;
}

float vtune(AD7940* adc, double scale) { return static_cast<float>(AD7940_getValue(adc) * scale); }

int lockCheck(TAVO_IS6G_Path* p) {
  const float v = vtune(&p->vcoAdc, kVtuneScale);
  // Counts as locked only while the scaled VCO tune voltage lies strictly between 0.5 and 13.5 V.
  return v > 0.5f && v < 13.5f ? 1 : 0;
}

}  // namespace

int TAVO_IS6G_each(TAVO_IS6G* rec, unsigned* iterator, int selection, TAVO_IS6G_Path** path) {
  while (*iterator < TAVO_IS6G_PATHS) {
    const unsigned i = (*iterator)++;
    // Selection 2 matches every index, while a value outside 0 to 2 matches none, so such a loop
    // body never runs.
    if (selection == 2 || selection == static_cast<int>(i)) {
      *path = &rec->path[i];
      return 1;
    }
  }
  *iterator = 0;
  return 0;
}

// Path 0 gets base 0 and path 1 gets base 8, matching TAVO_IS6G_PATH_SPAN. Each shift register
// starts from one zero byte. ready is set only after every chip is initialised.
int TAVO_IS6G_path(TAVO_IS6G_Path* p, uint32_t base) {
  const uint8_t zero = 0;
  SRI_init(&p->shiftRegister, base + 0, &zero, 1);
  SRI_init(&p->shiftRegister2, base + 1, &zero, 1);
  SRO_init(&p->status1, base + 6, p->board, 1);
  SRO_init(&p->status2, base + 7, p->board, 1);
  AD5640_init(&p->loopDac, base + 3, p->board);
  AD7940_init(&p->vcoAdc, base + 2, p->board);
  AD7940_init(&p->ocxoAdc, base + 5, p->board);
  AD9912_init(&p->dds, base + 4, p->board);
  p->ready = 1;
  return 0;
}

int TAVO_IS6G_init(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  printd("TAVO_IS6G_init\n");
  // Zeroes every path, including ready, rounding and rfOn, before anything touches the hardware.
  for (TAVO_IS6G_Path& p : rec->path) p = TAVO_IS6G_Path{};
  // Runs before the paths are set up, which works because loadVcoSensitivity does not check ready.
  TAVO_IS6G_loadVcoSensitivity(rec, selection);
  int result = 0;
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  bool done = false;
  while (TAVO_IS6G_each(rec, &it, selection, &p)) {
    // Every path shares the one board: any selection brings both up.
    if (!done) {
      // result keeps only the last path's return value.
      for (uint32_t i = 0; i < TAVO_IS6G_PATHS; ++i) result = TAVO_IS6G_path(&rec->path[i], i * TAVO_IS6G_PATH_SPAN);
      done = true;
    }
  }
  // Leaves each DDS powered down after bring-up, so RFOn or DDS_powerUp must come before any
  // output.
  TAVO_IS6G_DDS_powerDown(rec, selection);
  return result;
}

uint32_t TAVO_IS6G_fscForFrequency(const vlfreq* f) {
  if (above(*f, 349000000) && f->whole < 401000000) return kFscFlat;
  // The fraction of the frequency is dropped, and the curve works in whole MHz.
  const int64_t m = f->whole / kMHz;
  const double t = static_cast<double>(m) * 0.0146 - 0.2586 - 4;
  // Worked through at 100 MHz: t = 1.46 − 0.2586 − 4 = −2.7986, the quadratic gives about 46.53,
  // its floor is 46, and adding 250 returns 296.
  return static_cast<uint32_t>(std::floor(5.2 * t * t + 67.7 * t + 195.27)) + 250;
}

int TAVO_IS6G_setFSC(TAVO_IS6G* rec, int selection, uint32_t code) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_setFSC",
                 [&](TAVO_IS6G_Path* p) { AD9912_setFsc(&p->dds, static_cast<uint16_t>(code)); });
}

int TAVO_IS6G_setDDSFrequency(TAVO_IS6G* rec, int selection, const vlfreq* f) {
  Guard g(rec->lock);
  if (!ready(rec, selection, "TAVO_IS6G_setDDSFrequency")) return kScpiHardwareMissing;
  // Copied first, so writing p->ddsFrequency below cannot change the value still being used.
  const vlfreq out = *f;  // f may be a path's own field
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  while (TAVO_IS6G_each(rec, &it, selection, &p)) {
    TAVO_IS6G_setFSC(rec, selection, TAVO_IS6G_fscForFrequency(&out));
    p->ddsFrequency = out;
    // Sets the input and output frequencies, computes the tuning word, optionally rounds it and
    // writes it back. Device_ioupdate then latches the new word. Rounding has to sit between
    // getting and applying the word.
    AD9912_presetDDSIn(&p->dds, hz(kDdsClock));
    AD9912_presetDDSOut(&p->dds, out);
    AD9912_calculatePreset(&p->dds);
    uint64_t word = 0;
    AD9912_getFtwOnly(&p->dds, &word);
    if (p->rounding) FTW_roundToPattern(&word, kPatternBits, kPattern);
    AD9912_applyFtwOnly(&p->dds, &word);
    Device_ioupdate();
  }
  return 0;
}

int TAVO_IS6G_setFrequency(TAVO_IS6G* rec, int selection, const vlfreq* f) {
  Guard g(rec->lock);
  if (!ready(rec, selection, "TAVO_IS6G_setFrequency")) return kScpiHardwareMissing;
  const vlfreq want = *f;
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  while (TAVO_IS6G_each(rec, &it, selection, &p)) {
    p->requestedFrequency = want;
    p->frequency = want;
    // At or below 400 MHz the DDS is the output, the VCO and its amplifier are switched off, and
    // no divider is touched.
    if (!above(want, kDdsLimit)) {
      p->ddsFrequency = want;
      TAVO_IS6G_setDDSFrequency(rec, selection, &want);
      run(p, kVcoOff);
      continue;
    }
    // The VCO amplifier is turned on only while RF is on; otherwise its bit is left as it was.
    if (p->rfOn) run(p, kVcoAmpOn);
    run(p, kVcoOn);

    const OutputDivider& out = outputDivider(want);
    run(p, out.steps);
    vlfreq v;
    // VCO frequency = request × output divider.
    vlfreqMultiplyByInt32(&v, &want, out.divider);
    const LoopDivider& loop = loopDivider(v);
    run(p, loop.steps);
    // DDS frequency = VCO / loop divider; the DDS serves as the loop reference.
    vlfreqDivideByInt32(&p->ddsFrequency, &v, loop.divider);

    // Copied because setDDSFrequency writes p->ddsFrequency itself.
    const vlfreq dds = p->ddsFrequency;
    TAVO_IS6G_setDDSFrequency(rec, selection, &dds);
    TAVO_IS6G_vcoLock(rec, selection);
    // vcoLockCheck reads only the first selected path.
    if (!TAVO_IS6G_vcoLockCheck(rec, selection)) {
      double d = 0;
      vlfreq2double(&v, &d);
      printd("IS6G setFreq: f=%4.6f MHz ...unlocked\n\n", d / 1e6);
    }
  }
  return 0;
}

int TAVO_IS6G_DDS_powerUp(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_DDS_powerUp", [](TAVO_IS6G_Path* p) { AD9912_powerUp(&p->dds); });
}

int TAVO_IS6G_DDS_powerDown(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_DDS_powerDown", [](TAVO_IS6G_Path* p) { AD9912_powerDown(&p->dds); });
}

int TAVO_IS6G_powerUp(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_powerUp", [&](TAVO_IS6G_Path* p) {
    // Powers the DDS up across the whole selection once per path; the recursive lock lets these
    // nested entries take the lock again.
    TAVO_IS6G_DDS_powerUp(rec, selection);
    run(p, kPowerUp);
    printd("Power Up\n");
  });
}

int TAVO_IS6G_powerDown(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_powerDown", [&](TAVO_IS6G_Path* p) {
    TAVO_IS6G_DDS_powerDown(rec, selection);
    run(p, kPowerDown);
    printd("Power Down\n");
  });
}

int TAVO_IS6G_RFOn(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_RFOn", [&](TAVO_IS6G_Path* p) {
    TAVO_IS6G_DDS_powerUp(rec, selection);
    run(p, kRfOn);
    // Resends the stored DDS frequency after DDS power-up, using a copy for the same reason as in
    // setFrequency.
    const vlfreq dds = p->ddsFrequency;
    TAVO_IS6G_setDDSFrequency(rec, selection, &dds);
    p->rfOn = 1;
    // Above 400 MHz the VCO is switched on and locked before its amplifier is enabled. Otherwise
    // only the VCO enable bit is cleared.
    if (above(p->frequency, kDdsLimit)) {
      run(p, kVcoOn);
      TAVO_IS6G_vcoLock(rec, selection);
      run(p, kVcoAmpOn);
    } else {
      run(p, kVcoStop);
    }
    run(p, kOcxoOn);
  });
}

int TAVO_IS6G_RFOff(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_RFOff", [&](TAVO_IS6G_Path* p) {
    // Cleared first so that a later setFrequency leaves the VCO amplifier off.
    p->rfOn = 0;
    TAVO_IS6G_DDS_powerDown(rec, selection);
    run(p, kRfOff);
  });
}

int TAVO_IS6G_enableOCXO(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_enableOCXO",
                 [](TAVO_IS6G_Path* p) { run(p, kOcxoOn); });
}

int TAVO_IS6G_disableOCXO(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_disableOCXO",
                 [](TAVO_IS6G_Path* p) { run(p, kOcxoOff); });
}

int TAVO_IS6G_vcoLock(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_vcoLock", [](TAVO_IS6G_Path* p) {
    // Steps the loop DAC to code 6553 (2 × 3276.8 truncated), then to 9830, before handing the
    // loop over in three-state, waiting 5 ms after each step.
    AD5640_setValue(&p->loopDac, static_cast<uint32_t>(2.0f * 3276.8f));
    waitStep();
    AD5640_setValue(&p->loopDac, static_cast<uint32_t>(3.0f * 3276.8f));
    waitStep();
    AD5640_setOpMode(&p->loopDac, 3);  // three-state: the loop takes over
    waitStep();
  });
}

int TAVO_IS6G_vcoLockCheck(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  TAVO_IS6G_Path* p = first(rec, selection);
  // Returns 0 when the first selected path is missing or not ready.
  return p ? lockCheck(p) : 0;
}

float TAVO_IS6G_getVtune_vco(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  TAVO_IS6G_Path* p = first(rec, selection);
  return p ? vtune(&p->vcoAdc, kVtuneScale) : 0.0f;
}

float TAVO_IS6G_getVtune_ocxo(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  TAVO_IS6G_Path* p = first(rec, selection);
  return p ? vtune(&p->ocxoAdc, kOcxoScale) : 0.0f;
}

int TAVO_IS6G_setDAC_Vout(TAVO_IS6G* rec, int selection, float volts) {
  Guard g(rec->lock);
  // A negative or non-finite voltage has no code: refuse it instead of converting garbage.
  if (!std::isfinite(volts)) return kScpiIllegalParameterValue;
  const float raw = volts * 3276.8f;
  // Clamps to the 14-bit range: 1 V gives code 3276, 6 V (19660.8) gives 16383, and zero or
  // negative voltages give 0.
  const uint32_t code = raw <= 0.0f ? 0 : raw >= 16383.0f ? 16383 : static_cast<uint32_t>(raw);
  return forEach(rec, selection, "TAVO_IS6G_setDAC_Vout",
                 [&](TAVO_IS6G_Path* p) { AD5640_setValue(&p->loopDac, code); });
}

float TAVO_IS6G_getDAC_Vout(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  TAVO_IS6G_Path* p = first(rec, selection);
  if (!p) return 0.0f;
  // Reads back the last code written, at 5 V over 16384 codes, the inverse of 3276.8 codes per
  // volt; code 3276 reads as about 0.99976 V.
  return static_cast<float>((p->loopDac.dac & 0x3FFF) * 2 * 2.5 / 16384.0);
}

int TAVO_IS6G_setDAC_OpMode(TAVO_IS6G* rec, int selection, uint32_t mode) {
  Guard g(rec->lock);
  // Only the low 8 bits of the mode reach the DAC.
  return forEach(rec, selection, "TAVO_IS6G_setDAC_OpMode",
                 [&](TAVO_IS6G_Path* p) { AD5640_setOpMode(&p->loopDac, mode & 0xFF); });
}

double TAVO_IS6G_getVcoSensitivity(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  TAVO_IS6G_Path* p = first(rec, selection);
  return p ? p->vcoSensitivity : 0.0;
}

int TAVO_IS6G_setVcoSensitivity(TAVO_IS6G* rec, int selection, double value) {
  Guard g(rec->lock);
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  while (TAVO_IS6G_each(rec, &it, selection, &p)) p->vcoSensitivity = value;
  return 0;
}

int TAVO_IS6G_loadVcoSensitivity(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  printd("loadFMsens:    \n");
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  while (TAVO_IS6G_each(rec, &it, selection, &p)) {
    double v = 0;
    // The path's index in the record serves as the configuration slot.
    const int board = static_cast<int>(p - rec->path);
    // A failed read, NaN or a value below 10 falls back to 250.
    if (device_config_getVcoSensitivity(&v, board) != 0 || !(v >= 10.0)) v = kDefaultSensitivity;
    p->vcoSensitivity = v;
  }
  return 0;
}

int TAVO_IS6G_storeVcoSensitivity(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  printd("saveFMsens:    \n");
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  while (TAVO_IS6G_each(rec, &it, selection, &p)) {
    const int r = device_config_setVcoSensitivity(p->vcoSensitivity, static_cast<int>(p - rec->path));
    // Stops at the first failure; paths already stored are not rolled back.
    if (r != 0) return r;
  }
  return 0;
}

double TAVO_IS6G_getFmSensitivity(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  if (!TAVO_IS6G_each(rec, &it, selection, &p)) return 0.0;
  double f = 0;
  vlfreq2double(&p->frequency, &f);
  // Output frequency / 1e8 × VCO sensitivity, cached on the path; 1 GHz at 250 gives 2500.
  p->fmSensitivity = f / 1e8 * p->vcoSensitivity;
  return p->fmSensitivity;
}

int TAVO_IS6G_enableFrequencyRounding(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_enableFrequencyRounding", [](TAVO_IS6G_Path* p) { p->rounding = 1; });
}

int TAVO_IS6G_disableFrequencyRounding(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  return forEach(rec, selection, "TAVO_IS6G_disableFrequencyRounding", [](TAVO_IS6G_Path* p) { p->rounding = 0; });
}

int TAVO_IS6G_isFrequencyRoundingEnabled(TAVO_IS6G* rec, int selection) {
  Guard g(rec->lock);
  unsigned it = 0;
  TAVO_IS6G_Path* p = nullptr;
  // Answers for the first selected path without checking ready.
  return TAVO_IS6G_each(rec, &it, selection, &p) ? p->rounding : 0;
}

int TAVO_IS6G_selftest(TAVO_IS6G* rec) {
  Guard g(rec->lock);
  if (!ready(rec, 2, "TAVO_IS6G_selftest")) return kScpiHardwareMissing;
  // The test tunes both paths to 1 GHz: keep what the user asked for, and
  // each path's RF state, to put them back afterwards.
  const vlfreq saved[TAVO_IS6G_PATHS] = {rec->path[0].requestedFrequency, rec->path[1].requestedFrequency};
  const int wasOn[TAVO_IS6G_PATHS] = {rec->path[0].rfOn, rec->path[1].rfOn};
  const vlfreq test = hz(1000 * kMHz);
  TAVO_IS6G_setFrequency(rec, 0, &test);
  TAVO_IS6G_setFrequency(rec, 1, &test);
  TAVO_IS6G_RFOn(rec, 0);
  TAVO_IS6G_RFOn(rec, 1);
  int result = 0;
  // Path 1 is checked only when path 0 is locked, so -3 takes precedence over -4.
  if (!TAVO_IS6G_vcoLockCheck(rec, 0))
    result = -3;
  else if (!TAVO_IS6G_vcoLockCheck(rec, 1))
    result = -4;
  for (int i = 0; i < TAVO_IS6G_PATHS; ++i) {
    TAVO_IS6G_setFrequency(rec, i, &saved[i]);
    // Paths that were on before the test stay on, because RFOn was applied to both paths.
    if (!wasOn[i]) TAVO_IS6G_RFOff(rec, i);
  }
  return result;
}

void TAVO_IS6G_printInfo(TAVO_IS6G* rec) {
  Guard g(rec->lock);
  // Reports path 0 only.
  TAVO_IS6G_Path* p = &rec->path[0];
  printf("TAVO_IS6G: %p\n", static_cast<void*>(rec));
  printf("\tboard = %u\n", p->board);
  printf("\tcontains: \n");
  printf("\t\tshift register: %p\n", static_cast<void*>(&p->shiftRegister));
  printf("\t\tshift register2: %p\n", static_cast<void*>(&p->shiftRegister2));
  printf("\t\tshift register: %p\n", static_cast<void*>(&p->status1));
  printf("\t\tshift register2: %p\n", static_cast<void*>(&p->status2));
  printf("\t\tAD5640: %p\n", static_cast<void*>(&p->loopDac));
  printf("\t\tAD7940: %p\n", static_cast<void*>(&p->vcoAdc));
  printf("\t\tAD7940: %p\n", static_cast<void*>(&p->ocxoAdc));
  printf("\t\tAD9912: %p\n", static_cast<void*>(&p->dds));
  printf("\n");
  SRI_printInfo(&p->shiftRegister);
  SRI_printInfo(&p->shiftRegister2);
  SRO_printInfo(&p->status1);
  SRO_printInfo(&p->status2);
  AD5640_printInfo(&p->loopDac);
  AD7940_printInfo(&p->vcoAdc);
  AD7940_printInfo(&p->ocxoAdc);
  AD9912_printInfo(&p->dds);
}
