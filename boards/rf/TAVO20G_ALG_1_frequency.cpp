// Family 1 of the ALG board: how the board follows the DUT frequency (input
// path, DUT divider, band edges), the counter divider, and the reference and
// IF multiplexers that go with the band.
#include <cstdio>

#include "boards/rf/TAVO20G_ALG.h"
#include "boards/rf/TAVO20G_ALG_1.h"
#include "drivers/ADF4106.h"
#include "drivers/ShiftRegisterIn.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"

namespace {

using B = AlgBit;

// Each out-of-range setting in this file returns this SCPI code; calls on the wrong board version
// return other SCPI codes.
constexpr int kBadValue = kScpiIllegalParameterValue;

constexpr int64_t kMHz = 1000000;
// Added to a band edge to make it 20 kHz higher while the frequency is still below it, so small
// steps around an edge do not toggle the band.
constexpr int64_t kHysteresis = 20000;
// Fixed lower band edge of 2.02 GHz, in Hz like every frequency here.
constexpr int64_t kLowEdge = 2020000000;
// Fixed 4.2 GHz edge that 2C and 2D use to set above4G2 on DUT path 1.
constexpr int64_t k4G2 = 4200000000;

// Every helper here works on the family-1 state kept inside the board object.
TAVO20G_ALG_1* st(TAVO20G_ALG* b) { return &b->alg1; }
// Version 0 or 1 takes the 1B/1C code, and 2 to 5 are 2A, 2B, 2C and 2D. Any value below 0 also
// counts as 1B/1C.
bool is1BC(const TAVO20G_ALG* b) { return b->alg1.version <= 1; }
bool is2A(const TAVO20G_ALG* b) { return b->alg1.version == 2; }
bool is2B(const TAVO20G_ALG* b) { return b->alg1.version == 3; }
bool is2C(const TAVO20G_ALG* b) { return b->alg1.version == 4; }
bool is2D(const TAVO20G_ALG* b) { return b->alg1.version == 5; }

// Raw numeric bits go straight to the shift register, while the AlgBit overloads first pass the
// named bit through alg1Bit for this board.
void setBit(TAVO20G_ALG* b, uint32_t bit) { SRI_setBit(&st(b)->sri, bit); }
void clearBit(TAVO20G_ALG* b, uint32_t bit) { SRI_clearBit(&st(b)->sri, bit); }
void setBit(TAVO20G_ALG* b, AlgBit e) { SRI_setBit(&st(b)->sri, alg1Bit(b, e)); }
void clearBit(TAVO20G_ALG* b, AlgBit e) { SRI_clearBit(&st(b)->sri, alg1Bit(b, e)); }
void putBit(TAVO20G_ALG* b, AlgBit e, bool on) { on ? setBit(b, e) : clearBit(b, e); }

// Only used to print frequencies in MHz in the debug log.
double mhz(int64_t hz) { return static_cast<double>(hz) / 1e6; }

// ---- input path recipes --------------------------------------------------------

constexpr AlgStep kRFinDiv1BC[] = {rf::S(4u),  rf::S(5u),  rf::S(6u),
                                   rf::S(7u),  rf::C(9u), rf::S(B::DUT_DIV20G_PWR_EN_BIT),
                                   rf::S(B::DIV20G_SELA_BIT), rf::S(B::DIV20G_SELB_BIT)};
// The three 1B/1C input recipes touch the same eight bits in the same order and differ only in the
// step kind of each. Direct uses C for every one.
constexpr AlgStep kRFinAmp1BC[] = {rf::C(4u), rf::S(5u),   rf::S(6u),
                                   rf::C(7u), rf::S(9u),   rf::C(B::DUT_DIV20G_PWR_EN_BIT),
                                   rf::C(B::DIV20G_SELA_BIT), rf::C(B::DIV20G_SELB_BIT)};
constexpr AlgStep kRFinDirect1BC[] = {rf::C(4u), rf::C(5u), rf::C(6u),
                                      rf::C(7u), rf::C(9u), rf::C(B::DUT_DIV20G_PWR_EN_BIT),
                                      rf::C(B::DIV20G_SELA_BIT), rf::C(B::DIV20G_SELB_BIT)};
// The 2A recipes touch five bits. Div and Direct differ in bit 10, the divider power bit, bit 3
// against bit 8, and bit 26.
constexpr AlgStep kRFinDiv2A[] = {rf::C(10u), rf::S(B::DUT_DIV20G_PWR_EN_BIT), rf::S(3u), rf::S(27u),
                                  rf::S(26u)};
constexpr AlgStep kRFinDirect2A[] = {rf::S(10u), rf::C(B::DUT_DIV20G_PWR_EN_BIT), rf::C(8u), rf::S(27u),
                                     rf::C(26u)};

// DUT divider ratio selects A and B.
struct RatioSelects {
  int ratio;
  bool selA, selB;
};
// Only the ratios 1, 2, 4 and 8 have entries. Ratio 1 leaves both selects off.
constexpr RatioSelects kRatios[] = {{1, false, false}, {2, true, true}, {4, false, true}, {8, true, false}};

// Linear search for the ratio. An unknown ratio such as 3 logs, returns kBadValue and leaves both
// select bits as they were.
int divRatio(TAVO20G_ALG* b, int ratio) {
  for (const RatioSelects& r : kRatios) {
    if (r.ratio != ratio) continue;
    putBit(b, B::DIV20G_SELA_BIT, r.selA);
    putBit(b, B::DIV20G_SELB_BIT, r.selB);
    return 0;
  }
  printd("TAVO20G: unknown DUT divider ratio\n");
  return kBadValue;
}

// ---- divider choice (1B/1C, 2A) ---------------------------------------------------

// The DUT divider's shift n for f, with `prescaler` set to 2^n when the
// choice is the board's own.
int dividerShift(TAVO20G_ALG_1* s, int64_t f) {
  // With an external reference the input is never divided, so the prescaler is forced to 1 and the
  // shift is 0.
  if (!s->refInternal) {
    s->prescaler = 1;
    return 0;
  }
  if (s->autoPrescaler) {
    // threshold is in MHz and is widened to 64 bits before scaling, so that values above about 2
    // GHz cannot overflow.
    const int64_t limit = static_cast<int64_t>(s->threshold) * kMHz;
    int n = 0;
    // Finds the smallest n from 1 to 3 with f >> n at or under the limit, and falls back to 3 when
    // none fits. Example: limit 5000 MHz and f 12 GHz gives 6 GHz at n=1 (too high) and 3 GHz at
    // n=2, so n=2 and prescaler=4.
    if (f > limit) {
      n = 3;
      for (int k = 1; k <= 3; ++k)
        if ((f >> k) <= limit) {
          n = k;
          break;
        }
    }
    s->prescaler = 1 << n;
    return n;
  }
  // Manual prescaler: n is floor(log2 p). So 4 gives 2, 3 gives 1, and 1 or less gives 0.
  int n = 0;
  for (int p = s->prescaler; p > 1; p >>= 1) ++n;
  return n;
}

// Maps 0 to 1, 3 to 4, and 5 or more to 8. The values 1, 2 and 4, and any negative value, pass
// through unchanged.
int normalisedPrescaler(int ratio) { return ratio == 0 ? 1 : ratio == 3 ? 4 : ratio > 4 ? 8 : ratio; }

int setFrequency1BC(TAVO20G_ALG* b, int64_t f) {
  TAVO20G_ALG_1* s = st(b);
  printd("TAVO20G_ALG_setFrequency: set f= %.3f [MHz]  board->threshold is %.1f [MHz]   \n", mhz(f),
         static_cast<double>(s->threshold));
  const int n = dividerShift(s, f);
  if (s->refInternal && s->autoPrescaler)
    printd("TAVO20G_ALG_1C_setFrequency: AUTO IS ON: board->threshold is  %.3f [GHz]   prescaler=%d \n",
           static_cast<double>(s->threshold) / 1000, s->prescaler);
  if (s->refInternal) s->prescaler = normalisedPrescaler(s->prescaler);
  // The mixer sees the divided frequency. Example: 12 GHz with n=2 gives 3 GHz.
  s->frequencyMixer.whole = f >> n;

  // With no division, the stored DUT attenuation picks the path: 64 and above, as stored by
  // setDUTAttenuation, selects the amplifier input.
  if (s->prescaler == 1 || !s->refInternal) {
    if (s->dutAttenuation < 64) {
      printd("TAVO20G_ALG_setFrequency: ATT=%d --> RFinDirect, DUT frequency %.3f [MHz]\n", s->dutAttenuation, mhz(f));
      TAVO20G_ALG_1_setDUT_RFinDirect(b);
    } else {
      printd("TAVO20G_ALG_setFrequency: RFinDirect+Amp, DUT frequency %.3f [MHz]\n", mhz(f));
      TAVO20G_ALG_1_setDUT_RFinAmp(b);
    }
  } else {
    printd("TAVO20G_ALG_setFrequency: RFinDivider,  DUT frequency %.3f [GHz], Divide by %d\n",
           static_cast<double>(f) / 1e9, 1 << n);
    TAVO20G_ALG_1_setDUT_RFinDiv(b);
    // After normalisation the prescaler is 1, 2, 4 or 8, so divRatio always finds its entry here.
    TAVO20G_ALG_1_setDUT_DivRatio20G(b, s->prescaler);
  }
  // setCounter on 1B/1C picks HF below 200 MHz and UHF above it, using the same mixer test. UHF
  // accepts only ratios of 128 or more, so 128 is the smallest ratio that passes there.
  TAVO20G_ALG_1_setCounter(b, s->frequencyMixer.whole < 200 * kMHz ? 8 : 128);
  return 0;
}

int setFrequency2A(TAVO20G_ALG* b, int64_t f) {
  TAVO20G_ALG_1* s = st(b);
  // Path 0 below 1.99 GHz, path 1 below 13 GHz, path 4 above. The value is only recorded here,
  // because this function does not call setDUTPath.
  s->dutPath = f < 1990 * kMHz ? 0 : f < 13000 * kMHz ? 1 : 4;
  const int n = dividerShift(s, f);
  s->frequencyMixer.whole = f >> n;

  // The limit is compared with the undivided frequency f, not with the mixer frequency.
  const int64_t limit = static_cast<int64_t>(s->threshold) * kMHz;
  if (s->refInternal) {
    clearBit(b, 33u);
    s->prescaler == 1 ? clearBit(b, 31u) : setBit(b, 31u);
  } else {
    printd("\t\tTAVO20G_ALG_2A_setFrequency: external: board->threshold is  %.3f [GHz]   prescaler=%d \n",
           static_cast<double>(s->threshold) / 1000, s->prescaler);
    setBit(b, 33u);
    // setCounter2x leaves bit 11 untouched on 2A, so this LO choice survives the counter call at
    // the end of this function.
    if (f < limit) {
      printd("\t\tTAVO20G_ALG_setFrequency: select external LO2 \n");
      setBit(b, 11u);
    } else {
      printd("\t\tTAVO20G_ALG_setFrequency: select external LO3 \n");
      clearBit(b, 11u);
    }
  }

  if (f < limit) {
    TAVO20G_ALG_1_setDUT_RFinAmp(b);
  } else if (s->refInternal) {
    TAVO20G_ALG_1_setDUT_RFinDiv(b);
    TAVO20G_ALG_1_setDUT_DivRatio20G(b, s->prescaler);
  } else {
    TAVO20G_ALG_1_setDUT_RFinDirect(b);
  }
  // The counter ratio is 1 below a 30 MHz mixer frequency and 64 above it.
  TAVO20G_ALG_1_setCounter(b, s->frequencyMixer.whole < 30 * kMHz ? 1 : 64);
  return 0;
}

// Band edges with 20 kHz of hysteresis: an edge is raised while the previous
// frequency was below it.
void bandEdges(TAVO20G_ALG* b, int64_t old) {
  TAVO20G_ALG_1* s = st(b);
  // threshold_freq_high is held in MHz in the shared board state.
  const int64_t high = static_cast<int64_t>(b->shared->threshold_freq_high) * kMHz;
  // Example with a high edge of 8000 MHz: coming from 7.9 GHz the edge becomes 8.00002 GHz, so a
  // step to 8.00001 GHz stays in the lower band. Coming from above 8 GHz the edge drops back to 8
  // GHz.
  if (old < s->thresholdHigh)
    s->thresholdHigh = high + kHysteresis;
  else
    s->thresholdHigh = old < high ? high + kHysteresis : high;
  if (old < s->thresholdLow)
    s->thresholdLow = kLowEdge + kHysteresis;
  else
    s->thresholdLow = old < kLowEdge ? kLowEdge + kHysteresis : kLowEdge;
  printd("Threshold HIgh = %.1f MHz", mhz(s->thresholdHigh));
}

// Sets the prescaler to 2^n and the mixer frequency to f >> n. It is only called with n from 1 to
// 3.
void divide(TAVO20G_ALG_1* s, int64_t f, int n) {
  s->prescaler = 1 << n;
  s->frequencyMixer.whole = f >> n;
}

int setFrequency2BCD(TAVO20G_ALG* b, vlfreq fr, int64_t old) {
  TAVO20G_ALG_1* s = st(b);
  const int64_t f = fr.whole;
  // The mixer starts at the full frequency and is replaced only where a branch below calls divide.
  s->frequencyMixer = fr;
  // The edges must be computed from the previous frequency before any band choice below reads
  // them.
  bandEdges(b, old);

  // IF path 1 below the low edge, otherwise 2 with an internal reference and 0 with an external
  // one.
  s->ifPath = f < s->thresholdLow ? 1 : s->refInternal ? 2 : 0;
  TAVO20G_ALG_1_setIFPath(b);
  if (s->pulseMode) printd("\t\tTAVO20G_ALG_1_setFrequency: PULSE MODE IS STILL ON\n");

  if (f < s->thresholdLow) {
    s->dutPath = 0;
    s->prescaler = 1;
  } else if (s->pulseMode && f < s->thresholdHigh) {
    s->dutPath = 1;
    s->prescaler = 1;
  } else if (!s->pulseMode && (f < 9100 * kMHz || (f > 9900 * kMHz && f < 10600 * kMHz))) {
    s->dutPath = 1;
    s->prescaler = 1;
  } else {
    s->dutPath = 4;
    if (!s->refInternal) {
      s->dutPath = 1;
      s->prescaler = 1;
    } else if (f < 18200 * kMHz) {
      divide(s, f, 1);
    } else if (is2D(b) && f > 19800 * kMHz && f < 21200 * kMHz) {
      divide(s, f, 1);
    } else {
      divide(s, f, 2);
    }
    // With the counter enabled this replaces the choice above: /2 below 12 GHz and /4 from 12 GHz
    // up.
    if (s->counterEnabled) divide(s, f, f < 12000 * kMHz ? 1 : 2);
  }

  if (is2C(b)) {
    // Example: 15 GHz with the counter on gives n=2 and a 3.75 GHz mixer frequency, and path 4 is
    // set even if path 1 was chosen above.
    if (s->counterEnabled && f > 7000 * kMHz) {
      s->dutPath = 4;
      divide(s, f, f > 20000 * kMHz ? 3 : f > 14000 * kMHz ? 2 : 1);
    }
    s->threshold4G2 = k4G2;
    // above4G2 is updated only on path 1 and keeps its last value on other paths.
    if (s->dutPath == 1) s->above4G2 = f >= k4G2;
  } else if (is2D(b)) {
    if (s->counterEnabled) {
      if (f > 8000 * kMHz) {
        s->dutPath = 4;
        divide(s, f, f > 20000 * kMHz ? 2 : 1);
      }
      printd("\t\tTAVO20G_ALG_setFrequency: CNT enabled: prescaler=%d fmixer= %0.1f MHz \n", s->prescaler,
             mhz(s->frequencyMixer.whole));
    } else {
      // With the counter enabled, 2D keeps whatever threshold4G2 it already held. It is reset to
      // 4.2 GHz only when the counter is off.
      s->threshold4G2 = k4G2;
    }
    if (s->dutPath == 1) s->above4G2 = f >= s->threshold4G2;
  }

  // The path is applied before the reference mux. refSource is 0 below the low edge, and refPath
  // is 0 for internal and 1 for external.
  TAVO20G_ALG_1_setDUTPath(b);
  s->refSource = f < s->thresholdLow ? 0 : 1;
  s->refPath = s->refInternal ? 0 : 1;
  return TAVO20G_ALG_1_setReferencePathandSource(b);
}

// Counter divider of 2A-2D: the stages /4, /16 and /64 are in the path while
// their bit is clear; 2B-2D add a last stage when bit 11 is set.
int setCounter2x(TAVO20G_ALG* b, uint32_t ratio) {
  // Example: ratio 100 clears A0, A1 and A2, so counter becomes 64. Ratio 10 clears only A0, so
  // counter is 4. Ratio 2 sets all three, so counter is 1.
  TAVO20G_ALG_1* s = st(b);
  if (ratio < 4) {
    setBit(b, B::CNT_DIV_MUX_A0_BIT);
    s->counter = 1;
  } else {
    clearBit(b, B::CNT_DIV_MUX_A0_BIT);
    s->counter = 4;
  }
  if (ratio > 15) {
    clearBit(b, B::CNT_DIV_MUX_A1_BIT);
    s->counter = 16;
  } else {
    setBit(b, B::CNT_DIV_MUX_A1_BIT);
  }
  if (ratio > 63) {
    clearBit(b, B::CNT_DIV_MUX_A2_BIT);
    s->counter = 64;
  } else {
    setBit(b, B::CNT_DIV_MUX_A2_BIT);
  }
  // On 2A bit 11 is the external LO2/LO3 select of the frequency setting,
  // not a counter stage: leave it as that chose it.
  if (is2A(b)) return 0;
  // Example: ratio 300 on 2D sets bit 11 and records 512. On 2B or 2C it records 256.
  if (ratio <= 255) {
    clearBit(b, 11u);
  } else {
    setBit(b, 11u);
    s->counter = is2D(b) ? 512 : 256;
  }
  return 0;
}

}  // namespace

