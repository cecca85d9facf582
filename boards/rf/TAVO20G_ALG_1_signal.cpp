// Family 1 of the ALG board: IF filters and gain, FM discriminator and pulse
// mode, DUT attenuator and preamplifier, loop filter, drivers and supply,
// tune routing, DUT tune output and the detector reads.
#include <algorithm>
#include <cstdio>

#include "boards/rf/TAVO20G_ALG.h"
#include "boards/rf/TAVO20G_ALG_1.h"
#include "boards/rf/TAVO20G_ALG_family.h"
#include "drivers/AD5293.h"
#include "drivers/AD5640.h"
#include "drivers/AD7940.h"
#include "drivers/HMC624.h"
#include "drivers/ShiftRegisterIn.h"
#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

namespace {

using B = AlgBit;

constexpr int kBadValue = kScpiIllegalParameterValue;
constexpr int kMissing = kScpiHardwareMissing;
constexpr int kUndefined = kScpiUndefinedHeader;

// Equals the 2.02 GHz low edge plus the 20 kHz hysteresis, used as a fixed edge by the detector
// reads.
constexpr int64_t kLowEdgeRaised = 2020020000;
constexpr int64_t kMHz = 1000000;

TAVO20G_ALG_1* st(TAVO20G_ALG* b) { return &b->alg1; }
bool is1BC(const TAVO20G_ALG* b) { return b->alg1.version <= 1; }
bool is1B(const TAVO20G_ALG* b) { return b->alg1.version == 0; }
bool is2A(const TAVO20G_ALG* b) { return b->alg1.version == 2; }
bool is2B(const TAVO20G_ALG* b) { return b->alg1.version == 3; }
bool is2D(const TAVO20G_ALG* b) { return b->alg1.version == 5; }

void setBit(TAVO20G_ALG* b, uint32_t bit) { SRI_setBit(&st(b)->sri, bit); }
void clearBit(TAVO20G_ALG* b, uint32_t bit) { SRI_clearBit(&st(b)->sri, bit); }
// Maps a named bit through alg1Bit for this board before writing it.
void putBit(TAVO20G_ALG* b, AlgBit e, bool on) {
  on ? SRI_setBit(&st(b)->sri, alg1Bit(b, e)) : SRI_clearBit(&st(b)->sri, alg1Bit(b, e));
}

// Redoes the full frequency setting from the stored frequency, which restores the input path and
// mux bits that detector reads change. Below 1 MHz it returns 1 and changes nothing.
int reapplyFrequency(TAVO20G_ALG* b) { return TAVO20G_ALG_1_setFrequency(b, st(b)->frequency); }

// A converter code from a computed value: NaN and values below the range
// give 0, values above it the top code.
uint32_t toCode(double v, uint32_t top) {
  // The negated test also catches NaN. Examples: -3 gives 0, 1500 with top 1023 gives 1023, and
  // 511.7 truncates to 511.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(top)) return top;
  return static_cast<uint32_t>(v);
}

// ---- IF filter recipes ---------------------------------------------------------------

struct IfRecipe {
  const AlgStep* steps;
  unsigned count;
};
// Takes the count from the array size, so a recipe array and its length cannot drift apart.
template <unsigned N>
constexpr IfRecipe recipe(const AlgStep (&s)[N]) {
  return {s, N};
}

// Every 1B/1C filter recipe touches bits 12 to 14 and 16 to 19.
constexpr AlgStep kDC1BC[] = {rf::S(16u), rf::C(18u), rf::S(17u), rf::C(19u),
                              rf::C(12u), rf::S(13u), rf::S(14u)};
constexpr AlgStep kBP5M1BC[] = {rf::S(16u), rf::C(18u), rf::C(19u), rf::C(17u),
                                rf::S(12u), rf::S(13u), rf::S(14u)};
constexpr AlgStep kBPxM1BC[] = {rf::S(16u), rf::S(17u), rf::C(19u), rf::S(18u),
                                rf::S(12u), rf::C(13u), rf::S(14u)};
constexpr AlgStep kBP50M1BC[] = {rf::S(16u), rf::C(18u), rf::S(17u), rf::S(19u),
                                 rf::C(12u), rf::C(13u), rf::S(14u)};
constexpr AlgStep kBBIn1BC[] = {rf::C(16u), rf::C(18u), rf::S(17u), rf::C(19u),
                                rf::S(12u), rf::C(13u), rf::C(14u)};
// Every 2A-2D filter recipe touches bits 13, 14 and 22 to 25.
constexpr AlgStep kDC2x[] = {rf::C(23u), rf::S(22u), rf::C(25u), rf::C(24u), rf::C(13u), rf::C(14u)};
constexpr AlgStep kBP5M2x[] = {rf::S(23u), rf::C(22u), rf::C(25u), rf::C(24u), rf::S(13u), rf::S(14u)};
constexpr AlgStep kBPxM2x[] = {rf::S(23u), rf::S(22u), rf::S(25u), rf::C(24u), rf::S(13u), rf::C(14u)};
constexpr AlgStep kBP50M2x[] = {rf::S(23u), rf::S(22u), rf::C(25u), rf::S(24u), rf::C(13u), rf::S(14u)};
constexpr AlgStep kBBIn2A[] = {rf::C(30u), rf::C(29u)};
constexpr AlgStep kBBIn2BCD[] = {rf::C(27u), rf::C(26u), rf::C(29u)};

// Values start at 1 because selectFilter indexes the tables with f - 1. The table order must
// follow this enum.
enum IfFilter { DC = 1, BP5M = 2, BPxM = 3, BP50M = 4 };
constexpr IfRecipe kFilters1BC[] = {recipe(kDC1BC), recipe(kBP5M1BC), recipe(kBPxM1BC), recipe(kBP50M1BC)};
constexpr IfRecipe kFilters2x[] = {recipe(kDC2x), recipe(kBP5M2x), recipe(kBPxM2x), recipe(kBP50M2x)};

int selectFilter(TAVO20G_ALG* b, IfFilter f) {
  // The version decides the table.
  const IfRecipe& r = (is1BC(b) ? kFilters1BC : kFilters2x)[f - 1];
  alg1Run(b, r.steps, r.count);
  // The chosen filter is recorded in the shared board state.
  b->shared->selectedPath = f;
  return 0;
}

// ---- IF gain -------------------------------------------------------------------------

struct GainRow {
  uint32_t belowDb;  // the row holds below this gain
  int vgaState;
  int selector;
  int32_t ifGain;
};
// Example on 1C: 25 dB is not below 5 or 24 but is below 30, giving VGA state 1, selector 1 and IF
// gain 26. From 70 dB on 1B or 1C no row holds. The 2A-2D table ends at UINT32_MAX, so it always
// has a row.
constexpr GainRow kGain1B[] = {{5, 1, 0, 0}, {39, 1, 1, 26}, {70, 3, 1, 52}};
constexpr GainRow kGain1C[] = {{5, 1, 0, 0}, {24, 3, 0, 20}, {30, 1, 1, 26}, {70, 3, 1, 46}};
constexpr GainRow kGain2x[] = {{6, 0, 0, 0},   {16, 1, 0, 12}, {26, 0, 1, 20},
                               {38, 1, 1, 32}, {50, 2, 1, 44}, {UINT32_MAX, 3, 1, 56}};

template <unsigned N>
const GainRow* gainRow(const GainRow (&rows)[N], uint32_t db) {
  // Returns the first row whose bound is above db, so the rows must stay in ascending order.
  for (const GainRow& r : rows)
    if (db < r.belowDb) return &r;
  return nullptr;
}

// ---- tune routing --------------------------------------------------------------------

double capacitor(TAVO20G_ALG* b, unsigned k) {
  // k must be 0 to 3. Versions up to 2A use the first list. 2B to 2D use the second, with entry 3
  // replaced by 3.3 µF when the configuration reports the modified board.
  static constexpr double k1x[] = {200e-9, 940e-9, 14e-6, 109e-6};
  static constexpr double k2x[] = {10e-9, 200e-9, 940e-9, 3.76e-6};
  if (b->alg1.version <= 2) return k1x[k];
  if (k == 3 && device_config_isAnalog2BCDModified()) return 3.3e-6;
  return k2x[k];
}

}  // namespace

