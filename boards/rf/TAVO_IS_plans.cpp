// Frequency plans of the PLL boards: the DDS-referenced ADF5355 loop of
// 2A/2B and the fractional plans of 2C, 2D/2E, 3A and 3B/3C, with the divider
// fields and output dividers they program.
//
// With integer mode on, 2C, 2D/2E and 3B first try their integer-mode
// search (TAVO_IS_integer.cpp); the fractional plan here is where a search
// without a usable candidate ends.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

using namespace tavo_is;

namespace {

constexpr uint64_t kPlanADdsMax = 400000000;
constexpr uint64_t kPlanALowerPathMax = 6900000000ull;
constexpr uint64_t kPlanAWideL = 800000000;
constexpr double kPlanADdsLimit = 400e6;
constexpr double kDds2xClock = 1e9;
constexpr double kVcoSelectMargin = 1.023;
constexpr int kVcoDoublings = 6;
constexpr uint32_t kStepUs = 1000;
constexpr uint32_t kVcoForceLow = 7400;
constexpr uint32_t kVcoForceHigh = 9000;
constexpr unsigned kVcoLockedMin = 100;  // first reading must exceed it
constexpr unsigned kVcoLockedMax = 4999;

constexpr uint64_t kPlanCDdsMax = 225000000;
constexpr uint64_t kPlanCLowerPathMax = 4149999999ull;
constexpr uint64_t kPlanDLowerPathMax = 4499999999ull;
constexpr double kVcoMin = 10.2e9;
constexpr double kVcoMax3B = 20.4e9;
constexpr double kPlanEThresholdLow = 15e9;
constexpr double kPlanELowF = 5e9;
constexpr double kLowPathMax3x = 4.5e9;
constexpr double kDdsPath3A = 1.3e9;
constexpr uint64_t kIntegerMin = 80000000;  // integer mode from here (2C-2E)
constexpr double kIntegerMin3B = 90e6;

uint64_t whole(const vlfreq& f) { return static_cast<uint64_t>(f.whole); }


bool chipsReady(const TAVO_IS* rec, std::initializer_list<TAVO_IS_Chip> chips) {
  for (TAVO_IS_Chip c : chips)
    if (!chipReady(rec, c, "TAVO_IS_setFrequency()")) return false;
  return true;
}

vlfreq divided(const vlfreq& f, uint32_t divisor) {
  vlfreq out;
  vlfreqDivideByInt32(&out, &f, divisor);
  return out;
}

vlfreq multiplied(const vlfreq& f, uint32_t factor) {
  vlfreq out;
  vlfreqMultiplyByInt32(&out, &f, factor);
  return out;
}

void programDividers(TAVO_IS* rec, uint32_t n, uint32_t m) {
  TAVO_IS_2C_setPfdFeedbackDivider(rec, n);
  TAVO_IS_2C_setRfVcoDivider(rec, m);
  TAVO_IS_2C_setPfdDdsDivider(rec, 1);
}

// VCO multiplier of the table plans: 1 at the threshold and above, else the
// first step (doubling, or adding one) that reaches it.
uint32_t vcoMultiplier(double F, double threshold, bool base2) {
  if (F >= threshold) return 1;
  uint32_t m = 1;
  while (F * m < threshold && m < 127) m = base2 ? m * 2 : m + 1;
  return m;
}

// The DDS reference of a table plan: the VCO over the table's divider.
struct TablePlan {
  uint32_t m;
  uint32_t n;
  vlfreq vco;
  vlfreq dds;
};

TablePlan tablePlan(TAVO_IS* rec, const vlfreq& f, uint32_t m) {
  TablePlan p{};
  p.m = m;
  p.vco = multiplied(f, m);
  const int row = TAVO_IS_lutLookup(rec->lut, rec->lutLength, whole(p.vco));
  p.n = rec->lutLength > 0 ? rec->lut[row].divider : 1;
  if (p.n == 0) p.n = 1;
  p.dds = divided(p.vco, p.n);
  return p;
}

void printTablePlan(const char* plan, const TablePlan& p) {
  printd("\t\tTAVO_IS_setFrequency(%s): FRACTIONAL: divN = %u, divVCO = %u, fVCO = %.2f MHz, f(DDS) = %.6f MHz\n",
         plan, static_cast<unsigned>(p.n), static_cast<unsigned>(p.m), vlfreqToDouble(p.vco) / 1e6,
         vlfreqToDouble(p.dds) / 1e6);
}

// True when D lies near a low-order fraction r/s of the 1 GHz DDS clock
// (spurs close to the carrier). Kept as the boards were tuned: single
// precision, the remainder carried from one denominator to the next, and an
// exact fraction (y = 0) passes.
bool nearClockFraction(double d) {
  const double x = kDds2xClock / d;
  float y = 1.0f;
  for (int s = 3; s <= 5 && y > -0.5f; ++s) {
    for (int r = 7; r <= 29; ++r) {
      y = static_cast<float>(x - static_cast<double>(r) / s);
      if (y < 0.0f && y > -0.5f) y = -y;
      if (y > 0.0f && static_cast<double>(y) < 0.04) return true;
      if (y <= -0.5f) break;
    }
  }
  return false;
}

// Output dividers A x B that bring L down to a clean DDS frequency of at
// most 400 MHz; -200 when the combinations run out (A and B kept).
int searchOutputDividers(const vlfreq& L, uint32_t* a, uint32_t* b, vlfreq* d) {
  const bool wide = whole(L) > kPlanAWideL;
  uint32_t A = 1, B = 1;
  int result = 0;
  for (;;) {
    if (A <= 2 && wide) {
      A *= 2;
    } else if (B <= 3) {
      ++B;
    } else if (A <= 4 && wide) {
      A *= 2;
      B = 1;
    } else {
      result = kScpiExecutionError;
      break;
    }
    const vlfreq D = divided(L, A * B);
    const double Dd = vlfreqToDouble(D);
    bool rejected = false;
    if (kDds2xClock / Dd > 2.4 && !(B == 4 && A == 8)) rejected = nearClockFraction(Dd);
    if (!rejected && Dd <= kPlanADdsLimit) break;
  }
  *a = A;
  *b = B;
  *d = divided(L, A * B);
  return result;
}

}  // namespace