// ---- input path ------------------------------------------------------------------

int TAVO20G_ALG_1_setDUT_RFinDiv(TAVO20G_ALG* b) {
  // On 2B to 2D this touches no bit and still returns 0.
  if (is1BC(b))
    alg1Run(b, kRFinDiv1BC);
  else if (is2A(b))
    alg1Run(b, kRFinDiv2A);
  return 0;
}

int TAVO20G_ALG_1_setDUT_RFinAmp(TAVO20G_ALG* b) {
  if (is1BC(b)) {
    alg1Run(b, kRFinAmp1BC);
  } else if (is2A(b)) {
    setBit(b, 10u);
    setBit(b, 8u);
    // On 2A, bit 5 follows the preamplifierEnabled flag that the preamplifier calls keep.
    st(b)->preamplifierEnabled ? setBit(b, 5u) : clearBit(b, 5u);
    clearBit(b, 3u);
    clearBit(b, 27u);
    setBit(b, 26u);
    clearBit(b, B::DUT_DIV20G_PWR_EN_BIT);
  }
  return 0;
}

int TAVO20G_ALG_1_setDUT_RFinDirect(TAVO20G_ALG* b) {
  if (is1BC(b))
    alg1Run(b, kRFinDirect1BC);
  else if (is2A(b))
    alg1Run(b, kRFinDirect2A);
  return 0;
}