// ---- IF multiplexer and gain ----------------------------------------------------------

int TAVO20G_ALG_1_setIFMuxDC(TAVO20G_ALG* b) { return selectFilter(b, DC); }
int TAVO20G_ALG_1_setIFMuxBP5M(TAVO20G_ALG* b) { return selectFilter(b, BP5M); }
int TAVO20G_ALG_1_setIFMuxBPxM(TAVO20G_ALG* b) { return selectFilter(b, BPxM); }
int TAVO20G_ALG_1_setIFMuxBP50M(TAVO20G_ALG* b) { return selectFilter(b, BP50M); }

int TAVO20G_ALG_1_setIFMuxBBIn(TAVO20G_ALG* b) {
  if (is1BC(b))
    alg1Run(b, kBBIn1BC);
  else if (is2A(b))
    alg1Run(b, kBBIn2A);
  else
    alg1Run(b, kBBIn2BCD);
  return 0;
}

int TAVO20G_ALG_1_setIFMuxPath(TAVO20G_ALG* b, int selector) {
  if (selector < 0 || selector > 3) {
    printd("TAVO20G_ALG: invalid if channel selected\n");
    return kBadValue;
  }
  // Selector 0 always means DC, and pulse mode always means the 5 MHz filter. Otherwise the mixer
  // frequency decides: a 30 MHz mixer gives BPxM and 80 MHz gives BP50M.
  if (selector == 0) return selectFilter(b, DC);
  const TAVO20G_ALG_1* s = st(b);
  if (s->pulseMode) return selectFilter(b, BP5M);
  const int64_t m = s->frequencyMixer.whole;
  return selectFilter(b, m >= 70 * kMHz ? BP50M : m >= 23 * kMHz ? BPxM : BP5M);
}

