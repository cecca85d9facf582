// Reference modes, the reference output, and the checks of the reference
// loop: lock acquisition after modes 3 and 4, the phase-lock check and the
// readiness test.
//
// The "ref" tune line is forced by the converter the version carries: the
// AD5640 on 2A-2E, channel 1 of the AD5643 on 3x.
#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/printd.h"
#include "foundation/vlmath.h"
#include "foundation/vlstuff.h"

using namespace tavo_is;

namespace {

// 100 ms between forcing the tune line and reading it back.
constexpr uint32_t kSettleUs = 100000;
// 1 s after release, so the loop can settle before the reading is judged, in both the phase-lock
// check and the readiness test.
constexpr uint32_t kReleaseSettleUs = 1000000;

// Lock acquisition: the tune line forced low, then high, then released.
constexpr uint32_t kAcquireLow = 7400;
constexpr uint32_t kAcquireHigh = 9000;
constexpr unsigned kAcquireFirstMin = 100;  // the first reading must exceed it
// Upper bound for the second reading after release; the acquisition judges the loop locked only
// when both bounds hold.
constexpr unsigned kAcquireSecondMax = 15999;

// Phase-lock check.
constexpr uint32_t kCheckHigh = 8300;
constexpr uint32_t kCheckLow = 8100;
constexpr unsigned kCheckMin = 400;
// The reading after release must lie in 400..16150 inclusive; outside that range the check reports
// unlocked without comparing any differences.
constexpr unsigned kCheckMax = 400 + 15750;
constexpr int kCheckDrift = 50;

// Readiness: the second reading in 6001..9499, the two within 100.
constexpr unsigned kReadyMin = 6001;
// Added to kReadyMin this gives 9499, the top of the ready window.
constexpr unsigned kReadySpan = 3498;
constexpr int kReadyDrift = 100;

// True on the given version or any later one; otherwise the caller's name and the version go to
// the debug output, so the refusal can be traced.
bool notBefore(const TAVO_IS* rec, uint32_t first, const char* caller) {
  if (atLeast(rec, first)) return true;
  printd("%s: not on version %s\n", caller, TAVO_IS_versionName(rec->version));
  return false;
}

// The 2A-family operations: their bits are DDS, clock and output-source
// lines on 1B, which has its own two routings.
bool notOn1B(const TAVO_IS* rec, const char* caller) {
  // Also refuses a version value at or past TAVO_IS_VERSIONS, so an out-of-range version never
  // runs a 2A-family recipe.
  if (rec->version != TAVO_IS_1B && rec->version < TAVO_IS_VERSIONS) return true;
  printd("%s: not on version %s\n", caller, TAVO_IS_versionName(rec->version));
  return false;
}

// Tests the chip's bit in chipsSetUp; the helpers below drive only the converter whose bit is set.
bool has(const TAVO_IS* rec, TAVO_IS_Chip chip) { return (rec->chipsSetUp & (1u << chip)) != 0; }

// The DAC that forces the "ref" tune line.
bool refForceReady(const TAVO_IS* rec, const char* caller) {
  // A DAC that is already set up is used without further checks; otherwise chipReady is asked
  // about the converter this version carries, with caller naming the operation in its report.
  if (has(rec, TAVO_IS_CHIP_AD5643_REF) || has(rec, TAVO_IS_CHIP_AD5640_REF)) return true;
  return chipReady(rec, is3x(rec) ? TAVO_IS_CHIP_AD5643_REF : TAVO_IS_CHIP_AD5640_REF, caller);
}

// Normal operation with the code (the AD5643 takes the code first).
void refForce(TAVO_IS* rec, uint32_t code) {
  if (has(rec, TAVO_IS_CHIP_AD5643_REF)) {
    // The AD5643 gets the code on channel 1 first and then mode 0 on the same channel, so the line
    // is driven at the new code as soon as it is driven at all; the AD5640 is switched to mode 0
    // first and then written.
    AD5643_setValue(&rec->ad5643_ref, code, 1);
    AD5643_setOperatingMode(&rec->ad5643_ref, 0, 1);
  } else {
    AD5640_setOpMode(&rec->ad5640_ref, 0);
    AD5640_setValue(&rec->ad5640_ref, code);
  }
}

// Changes only the code and keeps the operating mode refForce set; it is used for the second
// forced level, while the line is already driven.
void refForceCode(TAVO_IS* rec, uint32_t code) {
  if (has(rec, TAVO_IS_CHIP_AD5643_REF))
    AD5643_setValue(&rec->ad5643_ref, code, 1);
  else
    AD5640_setValue(&rec->ad5640_ref, code);
}

// Three-state: the loop drives the tune line again.
void refRelease(TAVO_IS* rec) {
  // Mode 1 on channel 1 of the AD5643, or mode 3 on the AD5640, stops the DAC driving the line.
  if (has(rec, TAVO_IS_CHIP_AD5643_REF))
    AD5643_setOperatingMode(&rec->ad5643_ref, 1, 1);
  else
    AD5640_setOpMode(&rec->ad5640_ref, 3);
}

// One conversion of the "ref" ADC per call, so each call below gives a fresh reading.
unsigned refReading(TAVO_IS* rec) { return AD7940_getValue(&rec->ad7940_ref); }

// Debug format strings for acquireRefLock, each taking one %u reading; low, high and tune may be
// null to skip those lines, while locked or unlocked is always printed.
struct AcquireLines {
  const char* low;   // null: no tune-voltage lines
  const char* high;
  const char* tune;
  const char* locked;
  const char* unlocked;
};

// Forces the tune line low and high, hands it back to the loop and judges
// whether the loop pulled it into range; the verdict goes to the debug
// output only.
void acquireRefLock(TAVO_IS* rec, const AcquireLines& lines) {
  // Without the forcing DAC or the reading ADC nothing is forced and no verdict is printed.
  if (!refForceReady(rec, "TAVO_IS lock acquisition") ||
      !chipReady(rec, TAVO_IS_CHIP_AD7940_REF, "TAVO_IS lock acquisition"))
    return;
  refForce(rec, kAcquireLow);
  vlstuff_delay_us(kSettleUs);
  if (lines.low) printd(lines.low, refReading(rec));
  refForceCode(rec, kAcquireHigh);
  vlstuff_delay_us(kSettleUs);
  if (lines.high) printd(lines.high, refReading(rec));
  refRelease(rec);
  vlstuff_delay_us(kSettleUs);
  if (lines.tune) printd(lines.tune, refReading(rec));
  // The verdict is decided on these two readings after release, but the value printed with it
  // comes from a further reading.
  const unsigned first = refReading(rec);
  const unsigned second = refReading(rec);
  // Example: first 4200 and second 4210 give locked (4200 > 100, 4210 <= 15999); a first reading
  // of 50 gives unlocked whatever the second is.
  const bool locked = first > kAcquireFirstMin && second <= kAcquireSecondMax;
  printd(locked ? lines.locked : lines.unlocked, refReading(rec));
}

// ---- Routings -------------------------------------------------------------------------

constexpr uint32_t kAny = kAnyVersion;
constexpr uint32_t kTo2C = upToVersion(TAVO_IS_2C);
constexpr uint32_t kTo2E = upToVersion(TAVO_IS_2E);
constexpr uint32_t kFrom2C = fromVersion(TAVO_IS_2C);
constexpr uint32_t k3x = fromVersion(TAVO_IS_3A);
constexpr uint32_t kOnly2C = onlyVersion(TAVO_IS_2C);

// 1B's own two.
constexpr rf::Step k1B100x1MHz[] = {C(3), C(10), S(5), S(6), C(11)};
constexpr rf::Step k1B10x10MHz[] = {S(3), S(10), C(5), S(6), S(11)};

// Mode 1: 100 MHz x10.
constexpr VersionStep k100MhzX10[] = {
    {kTo2E, C(0)}, {kAny, C(12)}, {kFrom2C, C(10)}, {kFrom2C, C(4)}, {kAny, S(21)}, {kAny, S(18)},
    {k3x, S(23)},  {kTo2C, C(20)}, {kAny, C(3)},     {kAny, C(2)},    {kAny, S(11)}, {kAny, C(19)},
};
// Mode 0: 10 MHz x100 (2A-2E).
constexpr VersionStep k10MhzX100[] = {
    {kAny, S(0)},  {kAny, S(12)}, {kFrom2C, S(10)}, {kFrom2C, C(4)}, {kAny, C(21)}, {kAny, S(18)},
    {kTo2C, C(20)}, {kAny, S(3)}, {kAny, C(2)},      {kAny, C(11)},   {kAny, C(19)},
};
// Mode 2: the 1 GHz VCSO (2A-2C).
constexpr VersionStep k1Ghz[] = {
    {kAny, C(0)},  {kAny, C(12)}, {kOnly2C, C(10)}, {kOnly2C, C(4)}, {kAny, C(21)}, {kAny, C(18)},
    {kAny, S(20)}, {kAny, C(3)},  {kAny, C(2)},      {kAny, C(11)},   {kAny, C(19)},
};
// Mode 3: 100 MHz through the PLL x10, then the loop closed.
constexpr VersionStep kPllX10[] = {
    {kTo2C, C(20)}, {kAny, S(12)}, {kFrom2C, S(10)}, {kFrom2C, C(4)}, {kAny, C(11)},
    {kTo2E, C(0)},  {kAny, S(21)}, {k3x, S(23)},
};
// Run only after the first routing has been applied and has settled; these steps close the loop,
// and the lock acquisition follows them.
constexpr rf::Step kPllX10Closed[] = {S(19), S(18), S(3), S(2)};
// Mode 4: the external 10 MHz (2C and later), then the loop closed.
constexpr VersionStep kExternal10M[] = {
    {kTo2C, C(20)}, {kAny, C(10)}, {kAny, C(11)}, {kAny, C(3)}, {kTo2E, C(0)}, {kAny, S(21)}, {k3x, S(23)},
};
constexpr rf::Step kExternal10MClosed[] = {S(12), S(2), S(19), S(18), S(4)};

// force runs the whole sequence even when mode 3 is already stored; the public setter passes false
// and restoreReference passes true.
int pllX10(TAVO_IS* rec, bool force) {
  if (!notOn1B(rec, "TAVO_IS_2A_setInternalReference100MhzPllX10()")) return kScpiHardwareMissing;
  if (rec->referenceMode == 3 && !force) return 0;
  printd("TAVO_IS_2ABCDE_3A_setInternalReference100MhzPLL()   ---> LN\n");
  // The mode is stored before any hardware step, so a failed apply still leaves 3 here, and a
  // later restoreReference repeats mode 3.
  rec->referenceMode = 3;
  run(rec, kPllX10);
  // The recipe steps only change the preset image; this apply writes them to the board, which is
  // why each stage is applied before its settle delay.
  TAVO_IS_applyPreset(rec);
  vlstuff_delay_us(kSettleUs);
  run(rec, kPllX10Closed);
  TAVO_IS_applyPreset(rec);
  acquireRefLock(rec, {nullptr, nullptr, nullptr,
                       "TAVO_IS_2ABCD_setInternalReference100MhzPllX10(): VCO locked, ADC %u\n",
                       "TAVO_IS_2ABCD_setInternalReference100MhzPllX10(): VCO unlocked, ADC %u\n"});
  // The result of this last apply is the operation's result; the earlier applies and the lock
  // verdict are not returned.
  return TAVO_IS_applyPreset(rec);
}

int external10M(TAVO_IS* rec, bool force) {
  // Refused before 2C with kScpiHardwareMissing, and the mode is left unchanged.
  if (!notBefore(rec, TAVO_IS_2C, "TAVO_IS_2C_setInternalReferenceEXT10Mhz()")) return kScpiHardwareMissing;
  if (rec->referenceMode == 4 && !force) return 0;
  rec->referenceMode = 4;
  printd("TAVO_IS_2CDE_3A_setExternalReference10Mhz()\n");
  run(rec, kExternal10M);
  TAVO_IS_applyPreset(rec);
  vlstuff_delay_us(kSettleUs);
  run(rec, kExternal10MClosed);
  TAVO_IS_applyPreset(rec);
  // Unlike mode 3, mode 4 waits once more after closing the loop, and it also prints the forced
  // low, forced high and released readings.
  vlstuff_delay_us(kSettleUs);
  acquireRefLock(rec, {"TAVO_IS_2CD_setFrequency(): LOW Vtune VCO Loop: %u\n",
                       "TAVO_IS_2CD_setFrequency(): High Vtune VCO Loop: %u\n",
                       "TAVO_IS_2CD_setFrequency(): Vtune VCO Loop: %u\n",
                       "TAVO_IS_2CD_setExternalReference10MhzPllX10(): OCXO locked, ADC %u\n",
                       "TAVO_IS_2CD_setInternalReference100MhzPllX10(): OXCO unlocked, ADC %u\n"});
  return TAVO_IS_applyPreset(rec);
}

}  // namespace