// Only ratios 1, 2, 4 and 8 are accepted.
int TAVO20G_ALG_1_setDUT_DivRatio20G(TAVO20G_ALG* b, int ratio) { return divRatio(b, ratio); }

// ---- frequency -------------------------------------------------------------------

int TAVO20G_ALG_1_setFrequency(TAVO20G_ALG* b, vlfreq f) {
  TAVO20G_ALG_1* s = st(b);
  // Below 1 MHz it returns 1 and stores nothing.
  if (f.whole < kMHz) return 1;
  // The previous frequency is kept for the band-edge hysteresis that only 2B to 2D use.
  const int64_t old = s->frequency.whole;
  s->frequency = f;
  if (is1BC(b)) return setFrequency1BC(b, f.whole);
  if (is2A(b)) return setFrequency2A(b, f.whole);
  return setFrequency2BCD(b, f, old);
}

int TAVO20G_ALG_1_setDUTPath(TAVO20G_ALG* b) {
  TAVO20G_ALG_1* s = st(b);
  switch (s->dutPath) {
    case 0:
      clearBit(b, B::DUT_DIV20G_PWR_EN_BIT);
      clearBit(b, B::DIV20G_SELA_BIT);
      clearBit(b, B::DIV20G_SELB_BIT);
      // The divider bits are already cleared when a bad preampBypass value is rejected.
      if (s->preampBypass == 0)
        setBit(b, 32u);
      else if (s->preampBypass == 1)
        clearBit(b, 32u);
      else
        return kBadValue;
      return 0;
    case 1: {
      clearBit(b, B::DIV20G_SELA_BIT);
      clearBit(b, B::DIV20G_SELB_BIT);
      clearBit(b, B::DUT_DIV20G_PWR_EN_BIT);
      clearBit(b, B::DUT_MUX_A0_BIT);
      // A1 is set only with an external reference and the counter off.
      putBit(b, B::DUT_MUX_A1_BIT, !s->refInternal && !s->counterEnabled);
      if (is2A(b) || is1BC(b)) return 0;
      // 2B switches bit 5 from preampBypass, while 2C and 2D switch it from above4G2. 0 sets the
      // bit, 1 clears it, and anything else is rejected.
      const int32_t c = is2B(b) ? s->preampBypass : s->above4G2;
      if (c == 0)
        setBit(b, 5u);
      else if (c == 1)
        clearBit(b, 5u);
      else
        return kBadValue;
      return 0;
    }
    case 4:
      setBit(b, B::DUT_MUX_A0_BIT);
      setBit(b, B::DUT_DIV20G_PWR_EN_BIT);
      clearBit(b, 5u);
      // A prescaler of 1 writes no ratio, so the select bits keep their previous state.
      if (s->prescaler == 2 || s->prescaler == 4 || s->prescaler == 8) divRatio(b, s->prescaler);
      return 0;
    // Paths 2 and 3 are rejected like any other unknown value.
    default:
      return kBadValue;
  }
}

