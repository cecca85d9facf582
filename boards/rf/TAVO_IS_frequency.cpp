/*
 * Sets the board's output frequency by dispatching on the board version to a frequency plan, and
 * holds the DDS, output multiplier, output divider and output-source operations those plans use.
 * For 1B, planG works in a fixed order. It picks an x1, x2 or x4 multiplier from the requested
 * frequency and shifts the stored board frequency right by that multiplier's log2. It then selects
 * the DDS clock, writes the DDS frequency and multiplier, and powers the divider down. Every
 * public entry takes the record's recursive lock, so the nested calls the plans make take it again
 * without blocking. Shift-register changes made through run, setBit and clearBit reach the board
 * only at the next TAVO_IS_applyPreset.
 */
#include <cmath>
#include <cstdint>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "drivers/FTW.h"
#include "foundation/printd.h"
#include "foundation/vlmath.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

using namespace tavo_is;

namespace {

// Wait after the clock bits are applied and before the DAC calibration, so the DDS is calibrated
// on its new clock.
constexpr uint32_t kDdsClockSwitchWaitUs = 4000;
// A stored frequency above this is replaced by 3.6 GHz before the DDS frequency is derived from
// it.
constexpr uint64_t kPlanGClamp = 3599999999ull;
// Requests up to this use x1; those up to kPlanGx2Max use x2; any higher request uses x4.
constexpr uint64_t kPlanGx1Max = 1099999999ull;
constexpr uint64_t kPlanGx2Max = 2509999999ull;

// The 1B DDS operations touch bits that mean other things on later boards.
bool is1B(const TAVO_IS* rec, const char* caller) {
  // Gives false, with a debug line naming the caller, on every version other than 1B.
  if (rec->version == TAVO_IS_1B) return true;
  printd("%s: not on version %s\n", caller, TAVO_IS_versionName(rec->version));
  return false;
}

// Selection 0 is the 3 GHz clock (bit 8 set, bit 4 cleared) and 1 is the 500 MHz clock. The
// selection is stored because roundingClearBits reads it. Callers hold the lock.
int ddsClock(TAVO_IS* rec, int selection, const char* caller) {
  if (!is1B(rec, caller) || !chipReady(rec, TAVO_IS_CHIP_AD9914, caller)) return kScpiHardwareMissing;
  rec->ddsClockSelection = selection;
  if (selection == 0) {
    run(rec, {S(8), C(4)});
  } else {
    run(rec, {C(8), S(4)});
  }
  TAVO_IS_applyPreset(rec);
  vlstuff_delay_us_spi(kDdsClockSwitchWaitUs);
  AD9914_calibrateDac(&rec->ad9914);
  // The AD9914 is told its new input frequency, so FTWs calculated afterwards use this clock.
  rec->ddsInputFrequency = vlfreq{selection == 0 ? 3000000000 : 500000000, 0};
  AD9914_presetInputFrequency(&rec->ad9914, rec->ddsInputFrequency);
  return 0;
}

// Clear-bit count of the 1B word rounding: finer for the 500 MHz clock and
// reference mode 1, one more per octave of the LO above 6 MHz.
unsigned roundingClearBits(const TAVO_IS* rec) {
  // Worked example: 500 MHz clock, reference mode 0 and a 25 MHz board frequency. The count starts
  // at 5, and the loop halves 25 MHz to 12.5 MHz (6), then 6.25 MHz (7), then 3.125 MHz (8), so 8
  // bits are cleared.
  unsigned c;
  if (rec->ddsClockSelection == 1)
    c = rec->referenceMode == 1 ? 9 : 5;
  else
    c = rec->referenceMode == 1 ? 7 : 3;
  // The stored board frequency is used here, not the DDS output frequency being set.
  uint64_t f = static_cast<uint64_t>(rec->frequency.whole);
  while (f > 6000000) {
    f /= 2;
    ++c;
  }
  // Capped at 15, however many octaves the frequency spans.
  const unsigned clear = c < 15 ? c : 15;
  printd("rounding=%d   --> clearbits: %d\n", static_cast<int>(c), static_cast<int>(clear));
  return clear;
}

// Plan G: the DDS with its x1/x2/x4 output multiplier (1B).
int planG(TAVO_IS* rec, const vlfreq* f) {
  // Both the AD9914 and the HMC988 must be ready before anything is changed.
  if (!chipReady(rec, TAVO_IS_CHIP_AD9914, "TAVO_IS_setFrequency()") ||
      !chipReady(rec, TAVO_IS_CHIP_HMC988, "TAVO_IS_setFrequency()"))
    return kScpiHardwareMissing;
  // Only the stored frequency is clamped; the multiplier is still chosen from the unclamped
  // request. Example: a 4 GHz request stores 3.6 GHz, selects x4 with shift 2, and the DDS gets
  // 3.6 GHz shifted right by 2.
  if (static_cast<uint64_t>(rec->frequency.whole) > kPlanGClamp) rec->frequency = vlfreq{3600000000, 0};
  const uint64_t requested = static_cast<uint64_t>(f->whole);
  uint32_t multiplier = 4;
  int shift = 2;
  if (requested <= kPlanGx1Max) {
    multiplier = 1;
    shift = 0;
  } else if (requested <= kPlanGx2Max) {
    multiplier = 2;
    shift = 1;
  }
  vlfreq dds = rec->frequency;
  vlfreqShiftRight(&dds, shift);
  double F = 0.0;
  vlfreq2double(f, &F);
  // Below 30 MHz the DDS runs from 500 MHz, otherwise from 3 GHz. The clock is set before the
  // output frequency because ddsClock presets the input frequency that the FTW calculation uses.
  if (F < 30e6)
    TAVO_IS_setDdsInputFrequency500MHz(rec);
  else
    TAVO_IS_setDdsInputFrequency3GHz(rec);
  TAVO_IS_setDdsOutputFrequency(rec, &dds);
  TAVO_IS_setDdsOutputMultiplier(rec, multiplier);
  TAVO_IS_disableDdsOutputDivider(rec);
  return 0;
}

}  // namespace

