// RF switching by path state, the power-downs and the power-up that
// restores the board from its record, and the 1B reset.
#include <initializer_list>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

using namespace tavo_is;
using namespace tavo_is::bit;

namespace {

constexpr uint32_t kResetWaitUs = 1000000;

// Before 2D the DDS bit doubles as path 0's RF switch; from 2D on, path 0 has its own RF bit,
// kPath0Rf.
uint32_t path0Bit(const TAVO_IS* rec) { return rec->version < TAVO_IS_2D ? kDds : kPath0Rf; }

// 1B switches its output by power and uses bits 5 and 16 otherwise.
bool rfSwitched(const TAVO_IS* rec, const char* caller) {
  // Every listed version except 1B passes. A version at or past TAVO_IS_VERSIONS fails with the
  // same message, so an unknown record never reaches the bit switching.
  if (rec->version != TAVO_IS_1B && rec->version < TAVO_IS_VERSIONS) return true;
  printd("%s: not on version %s\n", caller, TAVO_IS_versionName(rec->version));
  return false;
}

// pathState picks the RF bits to switch: 0 is path 0, 1 is lower, 2 is upper, and 3 and 4 are path
// 0 plus the lower or upper path. For example, state 3 on a 2C switches kDds and kLowerPathRf
// together.
int switchRf(TAVO_IS* rec, int on, const char* caller) {
  if (!rfSwitched(rec, caller)) return kScpiHardwareMissing;
  const uint32_t p0 = path0Bit(rec);
  uint32_t bits[2] = {};
  int count = 0;
  switch (rec->pathState) {
    case 0: bits[count++] = p0; break;
    case 1: bits[count++] = kLowerPathRf; break;
    case 2: bits[count++] = kUpperPathRf; break;
    case 3: bits[count++] = p0; bits[count++] = kLowerPathRf; break;
    case 4: bits[count++] = p0; bits[count++] = kUpperPathRf; break;
    default:
      // The flag would claim a switch that never happened.
      printd("%s: unknown path state %d\n", caller, static_cast<int>(rec->pathState));
      return kBadArgument;
  }
  // rfOn is written only after pathState has been accepted, so a rejected state leaves the stored
  // flag as it was.
  rec->rfOn = on;
  for (int i = 0; i < count; ++i) {
    if (on)
      setBit(rec, bits[i]);
    else
      clearBit(rec, bits[i]);
  }
  // The bits are changed in the record first and then reach the hardware in this single apply.
  return TAVO_IS_applyPreset(rec);
}

}  // namespace

// ---- RF --------------------------------------------------------------------------------

int TAVO_IS_2A_enableRf(TAVO_IS* rec) {
  Guard g(rec->lock);
  return switchRf(rec, 1, "TAVO_IS_2A_enableRf()");
}

int TAVO_IS_2A_disableRf(TAVO_IS* rec) {
  Guard g(rec->lock);
  return switchRf(rec, 0, "TAVO_IS_2A_disableRf()");
}

int TAVO_IS_2A_disableRfAllBands(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!rfSwitched(rec, "TAVO_IS_2A_disableRfAllBands()")) return kScpiHardwareMissing;
  rec->rfOn = 0;
  // All three RF bits are cleared whatever pathState holds, so this also turns RF off when the
  // state is unknown; pathState itself is left unchanged.
  run(rec, {C(path0Bit(rec)), C(kLowerPathRf), C(kUpperPathRf)});
  return TAVO_IS_applyPreset(rec);
}

// ---- Power -------------------------------------------------------------------------------

int TAVO_IS_fastPowerDown(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Only 1B is handled here. The AD9914 is powered down and latched by the I/O update, and no
  // routing bits are changed.
  if (rec->version != TAVO_IS_1B || !chipReady(rec, TAVO_IS_CHIP_AD9914, "TAVO_IS_fastPowerDown()"))
    return kScpiHardwareMissing;
  AD9914_powerDown(&rec->ad9914);
  Device_ioupdate();
  return 0;
}