int TAVO20G_ALG_1_setVGA_Gain_State(TAVO20G_ALG* b, int state) {
  if (state < 0 || state > 3) {
    // Out-of-range states are ignored with success on 2A to 2D and rejected only on 1B and 1C.
    if (!is1BC(b)) return 0;
    printd("TAVO20G: unknown VGA gain stage\n");
    return kBadValue;
  }
  // State bit 1 drives VGA1 and bit 0 drives VGA2, so 3 turns both on and 0 both off. 2A to 2D
  // drive raw bits 16 and 18 instead.
  const bool vga1 = state & 2, vga2 = state & 1;
  if (is1BC(b)) {
    putBit(b, B::IF_MUX_VGA1_EN_BIT, vga1);
    putBit(b, B::IF_MUX_VGA2_EN_BIT, vga2);
  } else {
    vga1 ? setBit(b, 16u) : clearBit(b, 16u);
    vga2 ? setBit(b, 18u) : clearBit(b, 18u);
  }
  return 0;
}

int TAVO20G_ALG_1_setIFGain(TAVO20G_ALG* b, uint32_t db) {
  TAVO20G_ALG_1* s = st(b);
  const GainRow* row = is1B(b) ? gainRow(kGain1B, db) : is1BC(b) ? gainRow(kGain1C, db) : gainRow(kGain2x, db);
  if (!row) {
    printd("TAVO20G: unknown IF gain value\n");
    return kBadValue;
  }
  // In 2D pulse mode the value read is discarded. The read itself sets the detector switches and
  // the pulse threshold DAC.
  if (is2D(b) && s->pulseMode) {
    setBit(b, 17u);
    uint16_t dropped = 0;
    TAVO20G_ALG_1_getDutPowerAdcValue(b, &dropped);
  }
  // VGA state, IF path and the stored gain are applied in this order.
  TAVO20G_ALG_1_setVGA_Gain_State(b, row->vgaState);
  TAVO20G_ALG_1_setIFMuxPath(b, row->selector);
  s->ifGain = row->ifGain;
  if (is2D(b)) {
    const int mode = s->operationMode;
    // On 2D below 6 dB, outside modes 2, 3, 5 and 7, this replaces the DC path just chosen with
    // BP5M. From 6 to 16 dB bit 17 is left as it was.
    if (db < 6 && mode != 2 && mode != 3 && mode != 5 && mode != 7) {
      selectFilter(b, BP5M);
      setBit(b, 17u);
    }
    if (db > 16) clearBit(b, 17u);
  }
  return 0;
}

int TAVO20G_ALG_1_getIFGainList(TAVO20G_ALG* b, char* text) {
  const char* list = is1B(b) ? "0,20,26,52" : is1BC(b) ? "0,20,26,46" : "0,12,20,32,56";
  // Unbounded write: the buffer must hold the longest list, 14 bytes with its terminator.
  sprintf(text, "%s", list);
  return 0;
}

int TAVO20G_ALG_1_enableFMDiscriminator(TAVO20G_ALG* b) {
  // Only 2A has the discriminator. Every other version returns kMissing.
  if (!is2A(b)) return kMissing;
  setBit(b, 17u);
  printd("FM discriminator enabled (set bit %d)\n", 17);
  st(b)->fmDiscriminatorEnabled = 1;
  return 0;
}

int TAVO20G_ALG_1_disableFMDiscriminator(TAVO20G_ALG* b) {
  if (!is2A(b)) return kMissing;
  clearBit(b, 17u);
  printd("FM discriminator disabled (clear bit %d)\n", 17);
  st(b)->fmDiscriminatorEnabled = 0;
  return 0;
}

