// Integer-mode plans of 2C, 2D/2E and 3B: the loop runs from the fixed
// reference (bit 22) divided by R, times N, over the VCO divider M. Where no
// divider set lands on the LO, the DDS supplies the offset to a second LO
// (low-IF on 2C, dual-IF on 2D/2E and 3B). Each search either programs the
// board and answers true, or answers false and the caller's fractional plan
// follows. All searches run in doubles and are bounded by the divider ranges.
#include <cmath>
#include <cstdint>

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

using namespace tavo_is;
using namespace tavo_is::bit;

namespace {

constexpr uint32_t kLeaveIntegerUs = 10000;
constexpr int kMaxDivider = 127;

// Lower-path limits of the integer plans.
constexpr uint64_t kLowerPathMax2C = 4149999999ull;
constexpr double kLowerPathLimit = 4.5e9;
constexpr double kLowLo = 1.3e9;  // below it the LO is reached without a second LO


struct Dividers {
  int r = 0;
  int n = 0;
  int m = 0;
  double vco = 0.0;  // N x reference / R
  double x = 0.0;    // distance of the LO from the request, the second LO's frequency
};

void programDividers(TAVO_IS* rec, const Dividers& d) {
  TAVO_IS_2C_setPfdFeedbackDivider(rec, static_cast<uint32_t>(d.n));
  TAVO_IS_2C_setRfVcoDivider(rec, static_cast<uint32_t>(d.m));
  TAVO_IS_2C_setPfdDdsDivider(rec, static_cast<uint32_t>(d.r));
}

void setDds(TAVO_IS* rec, double hz) {
  const vlfreq f{static_cast<int64_t>(hz), 0};
  TAVO_IS_setDdsOutputFrequency(rec, &f);
}

// The IF window with its hysteresis: an IF planned near an edge keeps the
// wider edge so consecutive settings do not toggle between plans.
struct IfWindow {
  double low, high;
  bool holds(double x) const { return x > low && x < high; }
};

IfWindow ifWindow(const TAVO_IS* rec) {
  return {rec->ifPlanned < 119.5e6 ? 118e6 : 119e6, rec->ifPlanned > 259.5e6 ? 261e6 : 260e6};
}

// ---- 2C ------------------------------------------------------------------------------

constexpr double kRef2C = 1e9;
constexpr double kVcoLow2C = 10e9;
constexpr double kExactLimit2C = 20.2e9;
constexpr double kLowIfLimit2C = 20.4e9;
constexpr double kLowIfMin = 105e6, kLowIfMax = 270e6;
constexpr double kExactPpm2C = 10.0;

struct Candidate2C {
  Dividers d;
  bool found = false;
};

// Exact plan of one R: V = M x F with N x P within 10 ppm of it.
bool exactPlan2C(double F, int R, Dividers* d) {
  const double P = kRef2C / R;
  int M = 1;
  if (F < kVcoLow2C) {
    M = 2;
    while (M <= kMaxDivider && M * F < kVcoLow2C) ++M;
  }
  for (; M <= kMaxDivider && M * F < kExactLimit2C; ++M) {
    const double V = M * F;
    const double N = std::round(V / P);
    const double X = std::trunc(std::fabs(V - N * P));
    if (X / V * 1e6 < kExactPpm2C && N <= kMaxDivider) {
      *d = Dividers{R, static_cast<int>(N), M, V, X};
      return true;
    }
  }
  return false;
}

// Low-IF plan of one R: the VCO steps through N x P and M = K brings it
// within 105..270 MHz of the request. K comes from the previous round's VCO,
// as the boards were tuned; V and M stay paired, so LO = V / M holds.
bool lowIfPlan2C(double F, int R, Dividers* d) {
  const double P = kRef2C / R;
  int N2 = 2;
  while (N2 <= kMaxDivider && N2 * P < kVcoLow2C) ++N2;
  double Q = N2 * P;
  Dividers last{};
  bool stopped = false;
  for (; N2 <= kMaxDivider && N2 * P < kLowIfLimit2C; ++N2) {
    const long K = std::lround(Q / F);
    Q = N2 * P;
    const double X = K > 0 ? std::trunc(std::fabs(F - Q / static_cast<double>(K))) : 0.0;
    last = Dividers{R, N2, static_cast<int>(K), Q, X};
    if (X >= kLowIfMin && X < kLowIfMax) {
      stopped = true;
      break;
    }
  }
  if (!stopped) return false;
  *d = last;
  return last.vco < kLowIfLimit2C && last.x > kLowIfMin && last.x < kLowIfMax && last.m >= 1 && last.m <= kMaxDivider &&
         F >= kLowLo;
}

Candidate2C search2C(double F) {
  Candidate2C c;
  for (int R = 1; R <= 10; ++R) {
    if (exactPlan2C(F, R, &c.d) || lowIfPlan2C(F, R, &c.d)) {
      c.found = true;
      return c;
    }
  }
  return c;
}

// ---- 2D/2E -----------------------------------------------------------------------

constexpr double kRef2D = 3e9;
constexpr double kVcoLow2D = 9.9999e9;
constexpr double kVcoHigh2D = 20.2e9;

struct FixedIfRow {
  double below;  // requested IF below this
  int r, n;
  double ifHz;  // the requested IF becomes this
};

// M = 4 throughout; every R is above 6, so these rows lead to the
// fractional plan with the requested IF rounded to the row's value.
constexpr FixedIfRow kFixedIf[] = {
    {112e6, 27, 104, 111e6}, {121e6, 25, 96, 120e6}, {126e6, 24, 92, 125e6},
    {151e6, 20, 76, 150e6},  {178e6, 17, 64, 177e6}, {201e6, 15, 56, 200e6},
    {231e6, 13, 48, 230e6},  {251e6, 12, 44, 250e6}, {274e6, 11, 40, 273e6},
};
constexpr int kFixedIfM = 4;

bool search2D(double F, double tolerance, IfWindow w, Dividers* d) {
  for (int R = 1; R <= 6; ++R) {
    const double P = kRef2D / R;
    int N = 1;
    while (N * P <= kVcoLow2D) ++N;
    for (; N * P <= kVcoHigh2D && N <= kMaxDivider; ++N) {
      for (int M = 1; M * F < kVcoHigh2D && M <= kMaxDivider; ++M) {
        const double X = std::fabs(M * F - N * P) / M;
        const bool dualIf = w.holds(X) && F >= kLowLo;
        const bool exact = X / F * 1e6 < tolerance && (F <= kLowLo || F > 30e9) && R <= 3;
        if (dualIf || exact) {
          *d = Dividers{R, N, M, N * P, X};
          printd(
              "\t\tTAVO_IS_setFrequency(2DE): GOOD! divR=%d  divN=%d  DivOut=%d remainer = %.2lf MHz  fVCO = %.2lf "
              "MHz\n",
              R, N, M, X / 1e6, N * P / 1e6);
          return true;
        }
      }
    }
  }
  return false;
}

// ---- 3B ------------------------------------------------------------------------------

constexpr double kRef3B = 6e9;
constexpr double kVcoLow3B = 9.9e9;
constexpr double kVcoHigh3B = 20.4e9;

bool search3B(double F, double tolerance, IfWindow w, Dividers* d) {
  for (int R = 1; R <= 3; ++R) {
    const double P = kRef3B / R;
    int N = kMaxDivider;
    while (N > 0 && N * P > kVcoHigh3B) --N;
    for (; N > 0 && N * P >= kVcoLow3B; --N) {
      for (int M = 1; M * F < kVcoHigh3B && M <= kMaxDivider; ++M) {
        const double X = std::fabs(M * F - N * P) / M;
        if ((w.holds(X) && F >= kLowLo) || (X / F * 1e6 < tolerance && F < kLowLo)) {
          *d = Dividers{R, N, M, N * P, X};
          return true;
        }
      }
    }
  }
  return false;
}

enum class Outcome { Integer, DualIf, Fractional };

const char* outcomeName(Outcome o) {
  return o == Outcome::Integer ? "INTEGER" : (o == Outcome::DualIf ? "DUALIF" : "FRACTIONAL");
}

void printPlan(const char* plan, const Dividers& d, double ppm, int32_t loopR) {
  printd(
      "\t\tTAVO_IS_setFrequency(%s): INTN: divR = %d, divN = %d, divVCO = %d f(PLL) = %.2f MHz, LO1 = %.2f MHz, "
      "LO2= %.2f MHz  ppm=%.2f  R1 = %d   \n",
      plan, d.r, d.n, d.m, d.vco / d.n / 1e6, d.vco / d.m / 1e6, d.x / 1e6, ppm, static_cast<int>(loopR));
}

}  // namespace

