/*
 * Turns a generator calibration record into hardware settings: searches pick a pair of frequency
 * points and a pair of power levels around the wanted frequency and level, and the getters read or
 * interpolate the per-frequency, per-level tables at that pair. Calibration_validate derives
 * zones, reciprocals and the external-attenuator extremes, and it flags every frequency point as a
 * band limit, so frequency pairs stay single points until Calibration_defineBands recomputes the
 * flags. A negative interpolation is clamped to 0 and leaves the saturated flag set until the next
 * validate or reset. The last functions are small independent helpers for the analyzer's
 * calibration.
 */
#include "device/generator_calibration.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/printd.h"

namespace {

bool lessEqual(const vlfreq& a, const vlfreq& b) {
  return a.whole < b.whole || (a.whole == b.whole && a.frac <= b.frac);
}
bool equal(const vlfreq& a, const vlfreq& b) { return a.whole == b.whole && a.frac == b.frac; }

// The last index (of count, searched in halvings from `top`) whose value is
// not above x; 0 below the first.
template <class T, class Le>
int lastNotAbove(const T* values, int count, int top, const T& x, Le le) {
  // Binary search in halving steps, so values must ascend; the largest reachable index is 2*top-1
  // (15 for top 8, 2047 for top 1024). Example values {1,3,5,7,9}, x=6, top 8: steps 8 and 4 fail,
  // step 2 reaches 5, and step 1 would reach 7, so the result is 2.
  int i = 0;
  for (int step = top; step >= 1; step /= 2)
    if (i + step < count && le(values[i + step], x)) i += step;
  return i;
}

void levelPair(const float* levels, int count, float p, int* lo, int* hi) {
  // j is also 0 below the first level, so such a request extrapolates down from levels 0 and 1.
  // Example levels {0,10,20}: p=5 gives (0,1) and p=25 gives (1,2). One level gives (0,0), which
  // means no interpolation.
  const int j = lastNotAbove(levels, count, 8, p, [](float a, float b) { return a <= b; });
  if (count < 2) {
    *lo = *hi = 0;
  } else if (j + 1 >= count) {
    *lo = j - 1, *hi = j;  // the top level extrapolates from the last pair
  } else {
    *lo = j, *hi = j + 1;
  }
}

int zoneOf(const Calibration* cal, int level) {
  // Bad levels map to zone 0 and large zone numbers map to the last row, which keeps the per-zone
  // tables in bounds.
  if (level < 0 || level >= CALIBRATION_MAX_LEVELS) return 0;
  const int z = cal->zone[level];
  return z < CALIBRATION_MAX_ZONES ? z : CALIBRATION_MAX_ZONES - 1;
}

// Fraction of the way from frequency f0 to f1, as (numerator, denominator)
// in whole hertz; 0/1 for a single point.
void frequencyWeight(const Calibration* cal, const CalibrationCoord* c, const vlfreq* f, int64_t* num, int64_t* den) {
  // Only whole hertz take part. Example points 100 and 200 Hz with f at 150 Hz: 50/100. Below the
  // first point num goes negative and the value extrapolates; equal frequencies give 0/1 instead
  // of a zero divisor.
  const int64_t f0 = cal->frequency[c->f0].whole, f1 = cal->frequency[c->f1].whole;
  *num = 0, *den = 1;
  if (c->f0 != c->f1 && f1 != f0) *num = f->whole - f0, *den = f1 - f0;
}

int64_t roundedDivide(int64_t num, int64_t den) {
  // The sign moves into the numerator, then halves round away from zero: 7/2 gives 4, -7/2 gives
  // -4, and 5/-2 gives -3.
  if (den < 0) num = -num, den = -den;
  return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

double linearOverFrequency(const Calibration* cal, const vlfreq* f, const int* row) {
  CalibrationCoord c{};
  Calibration_findFrequencyCoord(cal, f, &c);
  int64_t num, den;
  frequencyWeight(cal, &c, f, &num, &den);
  return row[c.f0] + static_cast<double>(row[c.f1] - row[c.f0]) * static_cast<double>(num) / static_cast<double>(den);
}

double nominal(const Calibration* cal, int step) {
  return step < cal->extAttCount ? cal->extAttNominal[step] / 1000.0 : 0.0;
}
double corrected(const Calibration* cal, int step, const vlfreq* f) {
  if (step >= cal->extAttCount) return 0.0;
  // Nominal plus the interpolated correction, both in 1/1000 dB: a nominal of 10000 with a
  // correction of 250 gives 10.25 dB. A step at or past extAttCount reads 0.
  return nominal(cal, step) + linearOverFrequency(cal, f, cal->extAttCorrection[step]) / 1000.0;
}

// With one AM level the tables hold one value per frequency, written only
// where it changes: the first non-zero entry from the frequency on.
template <class T>
int amEntry(const Calibration* cal, const T* row, int f0) {
  // Example for one AM level, row {0,0,7,0,9}: f0=1 returns 7, f0=3 returns 9, and a row of zeros
  // from f0 on returns 0.
  if (cal->amPowerCount > 1) return row[f0];
  for (int i = f0; i < cal->frequencyCount; ++i)
    if (row[i] != 0) return row[i];
  return 0;
}

int amLevelIndex(const Calibration* cal, float amLevel) {
  // There is no interpolation between AM levels: the last one not above amLevel is used, and 0
  // below the first.
  if (cal->amPowerCount < 2) return 0;
  return lastNotAbove(cal->amPower, cal->amPowerCount, 8, amLevel, [](float a, float b) { return a <= b; });
}

}  // namespace

void Calibration_findFrequencyCoord(const Calibration* cal, const vlfreq* f, CalibrationCoord* c) {
  const int i = lastNotAbove(cal->frequency, cal->frequencyCount, 1024, *f, lessEqual);
  c->f0 = i;
  // No interpolation across a band limit.
  c->f1 = (i + 1 >= cal->frequencyCount || (cal->bandLimit[i + 1] & CALIBRATION_BAND_LIMIT)) ? i : i + 1;
}

void Calibration_findPowerCoord(const Calibration* cal, float p, CalibrationCoord* c) {
  levelPair(cal->power, cal->powerCount, p, &c->p0, &c->p1);
}

void Calibration_findAmPowerCoord(const Calibration* cal, float p, CalibrationCoord* c) {
  levelPair(cal->amPower, cal->amPowerCount, p, &c->p0, &c->p1);
}

void Calibration_findCoord(const Calibration* cal, const vlfreq* f, float p, CalibrationCoord* c) {
  Calibration_findFrequencyCoord(cal, f, c);
  Calibration_findPowerCoord(cal, p, c);
}

// A pair across a change of the attenuator configuration would blend two
// hardware settings: the pair moves down by one level, or up by one where
// there is no level below, whichever keeps one configuration.
void Calibration_findPowerCoord_moveAlcAttConfigThreshold(Calibration* cal, float p, CalibrationCoord* c) {
  Calibration_findPowerCoord(cal, p, c);
  auto config = [&](int level) { return cal->alcAttConfig[zoneOf(cal, level)][c->f0]; };
  // Configurations are compared at f0 only, through each level's zone. Example configs A, A, B by
  // level with pair (1,2): level 0 matches level 1, so the pair becomes (0,1) and p is
  // extrapolated beyond level 1. With no matching neighbour the pair stays as found.
  if (c->p0 == c->p1 || config(c->p0) == config(c->p1)) return;
  if (c->p0 >= 1 && config(c->p0 - 1) == config(c->p0)) {
    c->p1 = c->p0, c->p0 -= 1;
  } else if (c->p1 + 1 < cal->powerCount && config(c->p1) == config(c->p1 + 1)) {
    c->p0 = c->p1, c->p1 += 1;
  }
}

int Calibration_interpolate(Calibration* cal, const int16_t* row, const CalibrationCoord* c, float p) {
  const int64_t v0 = row[c->p0], v1 = row[c->p1];
  int64_t result = v0;
  if (c->p0 != c->p1) {
    // Weight in units of 2^-32: the offset in 1/1000 dB times the reciprocal
    // of the spacing (itself 2^32 per whole dB).
    const int64_t offset = std::llround((static_cast<double>(p) - cal->power[c->p0]) * 1000.0);
    // Example levels 0 and 10 dB (reciprocal 429496729) with p at 2.5: offset 2500 and a weight of
    // about 2^30, a quarter; v0=100 and v1=200 give 125. Outside the pair the same arithmetic
    // extrapolates.
    const int64_t weight = roundedDivide(offset * static_cast<int64_t>(cal->reciprocal[c->p0]), 1000);
    result = v0 + roundedDivide((v1 - v0) * weight, int64_t{1} << 32);
  }
  // The flag is sticky: only Calibration_validate and Calibration_reset clear it.
  if (result < 0) {
    cal->saturated = 1;
    return 0;
  }
  return static_cast<int>(result);
}

int Calibration_interpolate2D(Calibration* cal, const int16_t (*table)[CALIBRATION_MAX_LEVELS],
                              const CalibrationCoord* c, const vlfreq* f, float p) {
  // Each row is interpolated over power and clamped at 0 on its own before the frequency blend,
  // which rounds halves away from zero. A single-point pair reuses r0 with weight 0/1.
  const int64_t r0 = Calibration_interpolate(cal, table[c->f0], c, p);
  const int64_t r1 = c->f1 == c->f0 ? r0 : Calibration_interpolate(cal, table[c->f1], c, p);
  int64_t num, den;
  frequencyWeight(cal, c, f, &num, &den);
  return static_cast<int>(r0 + roundedDivide((r1 - r0) * num, den));
}

int Calibration_isResultSaturated(const Calibration* cal) { return cal->saturated; }

int Calibration_getAlcSetpoint(Calibration* cal, const CalibrationCoord* c, float p) {
  return Calibration_interpolate(cal, cal->alcSetpoint[c->f0], c, p);
}
int Calibration_getAlcSetpoint2D(Calibration* cal, const CalibrationCoord* c, const vlfreq* f, float p) {
  return Calibration_interpolate2D(cal, cal->alcSetpoint, c, f, p);
}
int Calibration_getStepAttenuationA(Calibration* cal, const CalibrationCoord* c, float p) {
  return Calibration_interpolate(cal, cal->stepAttA[c->f0], c, p);
}
int Calibration_getStepAttenuationA2D(Calibration* cal, const CalibrationCoord* c, const vlfreq* f, float p) {
  return Calibration_interpolate2D(cal, cal->stepAttA, c, f, p);
}
// A switched attenuator: the value of the lower level, never blended.
int Calibration_getStepAttenuationB(const Calibration* cal, const CalibrationCoord* c) {
  return cal->stepAttB[c->f0][c->p0];
}

namespace {
double slope(const Calibration* cal, const int16_t* row, const CalibrationCoord* c) {
  // Uses the dBm levels themselves, not the whole-dB reciprocal, so fractional spacing counts;
  // equal levels give 0.
  const double span = static_cast<double>(cal->power[c->p1]) - cal->power[c->p0];
  return span == 0.0 ? 0.0 : (row[c->p1] - row[c->p0]) / span;
}
}  // namespace

double Calibration_getStepAttAInterpSlope(const Calibration* cal, const CalibrationCoord* c) {
  return slope(cal, cal->stepAttA[c->f0], c);
}
double Calibration_getAlcSlope(const Calibration* cal, const CalibrationCoord* c) {
  return slope(cal, cal->alcSetpoint[c->f0], c);
}

uint8_t Calibration_getAlcAttConfig(const Calibration* cal, const CalibrationCoord* c) {
  return cal->alcAttConfig[zoneOf(cal, c->p0)][c->f0];
}

// Mode 1: the byte is the attenuation in dB. Mode 2: bit 7 puts the
// attenuator in the path, bits 0-6 are its attenuation in dB.
int Calibration_getAlcAttenuation(const Calibration* cal, const CalibrationCoord* c) {
  const uint8_t config = Calibration_getAlcAttConfig(cal, c);
  // Any mode other than 2, including 0 after a reset, returns the byte unchanged.
  if (cal->alcAttMode == 2) return (config & 0x80) ? (config & 0x7F) : 0;
  return config;
}

uint32_t Calibration_getGainstage(const Calibration* cal, const CalibrationCoord* c) {
  // After a reset the mask is 0, so every result is 0 until a record sets gainStagesInUse.
  return cal->gainStage[zoneOf(cal, c->p0)][c->f0] & cal->gainStagesInUse;
}

// How far the level may rise before its power zone ends, dB.
double Calibration_getAlcMargin(const Calibration* cal, const CalibrationCoord* c, float p) {
  const int zone = Calibration_getZone(cal, c->p0);
  // top is the last of the consecutive levels from p0 that share p0's zone. Example levels
  // {0,10,20,20,30}, zones {0,0,0,1,1}, p0=1, p=12: top is 2 and the margin is 8 dB. A negative
  // margin means p is already past the zone.
  int top = c->p0;
  while (top + 1 < cal->powerCount && cal->zone[top + 1] == zone) ++top;
  return static_cast<double>(cal->power[top]) - p;
}

int Calibration_getZone(const Calibration* cal, int level) {
  return level >= 0 && level < cal->powerCount ? cal->zone[level] : 0;
}

int Calibration_getZones(const Calibration* cal) {
  // Calibration_validate numbers zones upward in level order, so the last level's zone plus one is
  // the count; no levels give 0.
  return cal->powerCount > 0 ? cal->zone[cal->powerCount - 1] + 1 : 0;
}

int Calibration_getMinAttout(const Calibration* cal, const CalibrationCoord* c) {
  const int zone = Calibration_getZone(cal, c->p0);
  // Only the highest-power zone has a minimum, taken over stepAttA at f0 across all its levels;
  // every lower zone gives 0.
  if (zone != Calibration_getZones(cal) - 1) {
    printd("debug QD Calibration_getMinAttout, power zone %d, min_attout: %d\n", zone, 0);
    return 0;
  }
  int minimum = INT32_MAX;
  for (int j = 0; j < cal->powerCount; ++j)
    if (cal->zone[j] == zone && cal->stepAttA[c->f0][j] < minimum) minimum = cal->stepAttA[c->f0][j];
  printd("debug QD Calibration_getMinAttout, power zone %d (maximum power zone), min_attout: %d\n", zone, minimum);
  return minimum;
}

double Calibration_getPELimit(const Calibration* cal) { return cal->peLimit / 1000.0; }
double Calibration_getExtAttRefLevel(const Calibration* cal) { return cal->extAttRefLevel / 1000.0; }
void Calibration_setExtAttRefLevel(Calibration* cal, double dB) {
  // The value is rounded to 1/1000 dB, so reading it back may differ by up to 0.0005 dB.
  cal->extAttRefLevel = static_cast<int>(std::lround(dB * 1000.0));
}

double Calibration_getNomExtAttA(const Calibration* cal) { return nominal(cal, 0); }
double Calibration_getNomExtAttB(const Calibration* cal) { return nominal(cal, 1); }
double Calibration_getNomExtAttC(const Calibration* cal) { return nominal(cal, 2); }
double Calibration_getNomExtAttD(const Calibration* cal) { return nominal(cal, 3); }
double Calibration_getExtAttA(const Calibration* cal, const vlfreq* f) { return corrected(cal, 0, f); }
double Calibration_getExtAttB(const Calibration* cal, const vlfreq* f) { return corrected(cal, 1, f); }
double Calibration_getExtAttC(const Calibration* cal, const vlfreq* f) { return corrected(cal, 2, f); }
double Calibration_getExtAttD(const Calibration* cal, const vlfreq* f) { return corrected(cal, 3, f); }

double Calibration_getExtAtt(const Calibration* cal, const vlfreq* f, double level, double* out) {
  // With fewer than three steps nothing is chosen and the level passes through.
  if (cal->extAttCount < 3) {
    if (out) *out = level;
    return 200.0;
  }
  const double ref = Calibration_getExtAttRefLevel(cal);
  // The search starts at the third step and walks up while the level plus the corrected
  // attenuation gets strictly closer to the reference. Example reference 0, level 20, corrected
  // steps 2..4 of -10, -20 and -30: the candidates are 10, 0 and -10, so step 3 wins and its
  // nominal value, not its corrected one, is returned.
  int best = 2;
  double bestLevel = level + corrected(cal, 2, f);
  for (int step = 3; step < cal->extAttCount && step < CALIBRATION_MAX_EXT_ATT; ++step) {
    const double candidate = level + corrected(cal, step, f);
    if (std::fabs(candidate - ref) >= std::fabs(bestLevel - ref)) break;
    best = step, bestLevel = candidate;
  }
  if (out) *out = bestLevel;
  return nominal(cal, best);
}

int Calibration_getAm(const Calibration* cal, const vlfreq* f, float amLevel, int* vva, int* alc) {
  if (vva) *vva = Calibration_getAmPrewPathCVva(cal, f, amLevel);
  if (alc) *alc = Calibration_getAmPrewPathCAlc(cal, f, amLevel);
  return Calibration_getAmDepthPathC(cal, f);
}

int Calibration_getAmDepthPathC(const Calibration* cal, const vlfreq* f) {
  CalibrationCoord c{};
  // Uses the lower point's entry, with no interpolation over frequency.
  Calibration_findFrequencyCoord(cal, f, &c);
  return amEntry(cal, cal->amDepth, c.f0);
}

int Calibration_getAmPrewPathCVva(const Calibration* cal, const vlfreq* f, float amLevel) {
  CalibrationCoord c{};
  Calibration_findFrequencyCoord(cal, f, &c);
  return amEntry(cal, cal->amPrewVva[amLevelIndex(cal, amLevel)], c.f0);
}

int Calibration_getAmPrewPathCAlc(const Calibration* cal, const vlfreq* f, float amLevel) {
  CalibrationCoord c{};
  Calibration_findFrequencyCoord(cal, f, &c);
  return amEntry(cal, cal->amPrewAlc[amLevelIndex(cal, amLevel)], c.f0);
}

void Calibration_reset(Calibration* cal) {
  // Only counts, scalars and entry 0 of the tables are set; the rest of every array keeps its
  // contents.
  cal->frequencyCount = 1;
  cal->powerCount = 1;
  cal->amPowerCount = 1;
  cal->levelCapacity = CALIBRATION_MAX_LEVELS;
  cal->extAttCount = 0;
  cal->extAttRefLevel = 0;
  cal->peLimit = 0;
  cal->extAttMin = 0;
  cal->extAttMax = 0;
  cal->alcAttMode = 0;
  cal->gainStagesInUse = 0;
  cal->saturated = 0;
  cal->frequency[0] = vlfreq{0, 0};
  cal->power[0] = 0.0f;
  cal->zone[0] = 0;
  cal->reciprocal[0] = 0;
  cal->alcSetpoint[0][0] = 0;
  cal->stepAttA[0][0] = 0;
  cal->stepAttB[0][0] = 0;
  cal->amPower[0] = 0.0f;
  cal->amDepth[0] = 0;
  cal->bandLimit[0] = 0;
}

void Calibration_init(Calibration* cal) { Calibration_reset(cal); }

int Calibration_validate(Calibration* cal) {
  // Stricter than a file header's check: it needs at least two levels and two frequency points.
  if (cal->powerCount < 2 || cal->powerCount > CALIBRATION_MAX_LEVELS || cal->frequencyCount < 2 ||
      cal->frequencyCount > CALIBRATION_MAX_FREQUENCIES || cal->extAttCount < 0 ||
      cal->extAttCount > CALIBRATION_MAX_EXT_ATT || cal->amPowerCount < 1 ||
      cal->amPowerCount > CALIBRATION_MAX_AM_LEVELS) {
    Calibration_reset(cal);
    return -1;
  }
  uint8_t zone = 0;
  for (int j = 0; j < cal->powerCount; ++j) {
    // A repeated level starts the next zone: levels {0,10,10,20} get zones {0,0,1,1}, and the zero
    // spacing gives reciprocal 0.
    if (j > 0 && cal->power[j] == cal->power[j - 1]) ++zone;
    cal->zone[j] = zone;
    // Spacing is rounded to whole dB first: levels 0 and 10.4 give a spacing of 10 and reciprocal
    // 429496729; the last level gets 0.
    const long spacing = j + 1 < cal->powerCount ? std::lround(cal->power[j + 1] - cal->power[j]) : 0;
    cal->reciprocal[j] = spacing > 0 ? static_cast<uint32_t>((uint64_t{1} << 32) / static_cast<uint64_t>(spacing)) : 0;
  }
  for (int i = 0; i < cal->frequencyCount; ++i) cal->bandLimit[i] = CALIBRATION_BAND_LIMIT;

  // Step attenuators are tens of dB: nominal steps all below 1000 can only
  // be a table in 1/10 dB.
  bool tenths = cal->extAttCount > 0;
  for (int s = 0; s < cal->extAttCount; ++s)
    if (std::abs(cal->extAttNominal[s]) >= 1000) tenths = false;
  if (tenths) {
    printd("Calibration_validate(): 1/10 dB ext att format -> conversion to 1/1000 dB\n");
    for (int s = 0; s < cal->extAttCount; ++s) {
      // Example nominals {100,200,300} become {10000,20000,30000}, and the corrections are scaled
      // alike. The magnitude decides, so negative nominals count too.
      cal->extAttNominal[s] *= 100;
      for (int i = 0; i < cal->frequencyCount; ++i) cal->extAttCorrection[s][i] *= 100;
    }
  } else {
    printd("Calibration_validate(): 1/1000 dB ext attformat -> ok\n");
  }
  cal->extAttMin = cal->extAttMax = 0;
  // The extremes of nominal plus correction over every step and frequency, seeded by the first
  // pair; with no steps both stay 0.
  for (int s = 0; s < cal->extAttCount; ++s)
    for (int i = 0; i < cal->frequencyCount; ++i) {
      const int v = cal->extAttNominal[s] + cal->extAttCorrection[s][i];
      if ((s == 0 && i == 0) || v < cal->extAttMin) cal->extAttMin = v;
      if ((s == 0 && i == 0) || v > cal->extAttMax) cal->extAttMax = v;
    }
  cal->saturated = 0;
  return 0;
}

void Calibration_defineBands(Calibration* cal, const vlfreq* limits, int count) {
  const int n = cal->frequencyCount;
  // Clearing first drops the every-point flags that Calibration_validate leaves.
  std::memset(cal->bandLimit, 0, sizeof cal->bandLimit);
  // A listed frequency flags the first point of the band above it: the last
  // point at that frequency, or the first one above it.
  for (int k = 0; k < count; ++k) {
    int i = 0;
    while (i < n && lessEqual(cal->frequency[i], limits[k])) ++i;
    // Example points 100, 200, 300: limit 200 flags point 1, limit 250 flags point 2, limit 300
    // flags point 2, and a limit above 300 flags nothing.
    if (i > 0 && equal(cal->frequency[i - 1], limits[k])) --i;
    if (i >= n) continue;
    cal->bandLimit[i] |= CALIBRATION_BAND_LIMIT;
    printd("Calibration_defineBands(): %lld is a band switching band limit\n",
           static_cast<long long>(cal->frequency[i].whole));
  }
  // A point is also a limit where any zone's gain word or any level's stepAttB differs from the
  // point below, so no pair spans two hardware settings.
  for (int i = 1; i < n; ++i) {
    for (int z = 0; z < CALIBRATION_MAX_ZONES; ++z)
      if (cal->gainStage[z][i] != cal->gainStage[z][i - 1]) {
        cal->bandLimit[i] |= CALIBRATION_BAND_LIMIT;
        printd("Calibration_defineBands(): %lld is a zone %d gain switching band limit\n",
               static_cast<long long>(cal->frequency[i].whole), z);
      }
    for (int j = 0; j < cal->powerCount; ++j)
      if (cal->stepAttB[i][j] != cal->stepAttB[i - 1][j]) {
        cal->bandLimit[i] |= CALIBRATION_BAND_LIMIT;
        printd("Calibration_defineBands(): %lld is a pre doubler DAT switching band limit\n",
               static_cast<long long>(cal->frequency[i].whole));
        break;
      }
  }
}

void Calibration_forceAlcBands(Calibration* cal, const vlfreq* limits, int count) {
  const int n = cal->frequencyCount;
  for (int k = 0; k < count; ++k) {
    const vlfreq& limit = limits[k];
    int i = 0;
    while (i < n && !lessEqual(limit, cal->frequency[i])) ++i;  // first point at or above
    if (i < n && equal(cal->frequency[i], limit)) {
      printd("Band limit at %lld Hz is ok\n", static_cast<long long>(limit.whole));
    } else if (i >= n) {
      printd("Band limit at %lld is above last calibration point\n", static_cast<long long>(limit.whole));
    } else {
      printd("Band limit at %llu Hz is missing in the calibration table\n",
             static_cast<unsigned long long>(limit.whole));
      printd("Shifting next point which was at %lld Hz\n", static_cast<long long>(cal->frequency[i].whole));
      // The point below is already under the limit, so the order is kept. Example points 100, 200,
      // 300 with limit 250: point 2 becomes 250 and 300 Hz is no longer a point, while its table
      // rows stay.
      cal->frequency[i] = limit;
    }
  }
}

// ---- Older and spare functions of the analyzer's calibration -------------

int selectCalibrationPath(int type, int path2, int path3, int path4, int path5) {
  switch (type) {
    case 2: return path2;
    case 3: return path3;
    // Type 5 falls back to path4 when path5 is 0; any type other than 2, 3 and 5 gets path4.
    case 5: return path5 != 0 ? path5 : path4;
    default: return path4;
  }
}

double calibration_tavo_getDutPower_old(int code) {
  return 2.0 * code * 5.0 * std::ldexp(1.0, -14) / 0.0195 - 85.0 - 40.0;
}

double calibration_tavo_interpolate(double x, double x0, double y0, double x1, double y1) {
  // Equal x0 and x1 give y0 rather than a zero divisor, and x outside the pair extrapolates.
  // Example x=5 between (0,10) and (10,20): 15.
  if (x1 == x0) return y0;
  return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

int calibration_tavo_hasMultiGainCalibration(void) { return calibration_tavo_gainCalVersion == 1; }
