// Frequency offset (the LO moved away from the stored frequency, which is
// kept) and the 3B LO-option tuning.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

using namespace tavo_is;
using namespace tavo_is::bit;

namespace {

// Lowest VCO frequency; multiplier() raises a target until target times multiplier reaches it.
constexpr double kVcoMin = 10.2e9;
// Highest VCO frequency on 3B; offset3B() lowers its multiplier until target times multiplier is
// at or below it.
constexpr double kVcoMax3B = 20.4e9;
constexpr uint64_t k2CDdsMax = 400000000;
constexpr uint64_t k2CLowerPathMax = 4999999999ull;
constexpr uint64_t k2DDdsMax = 225000000;
constexpr uint64_t k2DPath0Max = 1299999999ull;
constexpr uint64_t kLowerPathMax = 4499999999ull;
constexpr uint64_t k3ADdsMax = 1300000000;
constexpr double k3BDdsBelow = 90e6;
constexpr double k2ABLowBandBelow = 2e9;
constexpr uint32_t kFallbackWaitUs = 10000;


// VCO multiplier reaching the threshold: doubling from 2 (2C, and 2D-3A in
// base-2 mode) or counting up.
uint32_t multiplier(double t, bool base2) {
  // A target already at 10.2 GHz or above needs no multiplier. Example: 2.2 GHz doubles 2, 4, 8 to
  // 17.6 GHz and gets 8, or counts up to 5 for 11 GHz. Counting up stops at 127. Doubling stops at
  // 128, because 64 is still below the 127 cap and doubles past it. A target of 0 therefore ends
  // at the cap.
  if (t >= kVcoMin) return 1;
  uint32_t m = base2 ? 2 : 1;
  while (t * m < kVcoMin && m < 127) m = base2 ? m * 2 : m + 1;
  return m;
}

// Result of programLoop(): output multiplier m, feedback divider n, and the VCO and DDS
// frequencies derived from them.
struct Loop {
  uint32_t m, n;
  vlfreq vco, dds;
};

// VCO = T x M, N from the board's table, the DDS at VCO / N; written to the
// three divider fields (reference 1).
Loop programLoop(TAVO_IS* rec, uint64_t t, uint32_t m) {
  Loop p{};
  p.m = m;
  const vlfreq target{static_cast<int64_t>(t), 0};
  vlfreqMultiplyByInt32(&p.vco, &target, m);
  // The table row is chosen by the VCO frequency, not the target.
  const int row = TAVO_IS_lutLookup(rec->lut, rec->lutLength, static_cast<uint64_t>(p.vco.whole));
  // An empty table or a zero divider gives n = 1, so the division below never divides by zero.
  p.n = rec->lutLength > 0 && rec->lut[row].divider ? rec->lut[row].divider : 1;
  vlfreqDivideByInt32(&p.dds, &p.vco, p.n);
  // Only the fields are written here; the callers push the DDS frequency and trigger the update
  // afterwards.
  TAVO_IS_2C_setPfdFeedbackDivider(rec, p.n);
  TAVO_IS_2C_setRfVcoDivider(rec, p.m);
  TAVO_IS_2C_setPfdDdsDivider(rec, 1);
  return p;
}

// Retunes the whole synthesizer to the offset target, then puts the stored frequency back so the
// offset does not replace it.
int offset2AB(TAVO_IS* rec, uint64_t t, double previous) {
  const vlfreq stored = rec->frequency;
  const vlfreq target{static_cast<int64_t>(t), 0};
  // The band flag comes from the frequency before the offset. Example: at 1.9 GHz, an offset to
  // 2.1 GHz still passes 1.
  const int rc = TAVO_IS_setFrequency(rec, &target, previous < k2ABLowBandBelow ? 1 : 0);
  rec->frequency = stored;
  return rc;
}

int offset2C(TAVO_IS* rec, uint64_t t) {
  // Each helper first requires its DDS chip and returns kScpiHardwareMissing without touching the
  // board when it is absent.
  if (!chipReady(rec, TAVO_IS_CHIP_AD9912, "TAVO_IS_setFrequencyOffset()")) return kScpiHardwareMissing;
  const vlfreq target{static_cast<int64_t>(t), 0};
  // Up to 400 MHz the DDS drives the output directly: the PLL is off, both RF paths are off and
  // path 0 is used.
  if (t <= k2CDdsMax) {
    clearBit(rec, kPllOn);
    parkDividers(rec);
    run(rec, {C(kLowerPathRf), C(kUpperPathRf)});
    rec->pathState = 0;
    clearBit(rec, kDdsRoute);
    // The DDS output bit follows the caller's RF-on state instead of being forced on.
    if (rec->rfOn)
      setBit(rec, kDds);
    else
      clearBit(rec, kDds);
    TAVO_IS_applyPreset(rec);
    AD9912_powerUp(&rec->ad9912);
    TAVO_IS_setDdsOutputFrequency(rec, &target);
    Device_ioupdate();
    return 0;
  }
  // Above 400 MHz the DDS is the PLL reference; the bits are applied in the listed order before
  // the loop is programmed.
  run(rec, {S(kDds), S(kDdsRoute), C(kFixedReference), S(kPllOn)});
  TAVO_IS_applyPreset(rec);
  const Loop p = programLoop(rec, t, multiplier(static_cast<double>(t), true));
  AD9912_powerUp(&rec->ad9912);
  TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
  Device_ioupdate();
  // Path 2 is used from 5 GHz up, path 1 below that.
  if (t > k2CLowerPathMax) {
    rec->pathState = 2;
    setBit(rec, kPathSelect);
    rfSet(rec, kUpperPathRf);
    clearBit(rec, kLowerPathRf);
  } else {
    rec->pathState = 1;
    clearBit(rec, kPathSelect);
    rfSet(rec, kLowerPathRf);
    clearBit(rec, kUpperPathRf);
  }
  // Only this final preset's status is returned; earlier calls' results are ignored.
  return TAVO_IS_applyPreset(rec);
}

// Same plan as 2C, but the DDS limit is 225 MHz and there are three PLL paths with separate stage
// bits.
int offset2DE(TAVO_IS* rec, uint64_t t) {
  if (!chipReady(rec, TAVO_IS_CHIP_AD9912, "TAVO_IS_setFrequencyOffset()")) return kScpiHardwareMissing;
  const vlfreq target{static_cast<int64_t>(t), 0};
  if (t > k2DDdsMax) {
    AD9912_powerUp(&rec->ad9912);
    run(rec, {S(kDds), C(kDdsRoute), C(kFixedReference), C(kFixedReference2D), S(kPllOn)});
    TAVO_IS_applyPreset(rec);
    // The multiplier steps (doubling or counting) follow the board's vcoDividerBase2 setting.
    const Loop p = programLoop(rec, t, multiplier(static_cast<double>(t), rec->vcoDividerBase2 != 0));
    printd("\t\tTAVO_IS_setFrequencyOffset(2D): Fractional  Mode: Multiplier is %i, divider is %i, ddsFreq is %llu\n",
           static_cast<int>(p.m), static_cast<int>(p.n), static_cast<unsigned long long>(p.dds.whole));
    TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
    Device_ioupdate();
    // Example: 1.2 GHz uses path 0, 3 GHz path 1, and 4.5 GHz or more path 2. In each branch all
    // other path bits are cleared before the chosen stage and RF bit are set.
    if (t <= k2DPath0Max) {
      rec->pathState = 0;
      run(rec, {C(kPathSelect), S(kLowerStage)});
      printd("\t\tTAVO_IS_setFrequency(2D): use 0 to 1G path\n");
      run(rec, {C(kPath0Rf), C(kLowerPathRf), C(kUpperStage), C(kUpperPathRf)});
      rfSet(rec, kPath0Rf);
    } else if (t <= kLowerPathMax) {
      rec->pathState = 1;
      clearBit(rec, kPathSelect);
      printd("\t\tTAVO_IS_setFrequency(2D): use 1 to 5G path\n");
      run(rec, {C(kPath0Rf), C(kLowerPathRf), C(kUpperStage), C(kUpperPathRf), S(kLowerStage)});
      rfSet(rec, kLowerPathRf);
    } else {
      rec->pathState = 2;
      setBit(rec, kPathSelect);
      printd("\t\tTAVO_IS_setFrequency(2D): use 5 to 20G path\n");
      run(rec, {C(kPath0Rf), C(kLowerStage), C(kLowerPathRf), C(kUpperPathRf), S(kUpperStage)});
      rfSet(rec, kUpperPathRf);
    }
  } else {
    // DDS mode: every PLL and path bit is cleared first, so no earlier PLL route stays on.
    rec->pathState = 0;
    parkDividers(rec);
    run(rec, {C(kPllOn), C(kFixedReference), C(kFixedReference2D), C(kDds), C(kPath0Rf), C(kLowerStage),
              C(kUpperStage), C(kLowerPathRf), C(kUpperPathRf)});
    // Path 0 carries the DDS only with kDdsRoute, as the frequency plan sets it.
    setBit(rec, kDdsRoute);
    TAVO_IS_applyPreset(rec);
    AD9912_powerUp(&rec->ad9912);
    printd("\t\tTAVO_IS_setFrequencyOffset(2D): DDS Mode: ddsFreq is %llu\n", static_cast<unsigned long long>(t));
    TAVO_IS_setDdsOutputFrequency(rec, &target);
    Device_ioupdate();
    rfSet(rec, kPath0Rf);
  }
  return TAVO_IS_applyPreset(rec);
}

// Reads the VCO tune voltage. A missing converter also reads 0, so a 0 does not show that the chip
// is present.
unsigned pllTune(TAVO_IS* rec) {
  return chipReady(rec, TAVO_IS_CHIP_AD7940_VCO, "TAVO_IS_setFrequencyOffset()") ? AD7940_getValue(&rec->ad7940_vco)
                                                                                 : 0;
}

// Like 2D/2E, but with the AD9164 NCO as the DDS, a 1.3 GHz DDS limit and two PLL paths split at
// 4.5 GHz.
int offset3A(TAVO_IS* rec, uint64_t t) {
  if (!chipReady(rec, TAVO_IS_CHIP_AD9164, "TAVO_IS_setFrequencyOffset()")) return kScpiHardwareMissing;
  const vlfreq target{static_cast<int64_t>(t), 0};
  if (t > k3ADdsMax) {
    AD9164_powerUpNco(&rec->ad9164_dds);
    run(rec, {S(kDds), C(kDdsRoute), C(kFixedReference), S(kPllOn)});
    TAVO_IS_applyPreset(rec);
    const Loop p = programLoop(rec, t, multiplier(static_cast<double>(t), rec->vcoDividerBase2 != 0));
    printd("TAVO_IS_setFrequencyOffset(3AB): Fractional  Mode: Multiplier is %i, divider is %i, ddsFreq is %llu\n",
           static_cast<int>(p.m), static_cast<int>(p.n), static_cast<unsigned long long>(p.dds.whole));
    TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
    if (t > kLowerPathMax) {
      rec->pathState = 2;
      printd("TAVO_IS_setFrequencyOffset(3AB): use 4.5 to 20G path\n");
      run(rec, {S(kPathSelect), C(kPath0Rf), C(kLowerStage), C(kLowerPathRf), C(kUpperPathRf), S(kUpperStage)});
      rfSet(rec, kUpperPathRf);
    } else {
      rec->pathState = 1;
      printd("TAVO_IS_setFrequencyOffset(3AB): use 1.3 to 4.5G path\n");
      run(rec, {C(kPathSelect), C(kPath0Rf), C(kLowerPathRf), C(kUpperStage), C(kUpperPathRf), S(kLowerStage)});
      rfSet(rec, kLowerPathRf);
    }
  } else {
    // At or below 1.3 GHz the NCO output goes straight to path 0.
    rec->pathState = 0;
    parkDividers(rec);
    run(rec, {C(kPllOn), C(kFixedReference), C(kDds), C(kPath0Rf), C(kLowerStage), C(kUpperStage), C(kLowerPathRf),
              C(kUpperPathRf)});
    // Path 0 carries the DDS only with kDdsRoute, as the frequency plan sets it.
    setBit(rec, kDdsRoute);
    AD9164_powerUpNco(&rec->ad9164_dds);
    printd("TAVO_IS_setFrequencyOffset(3AB): DDS Mode: ddsFreq is %llu\n", static_cast<unsigned long long>(t));
    TAVO_IS_setDdsOutputFrequency(rec, &target);
    rfSet(rec, kPath0Rf);
  }
  return TAVO_IS_applyPreset(rec);
}

// Unlike 2C to 3A, the multiplier counts down from 127 to the largest value that keeps the VCO at
// or below 20.4 GHz.
int offset3B(TAVO_IS* rec, uint64_t t) {
  if (!chipReady(rec, TAVO_IS_CHIP_AD9164, "TAVO_IS_setFrequencyOffset()")) return kScpiHardwareMissing;
  const vlfreq target{static_cast<int64_t>(t), 0};
  const double T = static_cast<double>(t);
  if (T >= k3BDdsBelow) {
    AD9164_powerUpNco(&rec->ad9164_dds);
    run(rec, {S(kDds), C(kDdsRoute), C(kFixedReference), S(kPllOn)});
    TAVO_IS_applyPreset(rec);
    uint32_t m = 127;
    while (m > 1 && T * m > kVcoMax3B) --m;
    const Loop p = programLoop(rec, t, m);
    // The 3A resistances, and the output path left as it was.
    TAVO_IS_2D_setResistancePllPotentiometer(rec, p.n < 6 ? 200 : (p.n <= 7 ? 120 : 10));
    printd(
        "TAVO_IS_setFrequencyOffset(3B): FRACTIONAL: Output Divider is %i, Loop N Divider is %i, vcoFreq=%0.3f MHz "
        "ddsFreq (=PFD) is %llu  R1=%d \n",
        static_cast<int>(p.m), static_cast<int>(p.n), vlfreqToDouble(p.vco) / 1e6,
        static_cast<unsigned long long>(p.dds.whole), static_cast<int>(rec->loopResistance));
    TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
    TAVO_IS_applyPreset(rec);
    printd("---> PLLVtune = %u\n", pllTune(rec));
    // The PLL branch returns 0 without setting pathState or the path bits.
    return 0;
  }
  // Below 90 MHz the NCO drives path 0 with the PLL, fixed reference and both stages off.
  parkDividers(rec);
  run(rec, {C(kPllOn), C(kFixedReference), C(kDds), C(kLowerStage), C(kUpperStage), C(kLowerPathRf), C(kUpperPathRf)});
  TAVO_IS_applyPreset(rec);
  clearBit(rec, kPath0Rf);
  AD9164_powerUpNco(&rec->ad9164_dds);
  TAVO_IS_setDdsOutputFrequency(rec, &target);
  rec->pathState = 0;
  printd("TAVO_IS_setFrequencyOffset(3B): use DDS < 90 MHz  path\n");
  // The 3B loop bit for path 0 is cleared and the DDS route enabled before the RF output is
  // switched on.
  run(rec, {C(kPath0Loop3B), S(kDdsRoute)});
  rfSet(rec, kPath0Rf);
  return TAVO_IS_applyPreset(rec);
}

}  // namespace