// ---- Divider fields and output dividers -----------------------------------------

namespace {

int dividerField(TAVO_IS* rec, uint32_t value, uint32_t first2C, uint32_t first3x, bool reversed,
                 const char* caller) {
  if (!atLeast(rec, TAVO_IS_2C)) {
    printd("%s: not on version %s\n", caller, TAVO_IS_versionName(rec->version));
    return kScpiHardwareMissing;
  }
  if (!chipReady(rec, TAVO_IS_CHIP_SRI, caller)) return kScpiHardwareMissing;
  const uint32_t v = value == 0 ? 1 : (value > 127 ? 127 : value);
  const uint32_t first = is3x(rec) ? first3x : first2C;
  for (uint32_t i = 0; i < 7; ++i) {
    const bool on = (v >> (reversed ? 6 - i : i)) & 1;
    if (on)
      setBit(rec, first + i);
    else
      clearBit(rec, first + i);
  }
  return TAVO_IS_applyPreset(rec);
}

// 2A/2B output dividers: the divider's stages, each on or off in the order
// of the family's bits.
struct OutputDivider {
  uint32_t divider;
  uint32_t stagesOn;  // bit i: stage bits[i] on
};
constexpr uint32_t kDividerABits[] = {bit::kDividerAx2, bit::kDividerAx4, bit::kDividerAx8};
constexpr OutputDivider kDividerA[] = {{1, 0b000}, {2, 0b001}, {4, 0b011}, {8, 0b111}};
constexpr uint32_t kDividerBBits[] = {bit::kDividerBx2, bit::kDividerBx3};
constexpr OutputDivider kDividerB[] = {{1, 0b00}, {2, 0b01}, {3, 0b10}, {4, 0b11}};

template <size_t Rows, size_t Bits>
int setOutputDivider(TAVO_IS* rec, uint32_t divider, const OutputDivider (&rows)[Rows],
                     const uint32_t (&bits)[Bits]) {
  for (const OutputDivider& row : rows) {
    if (row.divider != divider) continue;
    for (size_t i = 0; i < Bits; ++i)
      run(rec, {(row.stagesOn >> i) & 1 ? S(bits[i]) : C(bits[i])});
    return TAVO_IS_applyPreset(rec);
  }
  return kBadArgument;
}

bool is2AB(const TAVO_IS* rec, const char* caller) {
  if (rec->version == TAVO_IS_2A || rec->version == TAVO_IS_2B) return true;
  printd("%s: not on version %s\n", caller, TAVO_IS_versionName(rec->version));
  return false;
}

}  // namespace