// ---- counter ---------------------------------------------------------------------

int TAVO20G_ALG_1_setCounter(TAVO20G_ALG* b, uint32_t ratio) {
  if (!is1BC(b)) return setCounter2x(b, ratio);
  TAVO20G_ALG_1* s = st(b);
  // Same 200 MHz test that setFrequency1BC uses to choose ratio 8 or 128.
  const bool hf = s->frequencyMixer.whole < 200 * kMHz;
  const int rc = hf ? TAVO20G_ALG_1_setCounterHF(b, ratio) : TAVO20G_ALG_1_setCounterUHF(b, ratio);
  // Only a successful setting is logged, for example a 100 MHz mixer with counter 8 prints 12.5
  // MHz. The function returns 0 either way.
  if (rc == 0)
    printd(hf ? "TAVO20G_ALG: counter output frequency %.3f [MHz], REF\n"
              : "TAVO20G_ALG: counter output frequency %.3f [MHz], RF\n",
           static_cast<double>(s->frequencyMixer.whole) / (s->counter * 1e6));
  return 0;
}

int TAVO20G_ALG_1_setCounterHF(TAVO20G_ALG* b, uint32_t ratio) {
  if (!is1BC(b)) return kScpiUndefinedHeader;
  // HF accepts ratios 0 to 10000 and passes the ratio as the first divider argument of the PLL.
  // UHF swaps the two arguments.
  if (ratio > 10000) {
    printd("TAVO20G_ALG: divider ratio is out of range\n");
    return kBadValue;
  }
  TAVO20G_ALG_1* s = st(b);
  s->counter = static_cast<int32_t>(ratio);
  clearBit(b, 22u);
  ADF4106_setManualRNConfig(&s->adf4106_cnt_pll, ratio, 1);
  ADF4106_setMUX(&s->adf4106_cnt_pll, 4);
  return 0;
}