int TAVO20G_ALG_1_enablePULSE(TAVO20G_ALG* b, int on) {
  // On every version except 2D this does nothing and returns 0.
  if (!is2D(b)) return 0;
  // pulseMode must be set before the detector read below, because readDetector2D writes the pulse
  // DAC only while the flag is on.
  st(b)->pulseMode = on;
  if (on) {
    printd("TAVO20G_ALG_enablePULSE: ENABLING PULSE MODE set bits 19 (enable PULSE filter) 17  (1=0dB gain),33 "
           "(enable PULSE), set 5MHz path \n");
    setBit(b, 19u);
    setBit(b, 33u);
    setBit(b, 17u);
    selectFilter(b, BP5M);
    uint16_t dropped = 0;
    return TAVO20G_ALG_1_getDutPowerAdcValue(b, &dropped);
  }
  printd("DISABLE PULSE MODE  \n");
  clearBit(b, 19u);
  clearBit(b, 33u);
  // Turning pulse mode off reruns the frequency setting, so the path and filter choices that read
  // pulseMode are made again.
  return reapplyFrequency(b);
}

// ---- DUT attenuator and preamplifier ---------------------------------------------------

int TAVO20G_ALG_1_setDUTAttenuation(TAVO20G_ALG* b, uint32_t steps) {
  if (!is1BC(b)) return kUndefined;
  printd("TAVO20G_ALG_setDUTAttenuation: att = %d (steps)\n", static_cast<int>(steps));
  // Only steps 0 to 126 are accepted.
  if (steps >= 127) {
    printd("TAVO20G: unknown DUT attenuation value\n");
    return kBadValue;
  }
  // 64 and above ask for the amplifier input path at the next frequency setting.
  HMC624_setAttenuation(&st(b)->hmc624_dut_att, steps < 64 ? steps : steps - 64);
  st(b)->dutAttenuation = static_cast<int32_t>(steps);
  return 0;
}

// 2B switches its path-0 preamplifier at any time, 2C and 2D only on path 0.
static bool preampOnPath(TAVO20G_ALG* b) { return is2B(b) || (b->alg1.version >= 4 && b->alg1.dutPath == 0); }

int TAVO20G_ALG_1_enablePreamplifier(TAVO20G_ALG* b) {
  TAVO20G_ALG_1* s = st(b);
  // 2A drives bit 5 directly. The other versions go through setDUTPath, and 1B/1C, or 2C/2D off
  // path 0, get kMissing.
  if (is2A(b)) {
    setBit(b, 5u);
    s->preamplifierEnabled = 1;
    return 0;
  }
  if (!preampOnPath(b)) return kMissing;
  s->preamplifierEnabled = 1;
  // On 2B, preampBypass feeds bit 32 on path 0 and bit 5 on path 1 when setDUTPath runs.
  s->preampBypass = 0;
  return TAVO20G_ALG_1_setDUTPath(b);
}

int TAVO20G_ALG_1_disablePreamplifier(TAVO20G_ALG* b) {
  TAVO20G_ALG_1* s = st(b);
  if (is2A(b)) {
    clearBit(b, 5u);
    s->preamplifierEnabled = 0;
    return 0;
  }
  if (!preampOnPath(b)) return kMissing;
  s->preampBypass = 1;
  s->preamplifierEnabled = 0;
  return TAVO20G_ALG_1_setDUTPath(b);
}

// ---- loop filter, drivers and supply ----------------------------------------------------

int TAVO20G_ALG_1_setLoopFilterR1(TAVO20G_ALG* b, uint32_t ohms) {
  // R1 rejects values above 100 kΩ and raises low values to 120 Ω. R2 and R3 clamp at both ends
  // instead of rejecting.
  if (ohms > 100000) {
    printd("TAVO20G_ALG: R1 resistance R1 is out of range\n");
    return kBadValue;
  }
  return AD5293_setWAResistance(&st(b)->ad5293_pot1_lf, std::max<uint32_t>(ohms, 120));
}

int TAVO20G_ALG_1_setLoopFilterR2(TAVO20G_ALG* b, uint32_t ohms) {
  return AD5293_setWAResistance(&st(b)->ad5293_pot2_lf, std::clamp<uint32_t>(ohms, 120, 100000));
}

int TAVO20G_ALG_1_setLoopFilterR3(TAVO20G_ALG* b, uint32_t ohms) {
  return AD5293_setWAResistance(&st(b)->ad5293_pot3_aq, std::clamp<uint32_t>(ohms, 120, 100000));
}