int TAVO_IS_2C_setRfVcoDivider(TAVO_IS* rec, uint32_t m) {
  Guard g(rec->lock);
  return dividerField(rec, m, 25, 33, false, "TAVO_IS_2C_setRfVcoDivider()");
}

int TAVO_IS_2C_setPfdFeedbackDivider(TAVO_IS* rec, uint32_t n) {
  Guard g(rec->lock);
  return dividerField(rec, n, 33, 41, false, "TAVO_IS_2C_setPfdFeedbackDivider()");
}

int TAVO_IS_2C_setPfdDdsDivider(TAVO_IS* rec, uint32_t r) {
  Guard g(rec->lock);
  return dividerField(rec, r, 41, 49, true, "TAVO_IS_2C_setPfdDdsDivider()");
}

int TAVO_IS_2A_setOutputDividerA(TAVO_IS* rec, uint32_t divider) {
  Guard g(rec->lock);
  if (!is2AB(rec, "TAVO_IS_2A_setOutputDividerA()")) return kScpiHardwareMissing;
  return setOutputDivider(rec, divider, kDividerA, kDividerABits);
}

int TAVO_IS_2A_setOutputDividerB(TAVO_IS* rec, uint32_t divider) {
  Guard g(rec->lock);
  if (!is2AB(rec, "TAVO_IS_2A_setOutputDividerB()")) return kScpiHardwareMissing;
  return setOutputDivider(rec, divider, kDividerB, kDividerBBits);
}

// ---- Routings ------------------------------------------------------------------------