// ---- 1B routings ---------------------------------------------------------------------

int TAVO_IS_setInternalReference100x1MHz(TAVO_IS* rec) {
  // Each public entry holds rec->lock for its whole run, so a routing and its apply are not
  // interleaved with another operation on the record.
  Guard g(rec->lock);
  // The 1B routing bits are RF and divider bits on later boards.
  if (rec->version != TAVO_IS_1B) {
    printd("TAVO_IS_setInternalReference100x1MHz(): not on version %s\n", TAVO_IS_versionName(rec->version));
    return kScpiHardwareMissing;
  }
  // On 1B, mode 1 means the 100x1 MHz routing; restoreReference maps every mode other than 0 back
  // to it.
  rec->referenceMode = 1;
  run(rec, k1B100x1MHz);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_setInternalReference10x10MHz(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (rec->version != TAVO_IS_1B) {
    printd("TAVO_IS_setInternalReference10x10MHz(): not on version %s\n", TAVO_IS_versionName(rec->version));
    return kScpiHardwareMissing;
  }
  rec->referenceMode = 0;
  run(rec, k1B10x10MHz);
  return TAVO_IS_applyPreset(rec);
}

// ---- Modes of 2A and later -------------------------------------------------------------

int TAVO_IS_2A_setInternalReference100MhzX10(TAVO_IS* rec) {
  // This routing has no version check, so it runs on any version, and restoreReference falls back
  // to it.
  Guard g(rec->lock);
  rec->referenceMode = 1;
  run(rec, k100MhzX10);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_2A_setInternalReference10MhzX100(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!notOn1B(rec, "TAVO_IS_2A_setInternalReference10MhzX100()")) return kScpiHardwareMissing;
  // The 10 MHz x100 routing exists only up to 2E.
  if (rec->version > TAVO_IS_2E) {
    printd("TAVO_IS_2A_setInternalReference10MhzX100(): not on version %s\n", TAVO_IS_versionName(rec->version));
    return kScpiHardwareMissing;
  }
  printd("TAVO_IS_2ABCDE_setInternalReference10MhzX100()\n");
  rec->referenceMode = 0;
  run(rec, k10MhzX100);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_2A_setInternalReference1Ghz(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!notOn1B(rec, "TAVO_IS_2A_setInternalReference1Ghz()")) return kScpiHardwareMissing;
  // The 1 GHz VCSO routing exists only up to 2C.
  if (rec->version > TAVO_IS_2C) {
    printd("TAVO_IS_2A_setInternalReference1Ghz(): not on version %s\n", TAVO_IS_versionName(rec->version));
    return kScpiHardwareMissing;
  }
  printd("TAVO_IS_2ABC_setInternalReference1Ghz()\n");
  rec->referenceMode = 2;
  run(rec, k1Ghz);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_2A_setInternalReference100MhzPllX10(TAVO_IS* rec) {
  Guard g(rec->lock);
  return pllX10(rec, false);
}

int TAVO_IS_2C_setInternalReferenceEXT10Mhz(TAVO_IS* rec) {
  Guard g(rec->lock);
  return external10M(rec, false);
}

namespace tavo_is {

// Does not take rec->lock itself; it re-applies the stored referenceMode. Modes 3 and 4 go to the
// internal functions with force set, so they run even though the mode already matches, and any
// unknown mode falls back to mode 1's routing.
int restoreReference(TAVO_IS* rec) {
  // On 1B only two cases exist: mode 0, and every other value.
  if (rec->version == TAVO_IS_1B)
    return rec->referenceMode == 0 ? TAVO_IS_setInternalReference10x10MHz(rec)
                                   : TAVO_IS_setInternalReference100x1MHz(rec);
  switch (rec->referenceMode) {
    case 0:
      return TAVO_IS_2A_setInternalReference10MhzX100(rec);
    case 2:
      return TAVO_IS_2A_setInternalReference1Ghz(rec);
    case 3:
      return pllX10(rec, true);
    case 4:
      return external10M(rec, true);
    default:
      return TAVO_IS_2A_setInternalReference100MhzX10(rec);
  }
}

}  // namespace tavo_is

// ---- Reference output ---------------------------------------------------------------------

int TAVO_IS_2E_updateRefOut(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!notBefore(rec, TAVO_IS_2E, "TAVO_IS_2E_updateRefOut()")) return kScpiHardwareMissing;
  // Bit 20 follows refOutOn; in both branches the preset is applied and 0 is returned, whatever
  // the apply gives.
  if (rec->refOutOn) {
    setBit(rec, 20);
    TAVO_IS_applyPreset(rec);
    printd("TAVO_IS_enableRefOut\n");
  } else {
    clearBit(rec, 20);
    printd("TAVO_IS_disableRefOut\n");
    TAVO_IS_applyPreset(rec);
  }
  return 0;
}

int TAVO_IS_enableRefOut(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!notBefore(rec, TAVO_IS_2E, "TAVO_IS_enableRefOut()")) return kScpiHardwareMissing;
  rec->refOutOn = 1;
  // updateRefOut takes rec->lock again while this function still holds it.
  return TAVO_IS_2E_updateRefOut(rec);
}