// Adds the offset to the stored frequency and tunes the LO there for the board version;
// rec->frequency itself is never changed. The lock is held through the whole retune.
int TAVO_IS_setFrequencyOffset(TAVO_IS* rec, int32_t offset) {
  Guard g(rec->lock);
  const double previous = vlfreqToDouble(rec->frequency);
  const double next = previous + static_cast<double>(offset);
  printd("previous: %.6fMHz; offset: %.6fMHz, new: %.6fMHz\n", previous / 1e6, offset / 1e6, next / 1e6);
  // A negative target would wrap to an enormous frequency.
  if (next < 0.0) {
    printd("TAVO_IS_setFrequencyOffset(): target below 0 Hz\n");
    return kBadArgument;
  }
  // Truncation drops any fractional hertz. Example: 1 GHz with offset -2000 gives 999998000 Hz.
  const uint64_t t = static_cast<uint64_t>(std::trunc(next));
  switch (rec->version) {
    case TAVO_IS_2A:
    case TAVO_IS_2B:
      return offset2AB(rec, t, previous);
    case TAVO_IS_2C:
      return offset2C(rec, t);
    case TAVO_IS_2D:
    case TAVO_IS_2E:
      return offset2DE(rec, t);
    case TAVO_IS_3A:
      return offset3A(rec, t);
    case TAVO_IS_3B:
      return offset3B(rec, t);
    // Other versions change nothing and still return 0.
    default:
      return 0;
  }
}

