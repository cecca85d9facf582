// Frequency plans of the PLL boards: the DDS-referenced ADF5355 loop of
// 2A/2B and the fractional plans of 2C, 2D/2E, 3A and 3B/3C, with the divider
// fields and output dividers they program.
//
// With integer mode on, 2C, 2D/2E and 3B first try their integer-mode
// search (TAVO_IS_integer.cpp); the fractional plan here is where a search
// without a usable candidate ends.
#include <cmath>
#include <cstdint>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/printd.h"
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
      result = -200;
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
  switch (divider) {
    case 1: run(rec, {C(8), C(9), C(1)}); break;
    case 2: setBit(rec, 8); run(rec, {C(9), C(1)}); break;
    case 4: run(rec, {S(8), S(9)}); clearBit(rec, 1); break;
    case 8: run(rec, {S(8), S(9), S(1)}); break;
    default: return kBadArgument;
  }
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_2A_setOutputDividerB(TAVO_IS* rec, uint32_t divider) {
  Guard g(rec->lock);
  if (!is2AB(rec, "TAVO_IS_2A_setOutputDividerB()")) return kScpiHardwareMissing;
  switch (divider) {
    case 1: run(rec, {C(23), C(22)}); break;
    case 2: setBit(rec, 23); clearBit(rec, 22); break;
    case 3: clearBit(rec, 23); setBit(rec, 22); break;
    case 4: run(rec, {S(23), S(22)}); break;
    default: return kBadArgument;
  }
  return TAVO_IS_applyPreset(rec);
}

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
    run(rec, {C(15), C(1), C(5), C(9), C(14), S(8)});
    rfSet(rec, 5);
  } else {
    run(rec, {S(15), C(1), C(8), C(5), C(14), S(9)});
    rfSet(rec, 14);
  }
}