namespace {

using namespace tavo_is::bit;

constexpr uint32_t kAny = kAnyVersion;
constexpr uint32_t k2AB = onlyVersion(TAVO_IS_2A) | onlyVersion(TAVO_IS_2B);
constexpr uint32_t kTo2C = upToVersion(TAVO_IS_2C);
constexpr uint32_t kFrom2C = fromVersion(TAVO_IS_2C);
constexpr uint32_t kFrom2D = fromVersion(TAVO_IS_2D);
constexpr uint32_t k2DE = onlyVersion(TAVO_IS_2D) | onlyVersion(TAVO_IS_2E);

// The loop's output to PLL path 1 (lower) or 2 (upper); the path's RF bit
// follows. Later boards also switch the stages behind the paths.
constexpr VersionStep kLowerPath[] = {
    {k2AB, S(kPathSelect)},    {kFrom2C, C(kPathSelect)}, {kFrom2D, C(kPath0Rf)},   {kFrom2D, C(kLowerPathRf)},
    {kFrom2D, C(kUpperStage)}, {kAny, C(kUpperPathRf)},   {kFrom2D, S(kLowerStage)},
};
constexpr VersionStep kUpperPath[] = {
    {k2AB, C(kPathSelect)},    {kFrom2C, S(kPathSelect)},    {kFrom2D, C(kPath0Rf)}, {kFrom2D, C(kLowerStage)},
    {kAny, C(kLowerPathRf)},   {kFrom2D, C(kUpperPathRf)},   {kFrom2D, S(kUpperStage)},
};

// The DDS into the loop, the loop on (2A/2B hold it until the band is picked).
constexpr VersionStep kLoopPath[] = {
    {kAny, S(kDds)},           {k2AB, S(kLoopHold2AB)},          {kTo2C, S(kDdsRoute)}, {kFrom2D, C(kDdsRoute)},
    {kFrom2C, C(kFixedReference)}, {k2DE, C(kFixedReference2D)}, {kAny, S(kPllOn)},
};

// The DDS straight to path 0 with the loop off. Before 2D the DDS bit is path
// 0's RF bit; it is cleared here and set again while RF is on.
constexpr rf::Step kDdsPath2AB[] = {C(kDdsRoute), C(kPllOn), C(kLowerPathRf), C(kUpperPathRf), C(kDds)};
constexpr rf::Step kDdsPath2C[] = {C(kLowerPathRf), C(kUpperPathRf), C(kDdsRoute), C(kDds)};  // after the park
constexpr rf::Step kDdsPath2DE[] = {C(kPllOn),      C(kFixedReference), C(kFixedReference2D),
                                    C(kDds),        C(kPath0Rf),        C(kLowerStage),
                                    C(kUpperStage), C(kLowerPathRf),    C(kUpperPathRf)};
constexpr rf::Step kDdsPath3x[] = {C(kPllOn),      C(kFixedReference), C(kDds),          C(kLowerStage),
                                   C(kUpperStage), C(kLowerPathRf),    C(kUpperPathRf)};
// Path 0 on the DDS from 2D on; 3B also takes it off the loop.
constexpr rf::Step kPath0Dds[] = {S(kDdsRoute)};
constexpr rf::Step kPath0Dds3B[] = {C(kPath0Loop3B), S(kDdsRoute)};

// 2D/2E in the low band: the loop on path 0.
constexpr rf::Step kLowBandPath0[] = {C(kPathSelect),  S(kLowerStage), C(kPath0Rf),
                                      C(kLowerPathRf), C(kUpperStage), C(kUpperPathRf)};
// 3B below 1.3 GHz: path 0 taken from the loop, in two applies.
constexpr rf::Step kLoopPath0of3B[] = {S(kPath0Loop3B), C(kLowerStage), C(kUpperStage), C(kLowerPathRf),
                                       C(kUpperPathRf)};
constexpr rf::Step kLoopPath0of3BLast[] = {C(kDdsRoute)};

// The band filter by the caller's low-band flag: 2A/2B switch it for the
// high band, 2C for the low band.
void bandSelect(TAVO_IS* rec, bool on) { run(rec, {on ? S(kBandSelect) : C(kBandSelect)}); }

}  // namespace

// ---- Plans --------------------------------------------------------------------------