int TAVO_IS_disableRefOut(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!notBefore(rec, TAVO_IS_2E, "TAVO_IS_disableRefOut()")) return kScpiHardwareMissing;
  rec->refOutOn = 0;
  return TAVO_IS_2E_updateRefOut(rec);
}

// ---- Lock and readiness ------------------------------------------------------------------

int TAVO_IS_2C_checkInternalReferencePhaseLock(TAVO_IS* rec) {
  Guard g(rec->lock);
  const char* caller = "TAVO_IS_2C_checkInternalReferencePhaseLock()";
  if (!notBefore(rec, TAVO_IS_2C, caller)) return kScpiHardwareMissing;
  if (!refForceReady(rec, caller) || !chipReady(rec, TAVO_IS_CHIP_AD7940_REF, caller)) return kScpiHardwareMissing;
  // Cleared first, so every exit below leaves the record saying unlocked unless the comparison
  // succeeds; the return value is 0 either way, and the verdict lives only in
  // referencePhaseLocked.
  rec->referencePhaseLocked = 0;
  // a0 is the loop's own level before any forcing; a1 and a2 are taken with the line forced high
  // and then low, and a3 after release and a 1 s settle.
  const unsigned a0 = refReading(rec);
  refForce(rec, kCheckHigh);
  vlstuff_delay_us(kSettleUs);
  const unsigned a1 = refReading(rec);
  refForceCode(rec, kCheckLow);
  vlstuff_delay_us(kSettleUs);
  const unsigned a2 = refReading(rec);
  refRelease(rec);
  vlstuff_delay_us(kReleaseSettleUs);
  const unsigned a3 = refReading(rec);
  printd("TAVO_IS_checkLock(): ADC=\t%u,\t%u,\t%u,\t%u\t", a0, a1, a2, a3);
  // Only a3 is range-tested; a3 of 300 or 16200, for example, ends here as unlocked.
  if (a3 < kCheckMin || a3 > kCheckMax) {
    printd("-> unlocked, over range\n");
    return 0;
  }
  const int d0 = vlmath_abs(static_cast<int>(a3) - static_cast<int>(a0));
  const int d1 = vlmath_abs(static_cast<int>(a3) - static_cast<int>(a1));
  const int d2 = vlmath_abs(static_cast<int>(a3) - static_cast<int>(a2));
  printd("Diff=\t%u,\t%u,\t%u,\t", static_cast<unsigned>(d0), static_cast<unsigned>(d1), static_cast<unsigned>(d2));
  // Locked when a3 came back within 50 of a0 and neither forced reading lies more than d0 + 50
  // from a3. Example: a0 8000, a1 8040, a2 7990, a3 8010 give d0 10, d1 30, d2 20, all within 60,
  // so locked.
  if (d0 <= kCheckDrift && d2 <= d0 + kCheckDrift && d1 <= d0 + kCheckDrift) {
    printd("-> locked\n");
    rec->referencePhaseLocked = 1;
  } else {
    printd("-> unlocked\n");
  }
  return 0;
}