int TAVO20G_ALG_1_setLoopFilterCapArray(TAVO20G_ALG* b, uint32_t number) {
  struct Switches {
    AlgStep steps[4];
  };
  static constexpr Switches kCaps[] = {
      {{rf::S(B::LP_C_SW_IN1_BIT), rf::S(B::LP_C_SW_IN3_BIT), rf::S(B::LP_C_SW_IN2_BIT), rf::S(B::LP_C_SW_IN4_BIT)}},
      {{rf::S(B::LP_C_SW_IN1_BIT), rf::S(B::LP_C_SW_IN3_BIT), rf::S(B::LP_C_SW_IN4_BIT), rf::C(B::LP_C_SW_IN2_BIT)}},
      {{rf::S(B::LP_C_SW_IN1_BIT), rf::S(B::LP_C_SW_IN2_BIT), rf::S(B::LP_C_SW_IN4_BIT), rf::C(B::LP_C_SW_IN3_BIT)}},
      {{rf::S(B::LP_C_SW_IN1_BIT), rf::S(B::LP_C_SW_IN2_BIT), rf::S(B::LP_C_SW_IN3_BIT), rf::C(B::LP_C_SW_IN4_BIT)}},
      {{rf::S(B::LP_C_SW_IN2_BIT), rf::S(B::LP_C_SW_IN3_BIT), rf::S(B::LP_C_SW_IN4_BIT), rf::C(B::LP_C_SW_IN1_BIT)}},
  };
  // Entry 0 uses one step kind for all four switches. Entries 1 to 4 each differ in one switch,
  // IN2, IN3, IN4 and IN1 in turn, and apply it last.
  if (number > 4) {
    printd("TAVO20G_ALG: unknown capacitor number\n");
    return kBadValue;
  }
  alg1Run(b, kCaps[number].steps);
  return 0;
}

int TAVO20G_ALG_1_getLoopCListStr(TAVO20G_ALG* b, char* text, size_t size) {
  if (!text || size == 0) return kScpiIllegalParameterValue;
  const int n = snprintf(text, size, "%.9f,%.9f,%.9f,%.9f", capacitor(b, 0), capacitor(b, 1), capacitor(b, 2),
                         capacitor(b, 3));
  // Each value is printed to nine decimals, so 200e-9 prints as 0.000000200. Truncated output
  // returns kScpiQueryError.
  return n < 0 || size_t(n) >= size ? kScpiQueryError : 0;
}

int TAVO20G_ALG_1_setAcquisitionShutdownMode(TAVO20G_ALG* b) { return AD5293_setShutdownMode(&st(b)->ad5293_pot3_aq); }
int TAVO20G_ALG_1_setAcquisitionNormalMode(TAVO20G_ALG* b) { return AD5293_setNormalMode(&st(b)->ad5293_pot3_aq); }

int TAVO20G_ALG_1_setAcquisitionDriverVout(TAVO20G_ALG* b, double volts) {
  // Example: 2.5 V gives code 512, 0 V gives 1024 clamped to 1023, and 5 V gives 0.
  return AD5293_setWiper(&st(b)->ad5293_pot4_aq, toCode(1024 - 1024 * volts / 5, 1023));
}

int TAVO20G_ALG_1_setCalibrationDriverVout(TAVO20G_ALG* b, double volts) {
  // Same law scaled to the loop supply. Example: 3 V on a 12 V supply gives 768.
  const float wiper = static_cast<float>(1024 - 1024 * volts / st(b)->loopSupplyVoltage);
  return AD5293_setWiper(&st(b)->ad5293_pot5_cal, toCode(wiper, 1023));
}

int TAVO20G_ALG_1_setLoopSupplyVoltage(TAVO20G_ALG* b, double volts) {
  TAVO20G_ALG_1* s = st(b);
  printd("TAVO20G_ALG_1: set max voltage to %0.1f V   internal=%d \n", volts, s->refInternal);
  volts = std::clamp(volts, 3.0, 20.0);
  s->loopSupplyVoltage = volts;
  // The stored tune voltages are capped so they never exceed the new supply.
  s->externalTuneVoltage = std::min(s->externalTuneVoltage, volts);
  s->calTuneVoltage = std::min(s->calTuneVoltage, volts);
  // Inverse of the regulator law V = 1.189 x (1 + (R + 10000) / 6800).
  AD5293_setWBResistance(&s->ad5293_pot6_lpwr, toCode((volts / 1.189 - 1) * 6800 - 10000, 100000));
  // The tune voltages are driven again so the calibration driver matches the new supply.
  return refreshTuneMuxConfiguration(b);
}

// ---- tune routing and tune voltages ---------------------------------------------------------