// The frequency is stored before dispatch because the plans read rec->frequency. lowBand is passed
// only to the 2x plans and planF.
int TAVO_IS_setFrequency(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  Guard g(rec->lock);
  rec->frequency = *f;
  switch (rec->version) {
    case TAVO_IS_1B:
      return planG(rec, f);
    case TAVO_IS_2A:
    case TAVO_IS_2B:
      return planA(rec, f, lowBand);
    case TAVO_IS_2C:
      return planC(rec, f, lowBand);
    case TAVO_IS_2D:
    case TAVO_IS_2E:
      return planD(rec, f, lowBand);
    case TAVO_IS_3A:
      return planE(rec, f);
    case TAVO_IS_3B:
    // 3C carries neither the 1B DDS nor its divider, and the 1B bits mean
    // other things on it: its own AD9164 and table serve as on 3B.
    case TAVO_IS_3C:
      return planF(rec, f, lowBand);
    // Unknown versions change nothing except the stored frequency.
    default:
      printd("TAVO_IS_setFrequency(): no frequency plan for version %s\n", TAVO_IS_versionName(rec->version));
      return kScpiHardwareMissing;
  }
}

// Picks the DDS by version family. 3x versions use the AD9164, with a 3 GHz DAC clock on 3A and 6
// GHz otherwise. 2x versions use the AD9912 from a 1 GHz input. Every other version uses the 1B
// AD9914.
int TAVO_IS_setDdsOutputFrequency(TAVO_IS* rec, const vlfreq* f) {
  Guard g(rec->lock);
  if (is3x(rec)) {
    if (!chipReady(rec, TAVO_IS_CHIP_AD9164, "TAVO_IS_setDdsOutputFrequency()")) return kScpiHardwareMissing;
    const int64_t fdac = rec->version == TAVO_IS_3A ? 3000000000 : 6000000000;
    AD9164_presetFrequencyIn(&rec->ad9164_dds, vlfreq{fdac, 0});
    AD9164_presetFrequencyOut(&rec->ad9164_dds, *f);
    AD9164_applyPreset(&rec->ad9164_dds);
    return 0;
  }
  if (is2x(rec)) {
    if (!chipReady(rec, TAVO_IS_CHIP_AD9912, "TAVO_IS_setDdsOutputFrequency()")) return kScpiHardwareMissing;
    AD9912* dds = &rec->ad9912;
    AD9912_presetDDSIn(dds, vlfreq{1000000000, 0});
    AD9912_presetDDSOut(dds, *f);
    AD9912_calculatePreset(dds);
    uint64_t word = 0;
    AD9912_getFtwOnly(dds, &word);
    // Pattern rounding is switched by 2C menu command 22. When it is on, the word is logged before
    // and after FTW_roundToPattern changes it.
    if (rec->ftwPatternRounding) {
      printd("TAVO_IS_2ABCD: setDDSFrequency(): FTW 0x%016llX\n", static_cast<unsigned long long>(word));
      FTW_roundToPattern(&word, 29, 0);
      printd("TAVO_IS_2ABCD: setDDSFrequency(): rounded FTW 0x%016llX\n", static_cast<unsigned long long>(word));
    }
    AD9912_applyFtwOnly(dds, &word);
    // The AD9912 word takes effect only at this I/O update.
    Device_ioupdate();
    return 0;
  }
  if (!chipReady(rec, TAVO_IS_CHIP_AD9914, "TAVO_IS_setDdsOutputFrequency()")) return kScpiHardwareMissing;
  AD9914_presetOutputFrequency(&rec->ad9914, *f);
  AD9914_calculateFtw(&rec->ad9914);
  // The clear-bit count depends on ddsClockSelection, so the DDS clock must already be chosen.
  if (rec->frequencyRounding) AD9914_roundFtw(&rec->ad9914, roundingClearBits(rec));
  AD9914_applyFtw(&rec->ad9914);
  TAVO_IS_applyPreset(rec);
  return 0;
}