int TAVO_IS_3A_fastPowerDown(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!is3x(rec) || !chipReady(rec, TAVO_IS_CHIP_AD9164, "TAVO_IS_3A_fastPowerDown()")) return kScpiHardwareMissing;
  // The outputs, stages, dividers and loop are switched off and applied before the AD9164 is
  // powered down; a second apply follows the power-down.
  run(rec, {C(kLowerStage), C(kUpperStage), C(kPath0Rf), C(kLowerPathRf), C(kUpperPathRf), C(kDds)});
  parkDividers(rec);
  clearBit(rec, kPllOn);
  TAVO_IS_applyPreset(rec);
  AD9164_powerDown(&rec->ad9164_dds);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_fullPowerDown(TAVO_IS* rec) {
  Guard g(rec->lock);
  const char* caller = "TAVO_IS_fullPowerDown()";
  // Each family first checks its chips, then clears its bits, applies them, and only then powers
  // its DDS (and on 2A/2B the ADF5355) down. The final apply after the switch runs for every known
  // version.
  switch (rec->version) {
    case TAVO_IS_2A:
    case TAVO_IS_2B:
      if (!chipReady(rec, TAVO_IS_CHIP_AD9912, caller) || !chipReady(rec, TAVO_IS_CHIP_ADF5355, caller))
        return kScpiHardwareMissing;
      // With all five stage bits cleared, output dividers A and B both fall back to 1, the row
      // with no stages on.
      run(rec, {C(kDds), C(kLowerPathRf), C(kUpperPathRf), C(21), C(12), C(kDividerAx2), C(kDividerAx4),
                C(kDividerAx8), C(kDividerBx2), C(kDividerBx3), C(kPllOn)});
      TAVO_IS_applyPreset(rec);
      AD9912_powerDown(&rec->ad9912);
      ADF5355_powerDown(&rec->adf5355);
      Device_ioupdate();
      break;
    case TAVO_IS_2C:
      if (!chipReady(rec, TAVO_IS_CHIP_AD9912, caller)) return kScpiHardwareMissing;
      parkDividers(rec);
      run(rec, {C(kDds), C(kLowerPathRf), C(kUpperPathRf), C(21), C(12), C(kPllOn)});
      TAVO_IS_applyPreset(rec);
      AD9912_powerDown(&rec->ad9912);
      Device_ioupdate();
      break;
    case TAVO_IS_2D:
    case TAVO_IS_2E:
      if (!chipReady(rec, TAVO_IS_CHIP_AD9912, caller)) return kScpiHardwareMissing;
      run(rec, {C(kLowerStage), C(kUpperStage), C(kPath0Rf), C(kLowerPathRf), C(kUpperPathRf), C(kDds),
                C(kFixedReference2D), C(18), C(19), C(12), C(0), C(4), C(3), C(11), C(2), C(10), C(21)});
      parkDividers(rec);
      clearBit(rec, kPllOn);
      TAVO_IS_applyPreset(rec);
      AD9912_powerDown(&rec->ad9912);
      Device_ioupdate();
      break;
    case TAVO_IS_3A:
    case TAVO_IS_3B:
    case TAVO_IS_3C:
      if (!chipReady(rec, TAVO_IS_CHIP_AD9164, caller)) return kScpiHardwareMissing;
      run(rec, {C(kLowerStage), C(kUpperStage), C(kPath0Rf), C(kLowerPathRf), C(kUpperPathRf), C(kDds), C(23), C(12),
                C(18), C(19), C(4), C(kRefOut), C(3), C(11), C(2), C(31), C(10), C(21)});
      parkDividers(rec);
      clearBit(rec, kPllOn);
      TAVO_IS_applyPreset(rec);
      AD9164_powerDown(&rec->ad9164_dds);
      break;
    case TAVO_IS_1B: {
      // 1B stops on the fast power-down's error before clearing its bits 10 and 5.
      const int rc = TAVO_IS_fastPowerDown(rec);
      if (rc != 0) return rc;
      run(rec, {C(10), C(5)});
      break;
    }
    default:
      return kScpiHardwareMissing;
  }
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_powerUp(TAVO_IS* rec) {
  Guard g(rec->lock);
  // On 1B the reference is restored and applied before the AD9914 powers up, and the DAC is
  // calibrated only after that power-up has been latched.
  if (rec->version == TAVO_IS_1B) {
    if (!chipReady(rec, TAVO_IS_CHIP_AD9914, "TAVO_IS_powerUp()")) return kScpiHardwareMissing;
    restoreReference(rec);
    TAVO_IS_applyPreset(rec);
    AD9914_powerUp(&rec->ad9914);
    Device_ioupdate();
    AD9914_calibrateDac(&rec->ad9914);
    Device_ioupdate();
    return 0;
  }
  // Other versions are rebuilt from the record: reference, reference output, then the stored
  // frequency through the full plan.
  if (rec->version >= TAVO_IS_VERSIONS) return kScpiHardwareMissing;
  // Modes 3 and 4 are applied again: the power-down cleared their bits.
  const int ref = restoreReference(rec);
  // The power-down cleared the output switch as well on 3x.
  if (atLeast(rec, TAVO_IS_2E)) TAVO_IS_2E_updateRefOut(rec);
  // Low band (path 0 side) at and below the threshold, as the device layer means it.
  const uint64_t thresholdHz = rec->thresholdFrequency * 1000000ull;
  // thresholdFrequency is in MHz, and only the whole hertz are compared. With a threshold of 3000
  // and a frequency of 3000000000 Hz, the result is lowBand 1; at 3000000001 Hz it is 0.
  const int lowBand = static_cast<uint64_t>(rec->frequency.whole) > thresholdHz ? 0 : 1;
  const vlfreq f = rec->frequency;
  const int rc = TAVO_IS_setFrequency(rec, &f, lowBand);
  // An error from setFrequency takes precedence; otherwise the reference restore's result is
  // returned.
  return rc != 0 ? rc : ref;
}

int TAVO_IS_reset(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (rec->version != TAVO_IS_1B || !chipReady(rec, TAVO_IS_CHIP_AD9914, "TAVO_IS_reset()")) return kScpiHardwareMissing;
  printd("TAVO_IS_reset(): DDS reset...\n");
  // The reset pulse goes straight to the SRI, outside the preset, and is held high for one second.
  SRI_setBit(&rec->sri, 2);
  Device_ioupdate();
  vlstuff_delay_us(kResetWaitUs);
  SRI_clearBit(&rec->sri, 2);
  Device_ioupdate();
  printd("TAVO_IS_reset(): DDS reset done\n");
  TAVO_IS_setInternalReference100x1MHz(rec);
  TAVO_IS_setOutputSourceDds(rec);
  TAVO_IS_setDdsInputFrequency3GHz(rec);
  printd("TAVO_IS_reset(): internal reference configuration\n");
  vlstuff_delay_us(kResetWaitUs);
  printd("TAVO_IS_reset(): DDS configuration\n");
  AD9914* dds = &rec->ad9914;
  // The AD9914 is reinitialised at its existing address. Its 3 GHz input matches the input setting
  // chosen just above, and the tuning word is computed and applied before power-up.
  AD9914_init(dds, dds->address);
  AD9914_presetInputFrequency(dds, vlfreq{3000000000, 0});
  AD9914_presetOutputFrequency(dds, vlfreq{0, 0});
  AD9914_calculateFtw(dds);
  AD9914_applyFtw(dds);
  AD9914_powerUp(dds);
  AD9914_enableProfileMode(dds);
  Device_ioupdate();
  AD9914_calibrateDac(dds);
  const vlfreq f{100000000, 0};
  // The board comes back at 100 MHz in the low band; the result of this call is not passed on, so
  // reset returns 0.
  TAVO_IS_setFrequency(rec, &f, 1);
  return 0;
}