int refreshTuneVoltage(TAVO20G_ALG* b) {
  const TAVO20G_ALG_1* s = st(b);
  // The calibration voltage applies only with an internal reference in open mode. In every other
  // case the external tune voltage goes out through the same calibration driver.
  const double v = s->refInternal && s->openMode ? s->calTuneVoltage : s->externalTuneVoltage;
  return TAVO20G_ALG_1_setCalibrationDriverVout(b, v);
}

int refreshTuneMuxConfiguration(TAVO20G_ALG* b) {
  TAVO20G_ALG_1* s = st(b);
  if (is1BC(b)) {
    printd("refreshing tune to %.1f\n", s->calTuneVoltage);
    // 1B/1C use a fixed routing.
    clearBit(b, 33u);
    setBit(b, 32u);
    setBit(b, 34u);
    setBit(b, 35u);
    return refreshTuneVoltage(b);
  }
  // Example: internal reference, loop source, not open turns on LOOP_INT and CAL_EXT. External
  // reference with calibration source turns on only CAL_EXT.
  const bool i = s->refInternal, src = s->tuneSource == 1, o = s->openMode;
  if (!i) printd("refreshTuneMuxConfiguration: EXTERNAL to %.1f\n", s->calTuneVoltage);
  const struct {
    AlgBit bit;
    bool on;
  } route[] = {
      {B::TUNE_LOOP_INT_EN_BIT, i && src},
      {B::TUNE_LOOP_EXT_EN_BIT, src && !i},
      {B::TUNE_CAL_INT_EN_BIT, i && o},
      {B::TUNE_CAL_EXT_EN_BIT, (i && !o) || (!src && !i)},
  };
  // Everything that ends open is opened before the driver moves, and closed
  // only after it.
  for (const auto& r : route)
    if (!r.on) putBit(b, r.bit, false);
  const int rc = refreshTuneVoltage(b);
  for (const auto& r : route)
    if (r.on) putBit(b, r.bit, true);
  return rc;
}

namespace {
// 1B/1C switch the tune source and load directly; 2A-2D record them and
// route through the refresh.
int tuneSource(TAVO20G_ALG* b, int source, const AlgStep* steps1BC, unsigned n, const char* note) {
  if (is1BC(b)) {
    alg1Run(b, steps1BC, n);
    return 0;
  }
  st(b)->tuneSource = source;
  if (note) printd("%s", note);
  return refreshTuneMuxConfiguration(b);
}
// noteAfter prints the note only after the refresh has run.
int tuneLoad(TAVO20G_ALG* b, int load, const AlgStep* steps1BC, unsigned n, const char* note, bool noteAfter) {
  if (is1BC(b)) {
    alg1Run(b, steps1BC, n);
    return 0;
  }
  st(b)->tuneLoad = load;
  if (note && !noteAfter) printd("%s", note);
  const int rc = refreshTuneMuxConfiguration(b);
  if (note && noteAfter) printd("%s", note);
  return rc;
}
// Pairs used only by 1B/1C: bits 32 and 33 for the source, 34 and 35 for the load.
constexpr AlgStep kSrcCal[] = {rf::C(33u), rf::S(32u)};
constexpr AlgStep kSrcLoop[] = {rf::C(32u), rf::S(33u)};
constexpr AlgStep kSrcNone[] = {rf::C(32u), rf::C(33u)};
constexpr AlgStep kLoadInt[] = {rf::C(34u), rf::S(35u)};
constexpr AlgStep kLoadExt[] = {rf::C(35u), rf::S(34u)};
constexpr AlgStep kLoadIntExt[] = {rf::S(34u), rf::S(35u)};
constexpr AlgStep kLoadNone[] = {rf::C(34u), rf::C(35u)};
}  // namespace

int TAVO20G_ALG_1_setRefTuneSourceCalibration(TAVO20G_ALG* b) { return tuneSource(b, 0, kSrcCal, 2, nullptr); }
int TAVO20G_ALG_1_setRefTuneSourceLoop(TAVO20G_ALG* b) { return tuneSource(b, 1, kSrcLoop, 2, nullptr); }
int TAVO20G_ALG_1_setRefTuneSourceNone(TAVO20G_ALG* b) {
  // On 2A to 2D this records the same source 0 as calibration.
  return tuneSource(b, 0, kSrcNone, 2,
                    "WARNING: selection of no tune source not yet implemented, selecting calibration tune for now.\n");
}
int TAVO20G_ALG_1_setRefTuneLoadInt(TAVO20G_ALG* b) { return tuneLoad(b, 0, kLoadInt, 2, nullptr, false); }
int TAVO20G_ALG_1_setRefTuneLoadExt(TAVO20G_ALG* b) {
  return tuneLoad(b, 1, kLoadExt, 2, "TAVO20G_ALG_setRefTuneLoadExt: set to external.\n", true);
}
int TAVO20G_ALG_1_setRefTuneLoadIntExt(TAVO20G_ALG* b) {
  return tuneLoad(b, 0, kLoadIntExt, 2,
                  "WARNING: selection of internal AND external tune load not yet implemented, selecting internal for "
                  "now.\n",
                  false);
}
int TAVO20G_ALG_1_setRefTuneLoadNone(TAVO20G_ALG* b) {
  return tuneLoad(b, 0, kLoadNone, 2,
                  "WARNING: selection of no tune load not yet implemented, selecting internal for now.\n", false);
}