// Moves the DDS output 12 kHz up (up nonzero) or down from the chip record's current output
// frequency. On 1B it returns 0 and changes nothing, and only the 2x and 3x paths reach the I/O
// update.
int TAVO_IS_offsetDdsOutputFrequency(TAVO_IS* rec, int up) {
  Guard g(rec->lock);
  const vlfreq step{12000, 0};
  vlfreq out{};
  if (is3x(rec)) {
    if (!chipReady(rec, TAVO_IS_CHIP_AD9164, "TAVO_IS_offsetDdsOutputFrequency()")) return kScpiHardwareMissing;
    AD9164_getFrequencyOut(&out, &rec->ad9164_dds);
    if (up)
      vlfreqAdd(&out, &out, &step);
    else
      vlfreqSubtract(&out, &out, &step);
    AD9164_presetFrequencyOut(&rec->ad9164_dds, out);
    AD9164_applyPreset(&rec->ad9164_dds);
  } else if (is2x(rec)) {
    if (!chipReady(rec, TAVO_IS_CHIP_AD9912, "TAVO_IS_offsetDdsOutputFrequency()")) return kScpiHardwareMissing;
    AD9912_getDDSOut(&out, &rec->ad9912);
    if (up)
      vlfreqAdd(&out, &out, &step);
    else
      vlfreqSubtract(&out, &out, &step);
    AD9912_setDDSOut(&rec->ad9912, out);
  } else {
    return 0;
  }
  Device_ioupdate();
  return 0;
}

// Only 3x boards are served. The requested phase is scaled by the NCO-to-board frequency ratio.
// The current NCO phase is scaled back to board terms, and the NCO then walks to the target in
// steps no larger than pi/6.
int TAVO_IS_setPhase(TAVO_IS* rec, double radians) {
  Guard g(rec->lock);
  if (!is3x(rec) || !chipReady(rec, TAVO_IS_CHIP_AD9164, "TAVO_IS_setPhase()")) return kScpiHardwareMissing;
  constexpr double kMaxStep = 0.5235987755982988;  // pi / 6
  vlfreq nco{};
  AD9164_getFrequencyOut(&nco, &rec->ad9164_dds);
  double fNco = 0.0, fBoard = 0.0;
  vlfreq2double(&nco, &fNco);
  vlfreq2double(&rec->frequency, &fBoard);
  // A zero frequency on either side gives no ratio, so 0 is returned with the phase unchanged.
  if (fNco == 0.0 || fBoard == 0.0) return 0;  // no ratio to scale by
  const double target = vlmath_fitAngleInto2rad(radians * (fNco / fBoard));
  double value = vlmath_fitAngleInto2rad(AD9164_getPhase(&rec->ad9164_dds) * (fBoard / fNco));
  // Wrapped doubles need not ever compare equal to the target: a bounded
  // number of steps, the last one the target itself.
  const double distance = target - value;
  // Example: a distance of 1.0 rad gives ceil(1.0 / 0.5236) = 2 steps of 0.5. The loop writes one
  // intermediate value and the target is written last. A distance of zero gives no steps and just
  // rewrites the target.
  const int steps = static_cast<int>(std::ceil(std::fabs(distance) / kMaxStep));
  const double step = steps > 0 ? distance / steps : 0.0;
  for (int i = 1; i < steps; ++i) {
    value = vlmath_fitAngleInto2rad(value + step);
    AD9164_setPhase(&rec->ad9164_dds, value);
  }
  AD9164_setPhase(&rec->ad9164_dds, target);
  return 0;
}