int TAVO_IS_2C_isInternalReferencePhaseLocked(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Before 2C, or outside modes 3 and 4, this answers 0 without touching the loop; otherwise each
  // call runs the full forced check, which takes about 1.2 s of delays.
  if (!atLeast(rec, TAVO_IS_2C) || (rec->referenceMode != 3 && rec->referenceMode != 4)) return 0;
  // A refused check (missing chips) also reads as not locked.
  if (TAVO_IS_2C_checkInternalReferencePhaseLock(rec) != 0) return 0;
  return rec->referencePhaseLocked;
}

int TAVO_IS_isInternalReferenceReady(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Modes 1, 2 and 4 count as ready at once; only modes 0 and 3 wait on the "ref" loop.
  if (rec->referenceMode != 0 && rec->referenceMode != 3) return 1;
  // 1B has no "ref" loop to settle.
  if (!has(rec, TAVO_IS_CHIP_AD7940_REF)) return 1;
  const unsigned before = refReading(rec);
  vlstuff_delay_us(kReleaseSettleUs);
  const unsigned now = refReading(rec);
  const int difference = static_cast<int>(now) - static_cast<int>(before);
  printd("   -> before: %d, now: %d -> difference: %d\n", static_cast<int>(before), static_cast<int>(now), difference);
  // Example: before 7050, now 7000 gives 7000 - 6001 = 999 <= 3498 and |-50| < 100, so ready; now
  // 5000 wraps below zero to a huge unsigned value and fails.
  return now - kReadyMin <= kReadySpan && vlmath_abs(difference) < kReadyDrift ? 1 : 0;
}

int TAVO_IS_getReferenceExternalTuning(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Reads only on 1B with its AD7940 set up; on any other board, or without the chip, it returns
  // 0.
  if (rec->version != TAVO_IS_1B || !has(rec, TAVO_IS_CHIP_AD7940)) return 0;
  return AD7940_getValue(&rec->ad7940);
}