int TAVO20G_ALG_1_setExternalTuneVoltage(TAVO20G_ALG* b, double volts) {
  // The tune voltage is clamped to the range from 0 V to the loop supply voltage.
  st(b)->externalTuneVoltage = std::clamp(volts, 0.0, st(b)->loopSupplyVoltage);
  return refreshTuneMuxConfiguration(b);
}

int TAVO20G_ALG_1_setCalTuneVoltage(TAVO20G_ALG* b, double volts) {
  st(b)->calTuneVoltage = std::clamp(volts, 0.0, st(b)->loopSupplyVoltage);
  return refreshTuneMuxConfiguration(b);
}

// ---- detectors ------------------------------------------------------------------------------

int TAVO20G_ALG_1_setPD_REF(TAVO20G_ALG* b) {
  // Only on 2A. Every other version returns kUndefined.
  if (!is2A(b)) return kUndefined;
  setBit(b, 34u);
  clearBit(b, 37u);
  clearBit(b, 38u);
  return 0;
}

int TAVO20G_ALG_1_setPD_DUT(TAVO20G_ALG* b) {
  if (!is2A(b)) return kUndefined;
  for (uint32_t bit : {34u, 36u, 37u, 38u}) clearBit(b, bit);
  return 0;
}

// 5 V full scale over 16384 codes, so 8192 reads as 2.5 V.
double TAVO_20G_ALG_1_getVPowerDet(TAVO20G_ALG* b) { return AD7940_getValue(&st(b)->ad7940_dut_pd) * 5.0 / 16384; }

namespace {

struct DetectorSelect {
  AlgStep steps[5];
  unsigned count;
  uint32_t pulseDac;
  const char* note;
};

// 2D: the detector by calibration kind and band; the pulse threshold DAC
// follows only in pulse mode.
uint16_t readDetector2D(TAVO20G_ALG* b, int64_t f) {
  TAVO20G_ALG_1* s = st(b);
  static constexpr DetectorSelect kX3Low = {{rf::C(34u), rf::S(37u), rf::S(36u)}, 3, 4500, nullptr};
  static constexpr DetectorSelect kX3High = {{rf::S(20u), rf::S(34u), rf::C(36u)}, 3, 0, nullptr};
  static constexpr DetectorSelect kLow = {{rf::C(35u), rf::C(20u), rf::C(34u), rf::S(37u), rf::S(36u)},
                                          5, 4500,
                                          "TAVO20G_ALG_getDutPowerAdcValue: PULSE DAC  set 4500 \n"};
  static constexpr DetectorSelect kMid = {{rf::C(37u), rf::C(20u), rf::S(35u), rf::C(34u), rf::C(36u)},
                                          5, 3500,
                                          "TAVO20G_ALG_getDutPowerAdcValue: PULSE DAC  set 3500 \n"};
  static constexpr DetectorSelect kHigh = {{rf::C(35u), rf::C(37u), rf::S(34u), rf::C(36u), rf::S(20u)},
                                           5, 3900,
                                           "TAVO20G_ALG_getDutPowerAdcValue: PULSE DAC  set 3900 \n"};
  const DetectorSelect* d;
  uint32_t dac;
  if (calibration_tavo_hasPowerDetectorX3Calibration()) {
    // With X3 calibration there are two switch sets but four DAC bands: 4500 below 2.02002 GHz,
    // 3500 below 5 GHz, 3900 below 10 GHz and 4100 above.
    d = f < kLowEdgeRaised ? &kX3Low : &kX3High;
    dac = f < kLowEdgeRaised ? 4500 : f < 5000 * kMHz ? 3500 : f < 10000 * kMHz ? 3900 : 4100;
  } else {
    d = f < kLowEdgeRaised ? &kLow : f < 5000 * kMHz ? &kMid : &kHigh;
    dac = d->pulseDac;
  }
  alg1Run(b, d->steps, d->count);
  if (d->note) printd("%s", d->note);
  if (s->pulseMode) AD5640_setValue(&s->ad5640_dut_vtune_pulse_th, dac);
  // 1 ms settle after switching, before the ten samples.
  vlstuff_delay_us(1000);
  float sum = 0;
  for (int i = 0; i < 10; ++i) sum += static_cast<float>(AD7940_getValue(&s->ad7940_dut_pd));
  // Mean of ten samples, truncated: a sum of 45678 gives 4567.
  return static_cast<uint16_t>(sum * 0.1f);
}

uint16_t readDetector2BC(TAVO20G_ALG* b, int64_t f) {
  // The high edge plus 20 kHz mirrors the raised hysteresis edge, and the bands follow the
  // undivided path-1 rule of setFrequency2BCD.
  const int64_t t = static_cast<int64_t>(b->shared->threshold_freq_high) * kMHz + 20000;
  if (f < kLowEdgeRaised) {
    setBit(b, 37u);
    setBit(b, 36u);
    printd("TAVO20G_ALG_getDutPowerAdcValue: PD 3 EN \n");
  } else if ((f < t && f < 9100 * kMHz) || (f >= 9900 * kMHz && f < 10600 * kMHz)) {
    setBit(b, 35u);
    clearBit(b, 34u);
    clearBit(b, 36u);
    printd("TAVO20G_ALG_getDutPowerAdcValue: PD 2 EN \n");
  } else {
    setBit(b, 34u);
    clearBit(b, 36u);
    printd("TAVO20G_ALG_getDutPowerAdcValue: PD 1   \n");
  }
  vlstuff_delay_us(1000);
  const uint16_t v = AD7940_getValue(&st(b)->ad7940_dut_pd);
  // Bits 35 and 37 are cleared after every read, whichever branch set them.
  clearBit(b, 35u);
  clearBit(b, 37u);
  return v;
}

}  // namespace