// Plan A: the ADF5355's VCO locked to the DDS through the output dividers.
int planA(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  if (!chipsReady(rec, {TAVO_IS_CHIP_ADF5355, TAVO_IS_CHIP_AD9912, TAVO_IS_CHIP_AD5640_VCO,
                        TAVO_IS_CHIP_AD7940_VCO}))
    return kScpiHardwareMissing;
  if (whole(*f) <= kPlanADdsMax) {
    rec->pathState = 0;
    if (rec->rfOn)
      setBit(rec, 16);
    else
      clearBit(rec, 16);
    run(rec, {C(13), C(7), C(5), C(14)});
    TAVO_IS_applyPreset(rec);
    ADF5355_powerDown(&rec->adf5355);
    AD9912_powerUp(&rec->ad9912);
    Device_ioupdate();
    TAVO_IS_setDdsOutputFrequency(rec, f);
    return 0;
  }

  ADF5355_powerDown(&rec->adf5355);
  vlstuff_delay_us(kStepUs);
  run(rec, {S(16), S(10), S(13), S(7)});
  vlfreq L = *f;
  if (whole(*f) <= kPlanALowerPathMax) {
    rec->pathState = 1;
    run(rec, {S(15), C(14)});
    rfSet(rec, 5);
  } else {
    vlfreqShiftRight(&L, 1);  // the ADF5355's doubled output is used
    rec->pathState = 2;
    run(rec, {C(15), C(5)});
    rfSet(rec, 14);
  }
  if (lowBand == 0)
    setBit(rec, 6);
  else
    clearBit(rec, 6);
  TAVO_IS_applyPreset(rec);

  // ADF5355 output divider: the VCO runs at L x d, at least its lowest frequency.
  int result = 0;
  vlfreq V = L;
  uint32_t d = 1;
  for (int i = 0; whole(V) < adf5355_getFvcoMin(); ++i) {
    vlfreqShiftLeft(&V, 1);
    d *= 2;
    if (i == kVcoDoublings) {
      result = -200;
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
  clearBit(rec, 10);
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
  return -200;
}

// Plan C: 2C fractional.
int planC(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  if (!chipsReady(rec, {TAVO_IS_CHIP_AD9912, TAVO_IS_CHIP_AD7940_VCO})) return kScpiHardwareMissing;
  if (rec->integerMode && whole(*f) >= kIntegerMin && integerPlanC(rec, f, lowBand)) return 0;
  if (whole(*f) <= kPlanCDdsMax) {
    clearBit(rec, 7);
    parkDividers(rec);
    run(rec, {C(5), C(14)});
    rec->pathState = 0;
    clearBit(rec, 13);
    if (rec->rfOn)
      setBit(rec, 16);
    else
      clearBit(rec, 16);
    TAVO_IS_applyPreset(rec);
    AD9912_powerUp(&rec->ad9912);
    TAVO_IS_setDdsOutputFrequency(rec, f);
    Device_ioupdate();
    return 0;
  }
  run(rec, {S(16), S(13), C(22), S(7)});
  TAVO_IS_applyPreset(rec);
  const TablePlan p = tablePlan(rec, *f, vcoMultiplier(vlfreqToDouble(*f), kVcoMin, true));
  programDividers(rec, p.n, p.m);
  printTablePlan("2C", p);
  AD9912_powerUp(&rec->ad9912);
  TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
  Device_ioupdate();
  if (whole(*f) <= kPlanCLowerPathMax) {
    rec->pathState = 1;
    run(rec, {C(15), C(14)});
    rfSet(rec, 5);
  } else {
    rec->pathState = 2;
    run(rec, {S(15), C(5)});
    rfSet(rec, 14);
  }
  if (lowBand == 0)
    clearBit(rec, 6);
  else
    setBit(rec, 6);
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
    run(rec, {C(7), C(22), C(23), C(16), C(1), C(8), C(9), C(5), C(14)});
    TAVO_IS_applyPreset(rec);
    AD9912_powerUp(&rec->ad9912);
    AD9912_setFsc(&rec->ad9912, fsc);
    rec->pathState = 0;
    setBit(rec, 13);
    rfSet(rec, 1);
    TAVO_IS_applyPreset(rec);
    TAVO_IS_setDdsOutputFrequency(rec, f);
    Device_ioupdate();
    return 0;
  }
  AD9912_powerUp(&rec->ad9912);
  AD9912_setFsc(&rec->ad9912, fsc);
  run(rec, {S(16), C(13), C(22), C(23), S(7)});
  TAVO_IS_applyPreset(rec);
  const TablePlan p = tablePlan(rec, *f, vcoMultiplier(F, kVcoMin, rec->vcoDividerBase2 != 0));
  programDividers(rec, p.n, p.m);
  printTablePlan("2DE", p);
  TAVO_IS_setDdsOutputFrequency(rec, &p.dds);
  Device_ioupdate();
  if (lowBand) {
    rec->pathState = 0;
    run(rec, {C(15), S(8), C(1), C(5), C(9), C(14)});
    rfSet(rec, 1);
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
  run(rec, {S(16), C(13), C(22), S(7)});
  TAVO_IS_applyPreset(rec);
}

// Upper stages of the 3x plans: path 1 below 4.5 GHz, else path 2.
void path12of3x(TAVO_IS* rec, double F) { selectUpperPath(rec, F < kLowPathMax3x ? 1 : 2); }

// The 3x DDS path: the AD9164 straight to the path-0 output.
void ddsPathOf3x(TAVO_IS* rec, const vlfreq* f, const char* line) {
  parkDividers(rec);
  run(rec, {C(7), C(22), C(16), C(8), C(9), C(5), C(14)});
  TAVO_IS_applyPreset(rec);
  clearBit(rec, 1);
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
    setBit(rec, 13);
    rfSet(rec, 1);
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
    run(rec, {C(0), S(13)});
    rfSet(rec, 1);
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
    run(rec, {S(0), C(8), C(9), C(5), C(14)});
    TAVO_IS_applyPreset(rec);
    clearBit(rec, 13);
    rfSet(rec, 1);
  } else {
    path12of3x(rec, F);
  }
  TAVO_IS_applyPreset(rec);
  printd("---> PLLVtune = %u\n", vcoReading(rec));
  return 0;
}

}  // namespace tavo_is