namespace tavo_is {

void parkDividers(TAVO_IS* rec) {
  TAVO_IS_2C_setPfdFeedbackDivider(rec, 0);
  TAVO_IS_2C_setPfdDdsDivider(rec, 0);
  TAVO_IS_2C_setRfVcoDivider(rec, 0);
}

void selectUpperPath(TAVO_IS* rec, int path) {
  rec->pathState = path;
  if (path == 1) {
    run(rec, kLowerPath);
    rfSet(rec, kLowerPathRf);
  } else {
    run(rec, kUpperPath);
    rfSet(rec, kUpperPathRf);
  }
}

// Plan A: the ADF5355's VCO locked to the DDS through the output dividers.
int planA(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  if (!chipsReady(rec, {TAVO_IS_CHIP_ADF5355, TAVO_IS_CHIP_AD9912, TAVO_IS_CHIP_AD5640_VCO,
                        TAVO_IS_CHIP_AD7940_VCO}))
    return kScpiHardwareMissing;
  if (whole(*f) <= kPlanADdsMax) {
    rec->pathState = 0;
    run(rec, kDdsPath2AB);
    rfSet(rec, kDds);
    TAVO_IS_applyPreset(rec);
    ADF5355_powerDown(&rec->adf5355);
    AD9912_powerUp(&rec->ad9912);
    Device_ioupdate();
    TAVO_IS_setDdsOutputFrequency(rec, f);
    return 0;
  }

  ADF5355_powerDown(&rec->adf5355);
  vlstuff_delay_us(kStepUs);
  run(rec, kLoopPath);
  vlfreq L = *f;
  if (whole(*f) <= kPlanALowerPathMax) {
    selectUpperPath(rec, 1);
  } else {
    vlfreqShiftRight(&L, 1);  // the ADF5355's doubled output is used
    selectUpperPath(rec, 2);
  }
  bandSelect(rec, lowBand == 0);
  TAVO_IS_applyPreset(rec);

  // ADF5355 output divider: the VCO runs at L x d, at least its lowest frequency.
  int result = 0;
  vlfreq V = L;
  uint32_t d = 1;
  for (int i = 0; whole(V) < adf5355_getFvcoMin(); ++i) {
    vlfreqShiftLeft(&V, 1);
    d *= 2;
    if (i == kVcoDoublings) {
      result = kScpiExecutionError;
      break;
    }
  }

  uint32_t A = 1, B = 1;
  vlfreq D = L;
  if (result == 0)
    result = searchOutputDividers(L, &A, &B, &D);
  else
    D = L;
  TAVO_IS_2A_setOutputDividerA(rec, A);
  TAVO_IS_2A_setOutputDividerB(rec, B);
  rec->pfdFrequency = vlfreqToDouble(D);
  AD9912_powerUp(&rec->ad9912);
  Device_ioupdate();
  TAVO_IS_setDdsOutputFrequency(rec, &D);

  // Lock acquisition: calibrate the VCO band a little above the target,
  // then force the tune line low and high before handing it to the loop.
  ADF5355_powerUp(&rec->adf5355);
  AD5640_setOpMode(&rec->ad5640_vco, 0);
  AD5640_setValue(&rec->ad5640_vco, 0);
  vlstuff_delay_us(kStepUs);
  vlfreq select;
  const double margin = kVcoSelectMargin;
  vlfreqMultiplyByDouble(&select, &V, &margin);
  ADF5355_setRfDvidier(&rec->adf5355, d);
  ADF5355_selectVco(&rec->adf5355, select);
  clearBit(rec, kLoopHold2AB);
  TAVO_IS_applyPreset(rec);
  ADF5355_setRfOutAOutputGain(&rec->adf5355, 3);
  AD5640_setValue(&rec->ad5640_vco, kVcoForceLow);
  vlstuff_delay_us(kStepUs);
  AD5640_setValue(&rec->ad5640_vco, kVcoForceHigh);
  vlstuff_delay_us(kStepUs);
  AD5640_setOpMode(&rec->ad5640_vco, 3);
  vlstuff_delay_us(kStepUs);

  printd("\t\tTAVO_IS_setFrequency(2AB): d = %u, A = %u, B = %u, f(DDS) = %.6f MHz\n", static_cast<unsigned>(d),
         static_cast<unsigned>(A), static_cast<unsigned>(B), vlfreqToDouble(D) / 1e6);
  const unsigned first = vcoReading(rec);
  const unsigned second = vcoReading(rec);
  if (first > kVcoLockedMin && second <= kVcoLockedMax) {
    TAVO_IS_applyPreset(rec);
    return result;
  }
  printd("TAVO_IS_setFrequency(): ERROR: VCO unlocked, ADC %u\n", second);
  return kScpiExecutionError;
}

// Plan C: 2C fractional.
int planC(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  if (!chipsReady(rec, {TAVO_IS_CHIP_AD9912, TAVO_IS_CHIP_AD7940_VCO})) return kScpiHardwareMissing;
  if (rec->integerMode && whole(*f) >= kIntegerMin && integerPlanC(rec, f, lowBand)) return 0;
  if (whole(*f) <= kPlanCDdsMax) {
    clearBit(rec, kPllOn);
    parkDividers(rec);
    rec->pathState = 0;
    run(rec, kDdsPath2C);
    rfSet(rec, kDds);
    TAVO_IS_applyPreset(rec);
    AD9912_powerUp(&rec->ad9912);
    TAVO_IS_setDdsOutputFrequency(rec, f);
    Device_ioupdate();
    return 0;
  }
  run(rec, kLoopPath);
  TAVO_IS_applyPreset(rec);
  const TablePlan p = tablePlan(rec, *f, vcoMultiplier(vlfreqToDouble(*f), kVcoMin, true));
  programDividers(rec, p.n, p.m);
  printTablePlan("2C", p);
  AD9912_powerUp(&rec->ad9912);
  TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
  Device_ioupdate();
  selectUpperPath(rec, whole(*f) <= kPlanCLowerPathMax ? 1 : 2);
  bandSelect(rec, lowBand != 0);
  TAVO_IS_applyPreset(rec);
  printd("\t\tTAVO_IS_setFrequency(2C): ---> PLLVtune = %u\n", vcoReading(rec));
  return 0;
}

// Plan D: 2D/2E fractional.
int planD(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  if (!chipsReady(rec, {TAVO_IS_CHIP_AD9912, TAVO_IS_CHIP_AD7940_VCO, TAVO_IS_CHIP_AD8402_PLL}))
    return kScpiHardwareMissing;
  if (rec->integerMode && whole(*f) >= kIntegerMin && integerPlanD(rec, f, lowBand)) return 0;
  rec->ifPlanned = -1.0;
  rec->bandState = 1;
  TAVO_IS_2D_setResistancePllPotentiometer(rec, 100);
  const double F = vlfreqToDouble(*f);
  const uint16_t fsc = F < 20e6 ? 100 : 1000;
  if (whole(*f) <= kPlanCDdsMax) {
    parkDividers(rec);
    run(rec, kDdsPath2DE);
    TAVO_IS_applyPreset(rec);
    AD9912_powerUp(&rec->ad9912);
    AD9912_setFsc(&rec->ad9912, fsc);
    rec->pathState = 0;
    run(rec, kPath0Dds);
    rfSet(rec, kPath0Rf);
    TAVO_IS_applyPreset(rec);
    TAVO_IS_setDdsOutputFrequency(rec, f);
    Device_ioupdate();
    return 0;
  }
  AD9912_powerUp(&rec->ad9912);
  AD9912_setFsc(&rec->ad9912, fsc);
  run(rec, kLoopPath);
  TAVO_IS_applyPreset(rec);
  const TablePlan p = tablePlan(rec, *f, vcoMultiplier(F, kVcoMin, rec->vcoDividerBase2 != 0));
  programDividers(rec, p.n, p.m);
  printTablePlan("2DE", p);
  TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
  Device_ioupdate();
  if (lowBand) {
    rec->pathState = 0;
    run(rec, kLowBandPath0);
    rfSet(rec, kPath0Rf);
  } else {
    selectUpperPath(rec, whole(*f) <= kPlanDLowerPathMax ? 1 : 2);
  }
  TAVO_IS_applyPreset(rec);
  printd("---> PLLVtune = %u\n", vcoReading(rec));
  return 0;
}

// 3x above the DDS path: the NCO feeds the loop, which drives the output.
void loopPathOf3x(TAVO_IS* rec) {
  AD9164_powerUpNco(&rec->ad9164_dds);
  run(rec, kLoopPath);
  TAVO_IS_applyPreset(rec);
}

// Upper stages of the 3x plans: path 1 below 4.5 GHz, else path 2.
void path12of3x(TAVO_IS* rec, double F) { selectUpperPath(rec, F < kLowPathMax3x ? 1 : 2); }

// The 3x DDS path: the AD9164 straight to the path-0 output.
void ddsPathOf3x(TAVO_IS* rec, const vlfreq* f, const char* line) {
  parkDividers(rec);
  run(rec, kDdsPath3x);
  TAVO_IS_applyPreset(rec);
  clearBit(rec, kPath0Rf);
  AD9164_powerUpNco(&rec->ad9164_dds);
  TAVO_IS_setDdsOutputFrequency(rec, f);
  rec->pathState = 0;
  printd("%s", line);
}

// Plan E: 3A fractional.
int planE(TAVO_IS* rec, const vlfreq* f) {
  if (!chipsReady(rec, {TAVO_IS_CHIP_AD9164, TAVO_IS_CHIP_AD7940_VCO, TAVO_IS_CHIP_AD8402_PLL}))
    return kScpiHardwareMissing;
  rec->ifPlanned = -1.0;
  rec->bandState = 1;
  const double F = vlfreqToDouble(*f);
  if (F < kDdsPath3A) {
    ddsPathOf3x(rec, f, "TAVO_IS_setFrequency(3A): use DDS 10M to 1.3G path\n");
    run(rec, kPath0Dds);
    rfSet(rec, kPath0Rf);
    return TAVO_IS_applyPreset(rec);
  }
  loopPathOf3x(rec);
  const double threshold = F < kPlanELowF ? kPlanEThresholdLow : kVcoMin;
  const TablePlan p = tablePlan(rec, *f, vcoMultiplier(F, threshold, rec->vcoDividerBase2 != 0));
  programDividers(rec, p.n, p.m);
  TAVO_IS_2D_setResistancePllPotentiometer(rec, p.n < 6 ? 200 : (p.n <= 7 ? 120 : 10));
  printTablePlan("3A", p);
  TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
  path12of3x(rec, F);
  TAVO_IS_applyPreset(rec);
  printd("---> PLLVtune = %u\n", vcoReading(rec));
  return 0;
}

// Plan F: 3B fractional; 3C takes it too, on its own AD9164 and table. The
// integer-mode search is 3B's only.
int planF(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  if (!chipsReady(rec, {TAVO_IS_CHIP_AD9164, TAVO_IS_CHIP_AD7940_VCO, TAVO_IS_CHIP_AD8402_PLL}))
    return kScpiHardwareMissing;
  const double F = vlfreqToDouble(*f);
  if (rec->version == TAVO_IS_3B && rec->integerMode && F >= kIntegerMin3B && integerPlanF(rec, f, lowBand))
    return 0;
  rec->ifPlanned = -1.0;
  rec->bandState = 1;
  if (F < 90e6 || (F > 110e6 && F < 1.1e9)) {
    ddsPathOf3x(rec, f, "TAVO_IS_setFrequency(3B): use DDS < 90 MHz  path\n");
    run(rec, kPath0Dds3B);
    rfSet(rec, kPath0Rf);
    return TAVO_IS_applyPreset(rec);
  }
  loopPathOf3x(rec);
  uint32_t m = 127;
  while (m > 1 && F * m > kVcoMax3B) --m;
  const TablePlan p = tablePlan(rec, *f, m);
  programDividers(rec, p.n, p.m);
  TAVO_IS_2D_setResistancePllPotentiometer(rec, p.n < 6 ? 500 : (p.n <= 7 ? 800 : 900));
  printTablePlan(rec->version == TAVO_IS_3C ? "3C" : "3B", p);
  TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
  if (F < kDdsPath3A) {
    rec->pathState = 0;
    run(rec, kLoopPath0of3B);
    TAVO_IS_applyPreset(rec);
    run(rec, kLoopPath0of3BLast);
    rfSet(rec, kPath0Rf);
  } else {
    path12of3x(rec, F);
  }
  TAVO_IS_applyPreset(rec);
  printd("---> PLLVtune = %u\n", vcoReading(rec));
  return 0;
}

}  // namespace tavo_is