// value must point to writable storage. 2D and 2B/2C read through their own selection. 2A and
// 1B/1C switch the input, read, then reapply the frequency.
int TAVO20G_ALG_1_getDutPowerAdcValue(TAVO20G_ALG* b, uint16_t* value) {
  TAVO20G_ALG_1* s = st(b);
  const int64_t f = s->frequency.whole;
  if (is2D(b)) {
    *value = readDetector2D(b, f);
    return 0;
  }
  if (!is1BC(b) && !is2A(b)) {
    *value = readDetector2BC(b, f);
    return 0;
  }
  if (is2A(b)) {
    TAVO20G_ALG_1_setPD_DUT(b);
    setBit(b, 10u);
    putBit(b, B::DUT_DIV20G_PWR_EN_BIT, false);
    clearBit(b, 8u);
    vlstuff_delay_us(15000);
  } else {
    // 1B/1C refuse a DUT frequency above 20 GHz before touching the input path.
    if (f > 20000 * kMHz) return kScpiExecutionError;
    TAVO20G_ALG_1_setDUT_RFinDirect(b);
    vlstuff_delay_us(20000);
  }
  *value = AD7940_getValue(&s->ad7940_dut_pd);
  reapplyFrequency(b);
  return 0;
}

int TAVO20G_ALG_1_getRefPowerAdcValue(TAVO20G_ALG* b, int16_t* value) {
  if (!is2A(b)) return kMissing;
  TAVO20G_ALG_1_setPD_REF(b);
  TAVO20G_ALG_1_ops.setRefExternalAttAMP(b);
  setBit(b, 32u);
  clearBit(b, 11u);
  setBit(b, 34u);
  clearBit(b, 37u);
  clearBit(b, 38u);
  vlstuff_delay_us(20000);
  *value = static_cast<int16_t>(AD7940_getValue(&st(b)->ad7940_dut_pd));
  reapplyFrequency(b);
  return 0;
}

int TAVO20G_ALG_1_getTuneAdcValue(TAVO20G_ALG* b, uint16_t* value) {
  if (is1BC(b)) return kMissing;
  // On 2A, bit 47 is set here and cleared by the offset read, and both wait 10 ms before reading
  // the same converter.
  if (is2A(b)) {
    setBit(b, 47u);
    vlstuff_delay_us(10000);
  }
  *value = AD7940_getValue(&st(b)->ad7940_tune);
  return 0;
}

int TAVO20G_ALG_1_getOffsetAdcValue(TAVO20G_ALG* b, uint16_t* value) {
  if (!is2A(b)) return kMissing;
  clearBit(b, 47u);
  vlstuff_delay_us(10000);
  *value = AD7940_getValue(&st(b)->ad7940_tune);
  return 0;
}