namespace tavo_is {

bool integerPlanC(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  const double F = vlfreqToDouble(*f);
  const Candidate2C c = search2C(F);
  if (!c.found) return false;
  const Dividers& d = c.d;
  const double e = d.m * d.x / d.vco;
  const double lo = d.vco / d.m;
  const bool lowIf =
      d.x > kLowIfMin && d.x < kLowIfMax && d.n <= kMaxDivider && d.r <= 10 && d.m <= kMaxDivider && F >= kLowLo;
  const bool exact = !lowIf && e < 1e-5;
  bool usable = lowIf ? lo >= kLowLo : exact;

  if (rec->dutFrequency == F)
    rec->bandState = e < 1e-5 ? 0 : (lo >= kLowLo ? 2 : 1);
  else if (std::fabs(F - lo) < 1e6 && (rec->bandState == 0 || rec->bandState == 1))
    usable = false;
  if (!usable) return false;
  printd(
      "\t\tTAVO_IS_setFrequency(2C): VALIDATED INTEGER/LOW IF --> divR = %d, divN = %d, divVCO = %d f(PLL) = %.2f "
      "MHz, LO1 = %.2f MHz, LO2= %.2f MHz   ppm=%.2f \n",
      d.r, d.n, d.m, kRef2C / d.r / 1e6, lo / 1e6, d.x / 1e6, e * 1e6);

  // With the low-band mixer selected there is no path for the DDS's second
  // LO: leaving the board on its previous LO would misreport the setting.
  if (lowIf && lowBand) {
    rec->bandState = 1;
    return false;
  }

  if (exact) {
    AD9912_powerDown(&rec->ad9912);
    run(rec, {S(kPllOn), S(kFixedReference), C(kDds)});
    TAVO_IS_applyPreset(rec);
    programDividers(rec, d);
    if (lowBand || static_cast<uint64_t>(f->whole) <= kLowerPathMax2C) {
      rec->pathState = 1;
      run(rec, {C(kPathSelect), C(kLowerPathRf), C(kUpperPathRf)});
      if (lowBand)
        setBit(rec, kBandSelect);
      else
        clearBit(rec, kBandSelect);
      rfSet(rec, kLowerPathRf);
    } else {
      rec->pathState = 2;
      run(rec, {S(kPathSelect), S(kBandSelect), C(kLowerPathRf), C(kUpperPathRf)});
      rfSet(rec, kUpperPathRf);
    }
    setBit(rec, kDdsRoute);
    TAVO_IS_applyPreset(rec);
    return true;
  }

  rec->ddsAssistedInteger = 1;
  AD9912_powerUp(&rec->ad9912);
  run(rec, {S(kPllOn), S(kFixedReference), S(kDds)});
  TAVO_IS_applyPreset(rec);
  setDds(rec, d.x);
  Device_ioupdate();
  programDividers(rec, d);
  if (static_cast<uint64_t>(f->whole) <= kLowerPathMax2C) {
    rec->pathState = 3;
    run(rec, {C(kPathSelect), C(kLowerPathRf), C(kUpperPathRf)});
    rfSet(rec, kLowerPathRf);
  } else {
    rec->pathState = 4;
    run(rec, {S(kPathSelect), C(kLowerPathRf), C(kUpperPathRf)});
    rfSet(rec, kUpperPathRf);
  }
  run(rec, {C(kDdsRoute), C(kBandSelect)});
  TAVO_IS_applyPreset(rec);
  return true;
}

bool integerPlanD(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  const double F = vlfreqToDouble(*f);
  const double tolerance = rec->referenceMode == 3 ? 2.0 : 4.2;
  const IfWindow w = ifWindow(rec);

  Dividers d{};
  bool found = false;
  if (rec->ifRequested > 0) {
    for (const FixedIfRow& row : kFixedIf) {
      if (rec->ifRequested < row.below) {
        const double vco = kRef2D / row.r * row.n;
        d = Dividers{row.r, row.n, kFixedIfM, vco, std::fabs(kFixedIfM * F - vco) / kFixedIfM};
        rec->ifRequested = row.ifHz;
        found = true;
        break;
      }
    }
    // A requested IF of 274 MHz or more has no row: no loop to evaluate.
  } else {
    found = search2D(F, tolerance, w, &d);
  }

  const double ppm = found ? d.x * d.m / d.vco * 1e6 : 0.0;
  int32_t loopR = 100;
  printd("\t\tTAVO_IS_setFrequency(2DE): ppm=%.2f lowband=%s\n", ppm, lowBand ? "TRUE" : "FALSE");

  Outcome o = Outcome::Fractional;
  if (found && ppm < tolerance)
    o = Outcome::Integer;
  else if (found && lowBand == 0 && (rec->bandState == 1 || rec->bandState == 2))
    o = Outcome::DualIf;
  printd("\t\tSET  operation mode  %s\n", outcomeName(o));
  if (o == Outcome::Integer) {
    rec->bandState = 0;
    TAVO_IS_2D_setResistancePllPotentiometer(rec, loopR);
    rec->ifPlanned = -1.0;
  } else if (o == Outcome::DualIf) {
    rec->bandState = 2;
    TAVO_IS_2D_setResistancePllPotentiometer(rec, loopR);
    rec->ifPlanned = d.x;
  } else {
    rec->bandState = 1;
    TAVO_IS_2D_setResistancePllPotentiometer(rec, 1000);
    rec->ifPlanned = -1.0;
    vlstuff_delay_us(kLeaveIntegerUs);
    return false;
  }
  if (d.r > 6) {
    vlstuff_delay_us(kLeaveIntegerUs);
    return false;
  }
  printPlan("2DE", d, ppm, loopR);

  const bool lower = F < kLowerPathLimit;
  if (lowBand == 0 && o == Outcome::Integer) {
    AD9912_powerDown(&rec->ad9912);
    run(rec, {C(kDds), S(kPllOn), S(kFixedReference2D), S(kFixedReference), S(kDdsRoute)});
    TAVO_IS_applyPreset(rec);
    programDividers(rec, d);
    selectUpperPath(rec, lower ? 1 : 2);
    TAVO_IS_applyPreset(rec);
  } else if (lowBand == 0) {
    rec->ddsAssistedInteger = 1;
    AD9912_powerUp(&rec->ad9912);
    AD9912_setFsc(&rec->ad9912, 1000);
    run(rec, {C(kDds), S(kPllOn), S(kFixedReference2D), S(kFixedReference), S(kDdsRoute)});
    TAVO_IS_applyPreset(rec);
    setDds(rec, d.x);
    Device_ioupdate();
    programDividers(rec, d);
    if (lower) {
      rec->pathState = 3;
      run(rec, {C(kPathSelect), C(kPath0Rf), C(kLowerPathRf), C(kUpperStage), C(kUpperPathRf), S(kLowerStage)});
      rfSet(rec, kPath0Rf);
      rfSet(rec, kLowerPathRf);
    } else {
      rec->pathState = 4;
      run(rec, {S(kPathSelect), C(kPath0Rf), C(kLowerPathRf), C(kLowerStage), C(kUpperPathRf), S(kUpperStage)});
      rfSet(rec, kPath0Rf);
      rfSet(rec, kUpperPathRf);
    }
    TAVO_IS_applyPreset(rec);
  } else {
    // Low band reaches here only with an INTEGER plan.
    AD9912_powerDown(&rec->ad9912);
    run(rec, {C(kDds), S(kPllOn), S(kFixedReference2D), S(kFixedReference), C(kDdsRoute)});
    TAVO_IS_applyPreset(rec);
    programDividers(rec, d);
    rec->pathState = 0;
    run(rec, {C(kPathSelect), C(kPath0Rf), C(kLowerPathRf), C(kLowerStage), C(kUpperPathRf)});
    rfSet(rec, kPath0Rf);
    TAVO_IS_applyPreset(rec);
  }
  vlstuff_delay_us(kLeaveIntegerUs);
  printd("---> PLLVtune = %u\n", vcoReading(rec));
  return true;
}

bool integerPlanF(TAVO_IS* rec, const vlfreq* f, int lowBand) {
  const double F = vlfreqToDouble(*f);
  printd("TAVO_IS_setFrequency(3B): INTN / LOW IF  Mode 1.3...20GHz    f=%0.6f MHz\n", F / 1e6);
  const double tolerance = rec->referenceMode == 3 ? 0.5 : 4.2;
  Dividers d{};
  const bool found = search3B(F, tolerance, ifWindow(rec), &d);
  const double ppm = found ? d.x * d.m / d.vco * 1e6 : 0.0;
  const int32_t loopR = found && d.r <= 2 ? 300 : 100;

  if (found && ppm < tolerance) {
    rec->bandState = 0;
    rec->ifPlanned = -1.0;
  } else if (found && lowBand == 0 && (rec->bandState == 1 || rec->bandState == 2)) {
    rec->bandState = 2;
    rec->ifPlanned = d.x;
  } else {
    TAVO_IS_2D_setResistancePllPotentiometer(rec, 500);
    rec->bandState = 1;
    rec->ifPlanned = -1.0;
    printd(
        "TAVO_IS_setFrequency(3B): No integer-mode frequency found, IntegerModeSettingValid = FALSE, change to "
        "fractional-mode\n");
    vlstuff_delay_us(kLeaveIntegerUs);
    return false;
  }
  TAVO_IS_2D_setResistancePllPotentiometer(rec, loopR);
  printPlan("3B", d, ppm, loopR);

  if (rec->bandState == 0) {
    printd("TAVO_IS_setFrequency(3B): Integer-mode  LO1=OFF, LO2<1.3G only\n");
    AD9164_powerDown(&rec->ad9164_dds);
    run(rec, {C(kDds), S(kPllOn), S(kFixedReference), S(kDdsRoute)});
    TAVO_IS_applyPreset(rec);
    programDividers(rec, d);
    if (F < kLowLo) {
      rec->pathState = 0;
      run(rec, {S(kPath0Loop3B), C(kLowerStage), C(kUpperStage), C(kLowerPathRf), C(kUpperPathRf)});
      TAVO_IS_applyPreset(rec);
      clearBit(rec, kDdsRoute);
      rfSet(rec, kPath0Rf);
    } else {
      selectUpperPath(rec, F < kLowerPathLimit ? 1 : 2);
    }
  } else {
    rec->ddsAssistedInteger = 1;
    AD9164_powerUpNco(&rec->ad9164_dds);
    run(rec, {C(kDds), S(kPllOn), S(kFixedReference), S(kDdsRoute)});
    TAVO_IS_applyPreset(rec);
    setDds(rec, d.x);
    programDividers(rec, d);
    if (F >= kLowerPathLimit) {
      rec->pathState = 4;
      run(rec, {S(kPathSelect), C(kPath0Rf), C(kLowerPathRf), C(kLowerStage), C(kUpperPathRf), S(kUpperStage)});
      rfSet(rec, kPath0Rf);
      rfSet(rec, kUpperPathRf);
    } else {
      rec->pathState = 3;
      run(rec, {C(kPathSelect), C(kPath0Rf), C(kLowerPathRf), C(kUpperStage), C(kUpperPathRf), S(kLowerStage)});
      rfSet(rec, kPath0Rf);
      rfSet(rec, kLowerPathRf);
    }
  }
  TAVO_IS_applyPreset(rec);
  vlstuff_delay_us(kLeaveIntegerUs);
  printd("---> PLLVtune = %u\n", vcoReading(rec));
  return true;
}

}  // namespace tavo_is