// Stores the frequency for every version, but only 3B is tuned.
int TAVO_IS_setFrequencyOptionLO(TAVO_IS* rec, const vlfreq* f, int /*unused*/) {
  Guard g(rec->lock);
  rec->frequency = *f;
  if (rec->version != TAVO_IS_3B) return 0;
  const double F = vlfreqToDouble(*f);
  // Integer mode at 90 MHz or above is not planned here: it sets resistance 500, reports the
  // fallback and waits 10 ms, then falls through to the fractional plan.
  if (rec->integerMode && F >= k3BDdsBelow) {
    printd("TAVO_IS_setFrequency(3B): INTN / LOW IF  Mode 1.3...20GHz    f=%0.6f MHz\n", F / 1e6);
    rec->bandState = 1;
    TAVO_IS_2D_setResistancePllPotentiometer(rec, 500);
    rec->ifPlanned = -1.0;
    printd(
        "TAVO_IS_setFrequency(3B): No integer-mode frequency found, IntegerModeSettingValid = FALSE, change to "
        "fractional-mode\n");
    vlstuff_delay_us(kFallbackWaitUs);
  }
  // Every 3B call clears the planned IF and sets bandState 1 before planning.
  rec->ifPlanned = -1.0;
  rec->bandState = 1;
  // Plan F's fractional steps: its integer branch is kept out by the flag,
  // which the caller's setting gets back afterwards.
  const int32_t integerMode = rec->integerMode;
  rec->integerMode = 0;
  const int rc = planF(rec, f, 0);  // the band flag only steers the integer branch
  rec->integerMode = integerMode;
  return rc;
}