int TAVO20G_ALG_1_setCounterUHF(TAVO20G_ALG* b, uint32_t ratio) {
  if (!is1BC(b)) return kScpiUndefinedHeader;
  // UHF accepts ratios 128 to 100000.
  if (ratio < 128 || ratio > 100000) {
    printd("TAVO20G_ALG: divider ratio is out of range\n");
    return kBadValue;
  }
  TAVO20G_ALG_1* s = st(b);
  s->counter = static_cast<int32_t>(ratio);
  setBit(b, 22u);
  ADF4106_setManualRNConfig(&s->adf4106_cnt_pll, 1, ratio);
  ADF4106_setMUX(&s->adf4106_cnt_pll, 2);
  return 0;
}

// These two only move the range bit 22. The PLL dividers and the counter value stay as they were.
int TAVO_20G_ALG_1_setCNTFreqRangeHF(TAVO20G_ALG* b) {
  if (!is1BC(b)) return kScpiUndefinedHeader;
  clearBit(b, 22u);
  return 0;
}

int TAVO_20G_ALG_1_setCNTFreqRangeUHF(TAVO20G_ALG* b) {
  if (!is1BC(b)) return kScpiUndefinedHeader;
  setBit(b, 22u);
  return 0;
}

int TAVO20G_ALG_1_enableFrequencyCounter(TAVO20G_ALG* b, double) {
  if (is1BC(b)) return kScpiHardwareMissing;
  // 2A does not record counterEnabled. On 2B to 2D the flag takes effect at the next setFrequency,
  // because enabling does not reapply the frequency.
  if (!is2A(b)) st(b)->counterEnabled = 1;
  setBit(b, B::CNT_PWR_EN_BIT);
  clearBit(b, B::IF_CNT_MUX_BIT);
  if (is2A(b)) return 0;
  setBit(b, 38u);
  setBit(b, B::IF_MUX_VGA1_EN_BIT);
  setBit(b, B::IF_MUX_VGA2_EN_BIT);
  return 0;
}