// Bit 1 and bit 9 together encode the multiplier. x = 1 clears both and x = 2 sets only bit 1. Any
// other value, including 4 and 0, sets both.
int TAVO_IS_setDdsOutputMultiplier(TAVO_IS* rec, uint32_t x) {
  Guard g(rec->lock);
  if (!is1B(rec, "TAVO_IS_setDdsOutputMultiplier()")) return kScpiHardwareMissing;
  if (x == 1) {
    run(rec, {C(1), C(9)});
  } else if (x == 2) {
    run(rec, {S(1), C(9)});
  } else {
    run(rec, {S(1), S(9)});
  }
  return TAVO_IS_applyPreset(rec);
}

// The HMC988 is powered down before bit 7 is cleared, and the preset is then applied.
int TAVO_IS_disableDdsOutputDivider(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!is1B(rec, "TAVO_IS_disableDdsOutputDivider()") ||
      !chipReady(rec, TAVO_IS_CHIP_HMC988, "TAVO_IS_disableDdsOutputDivider()"))
    return kScpiHardwareMissing;
  HMC988_powerDown(&rec->hmc988);
  clearBit(rec, 7);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_enableDdsOutputDivider(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!is1B(rec, "TAVO_IS_enableDdsOutputDivider()") ||
      !chipReady(rec, TAVO_IS_CHIP_HMC988, "TAVO_IS_enableDdsOutputDivider()"))
    return kScpiHardwareMissing;
  // Bit 7 is set before the HMC988 is configured and powered up; enabling is the reverse order of
  // disabling.
  setBit(rec, 7);
  HMC988_disableExternalSyncPin(&rec->hmc988);
  HMC988_enableRxBufferDcBias(&rec->hmc988);
  HMC988_powerUp(&rec->hmc988);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_setDdsOutputDivider(TAVO_IS* rec, uint32_t divider) {
  Guard g(rec->lock);
  if (!is1B(rec, "TAVO_IS_setDdsOutputDivider()") ||
      !chipReady(rec, TAVO_IS_CHIP_HMC988, "TAVO_IS_setDdsOutputDivider()"))
    return kScpiHardwareMissing;
  // Only the HMC988 divider is written; no preset is applied.
  HMC988_setDivider(&rec->hmc988, divider);
  return 0;
}

int TAVO_IS_setDdsInputFrequency3GHz(TAVO_IS* rec) {
  Guard g(rec->lock);
  return ddsClock(rec, 0, "TAVO_IS_setDdsInputFrequency3GHz()");
}

int TAVO_IS_setDdsInputFrequency500MHz(TAVO_IS* rec) {
  Guard g(rec->lock);
  return ddsClock(rec, 1, "TAVO_IS_setDdsInputFrequency500MHz()");
}

int TAVO_IS_setOutputSourceDds(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!is1B(rec, "TAVO_IS_setOutputSourceDds()")) return kScpiHardwareMissing;
  // Bit 0 cleared selects the DDS as the output; set selects the 10 MHz OCXO.
  clearBit(rec, 0);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_setOutputSourceOcxo10MHz(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!is1B(rec, "TAVO_IS_setOutputSourceOcxo10MHz()")) return kScpiHardwareMissing;
  setBit(rec, 0);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_setFtw(TAVO_IS* rec, uint64_t word) {
  Guard g(rec->lock);
  printd("TAVO_IS_setFtw()\n");
  if (!is1B(rec, "TAVO_IS_setFtw()") || !chipReady(rec, TAVO_IS_CHIP_AD9914, "TAVO_IS_setFtw()"))
    return kScpiHardwareMissing;
  const int rc = AD9914_setFtw(&rec->ad9914, word);
  // A failed AD9914_setFtw returns its code without applying the preset.
  if (rc != 0) return rc;
  return TAVO_IS_applyPreset(rec);
}

uint64_t TAVO_IS_getFtw(TAVO_IS* rec) {
  Guard g(rec->lock);
  printd("TAVO_IS_getFtw()\n");
  // Returns the AD9914 record's word with no version or chip check.
  return AD9914_getFtw(&rec->ad9914);
}