int TAVO20G_ALG_1_disableFrequencyCounter(TAVO20G_ALG* b) {
  if (is1BC(b)) return kScpiHardwareMissing;
  st(b)->counterEnabled = 0;
  clearBit(b, B::CNT_PWR_EN_BIT);
  setBit(b, B::IF_CNT_MUX_BIT);
  if (is2A(b)) return 0;
  clearBit(b, 38u);
  clearBit(b, B::IF_MUX_VGA1_EN_BIT);
  clearBit(b, B::IF_MUX_VGA2_EN_BIT);
  return 0;
}

// ---- reference and IF multiplexers ---------------------------------------------------

int TAVO20G_ALG_1_setReferencePathandSource(TAVO20G_ALG* b) {
  const TAVO20G_ALG_1* s = st(b);
  // Both fields must be 0 or 1. The mux bit is set only for path 1 with source 0, which means an
  // external reference below the low edge.
  if ((s->refPath != 0 && s->refPath != 1) || (s->refSource != 0 && s->refSource != 1)) return kBadValue;
  putBit(b, B::REF_MUX_BIT, s->refPath == 1 && s->refSource == 0);
  return 0;
}

int TAVO20G_ALG_1_setIFPath(TAVO20G_ALG* b) {
  // Path 0 sets A0 only, 1 sets A1 only, and 2 sets both. 3 and every other value are rejected.
  switch (st(b)->ifPath) {
    case 0:
      setBit(b, B::IF_MUX_A0_BIT);
      clearBit(b, B::IF_MUX_A1_BIT);
      return 0;
    case 1:
      clearBit(b, B::IF_MUX_A0_BIT);
      setBit(b, B::IF_MUX_A1_BIT);
      return 0;
    case 2:
      setBit(b, B::IF_MUX_A0_BIT);
      setBit(b, B::IF_MUX_A1_BIT);
      return 0;
    default:
      return kBadValue;
  }
}
