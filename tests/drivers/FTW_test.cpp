/*
 * Checks the frequency tuning word driver against two references: exactFloor, which computes
 * floor(f_out / f_in x 2^N) exactly with 128-bit long division, and oracle, which replays the
 * driver's trial division step by step. Fixed vectors pin the cases where the trial division lands
 * one below or one above the floor. A seeded random sweep requires exact agreement with the oracle
 * and a distance of at most 2 from the floor. Further tests cover the preset-then-calculate order,
 * both rounding helpers, back-calculation of real output and clock frequencies, the lookup-table
 * product shift and the binary print format.
 */
#include "drivers/FTW.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using u128 = unsigned __int128;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Half a hertz in the fraction field, whose unit is 2^-64 of the whole part.
constexpr uint64_t kHalfHz = uint64_t{1} << 63;

vlfreq hz(int64_t whole, uint64_t frac = 0) { return vlfreq{whole, frac}; }

// Packs a frequency into one 64.64 fixed-point value; a negative whole part wraps to its unsigned
// bit pattern.
u128 raw(vlfreq f) { return ((u128) static_cast<uint64_t>(f.whole) << 64) | f.frac; }

// floor(f_out / f_in x 2^N) in exact integers.
uint64_t exactFloor(vlfreq in, vlfreq out, unsigned n) {
  const u128 num = raw(out);
  const u128 den = raw(in);
  // Long division of num x 2^N by den, one bit of 2^N at a time.
  u128 q = num / den, rem = num % den;
  // Each pass doubles the remainder and brings one more quotient bit into q, so after n passes q =
  // floor(num x 2^n / den); for 1.5 GHz over 3 GHz at N = 48 the first pass gives rem = den, so q
  // = 1 and rem = 0, and the other 47 passes shift that to 2^47. den must be nonzero.
  for (unsigned i = 0; i < n; ++i) {
    rem <<= 1;
    q <<= 1;
    if (rem >= den) {
      rem -= den;
      q |= 1;
    }
  }
  // Only the low 64 bits are kept; with f_out below f_in the quotient is below 2^n and fits.
  return static_cast<uint64_t>(q);
}

// Step-by-step transcription of the trial division (the test oracle): full
// 128-bit arithmetic, the search written as a plain scan.
uint64_t oracle(vlfreq in, vlfreq out, unsigned n) {
  const u128 m64 = ~uint64_t{0};
  // w ORs both whole parts, so the binary search over 32, 16, ..., 1 leaves e at the index of the
  // highest set bit of the larger one; a 3 GHz clock gives e = 31, and a whole part of 0 or 1
  // leaves e = 0.
  const uint64_t w = static_cast<uint64_t>(in.whole) | static_cast<uint64_t>(out.whole);
  unsigned e = 0;
  for (unsigned step : {32u, 16u, 8u, 4u, 2u, 1u})
    if ((w >> (e + step)) != 0) e += step;
  // Shifting by e + 1 moves that highest bit to bit 63 of a 64-bit window, so both operands share
  // one scale and drop the bits below the window.
  const u128 dIn = (raw(in) >> (e + 1)) & m64;
  const u128 dOut = (raw(out) >> (e + 1)) & m64;
  // t is the divisor's top 32 bits plus one, so dividing by t never overestimates a digit; half is
  // the level a shifted remainder must reach before a digit is taken.
  const u128 t = (dIn >> 32) + 1, half = dIn >> 1;
  u128 q = 0;
  unsigned s = 0;
  for (;;) {
    // q is dOut / dIn as a 64-bit binary fraction, so the high word of q x dIn is the part of dOut
    // already accounted for and r is what is left.
    const u128 r = (dOut - ((q * dIn) >> 64)) & m64;
    if (r == 0) break;
    // The scan starts at s, 31 bits past the previous shift, and takes the smallest shift that
    // lifts r to at least half the divisor.
    int p = -1;
    for (unsigned pp = s; pp < 64; ++pp) {
      if (((r << pp) & m64) >= half) {
        p = static_cast<int>(pp);
        break;
      }
    }
    // With no such shift below 64 the remaining digits are dropped. For a zero clock half is 0 and
    // t is 1, so each scan hits at s, s climbs 0, 31, 62, 93, and the fourth pass finds nothing.
    if (p < 0) break;
    // g approximates r / dIn x 2^(p+32), so it is added at bit 32 - p of the fraction, shifting
    // right instead when p exceeds 32.
    const u128 g = ((r << p) & m64) / t;
    q = (q + (p <= 32 ? ((g << (32 - p)) & m64) : (g >> (p - 32)))) & m64;
    s = static_cast<unsigned>(p) + 31;
  }
  // The top n bits of the fraction form the word. For an exact 1/8 ratio the first digit comes out
  // just under 2^61 because t exceeds the divisor's top bits, and the table records that word as
  // one below the floor.
  return static_cast<uint64_t>(q >> (64 - n));
}

// Runs the driver's calculation on a fresh record of width n and returns its word.
uint64_t word(vlfreq in, vlfreq out, uint32_t n) {
  FTW rec;
  FTW_init(&rec, n);
  FTW_set(&rec, in, out);
  return rec.ftw;
}

// One fixed case: clock, output, word width N, the word the driver must produce, and how far that
// word sits from the exact floor.
struct Vector {
  vlfreq in, out;
  uint32_t n;
  uint64_t word;
  int fromFloor;  // word - floor(f_out / f_in x 2^N)
  const char* what;
};

// Entries with a nonzero fromFloor pin the cases where the trial division misses the floor by one:
// the exact 1/8 ratios land below it and the rounded-up entry lands above it.
const Vector kVectors[] = {
    {hz(3000000000), hz(375000000), 48, 0x1FFFFFFFFFFF, -1, "1/8: exact quotient, loop ends short"},
    {hz(3500000000), hz(437500000), 32, 0x1FFFFFFF, -1, "1/8 at N = 32"},
    {hz(3000000000), hz(341660933), 48, 0x1D27B26C84C3, -1, "non-integer quotient just above the grid"},
    {hz(3000000000), hz(1019565), 48, 0x1645D21C42, +1, "rounded-up quotient"},
    {hz(3000000000), hz(100000000, kHalfHz), 48, 0x88888893FC9, 0, "fraction bits of f_out"},
    {hz(2999999999, kHalfHz), hz(100000000), 48, 0x88888888EA4, 0, "fractional clock"},
    {hz(3000000000), hz(1234567890), 32, 0x69598C0D, 0, "AD9914 word"},
    {hz(50000000), hz(1000), 24, 0x14F, 0, "AD5932 low end"},
    {hz(50000000), hz(1000000), 24, 0x51EB8, 0, "AD5932 1 MHz"},
    {hz(50000000), hz(5000000), 24, 1677721, 0, "AD5932 5 MHz"},
    {hz(1000000000), hz(123456789), 48, 0x1F9ADD373963, 0, "AD9912 word"},
    {hz(1000000000), hz(125000000), 48, 0x1FFFFFFFFFFF, -1, "1/8 at 1 GHz"},
    {hz(3000000000), hz(100000000), 48, 0x088888888888, 0, "floor(2^48 / 30)"},
    {hz(3000000000), hz(750000000), 48, uint64_t{1} << 46, 0, "1/4 is exact"},
    {hz(3000000000), hz(1500000000), 48, uint64_t{1} << 47, 0, "1/2 is exact"},
};

TEST(FtwTest, WordsOfTheTrialDivision) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.what);
    const uint64_t w = word(v.in, v.out, v.n);
    EXPECT_EQ(w, v.word) << std::hex << w;
    EXPECT_EQ(oracle(v.in, v.out, v.n), v.word);
    // The vector is of the kind it claims: below, at or above the floor.
    EXPECT_EQ(static_cast<int64_t>(v.word - exactFloor(v.in, v.out, v.n)), v.fromFloor);
  }
}

// A fresh record holds the width and an all-zero word and frequencies; setting only the output
// then runs with a zero clock, and the expected word is whatever the oracle gives for that case.
TEST(FtwTest, ZeroFrequenciesGiveZero) {
  FTW rec;
  FTW_init(&rec, 48);
  EXPECT_EQ(rec.width, 48u);
  EXPECT_EQ(rec.ftw, 0u);
  EXPECT_EQ(rec.in.whole, 0);
  EXPECT_EQ(rec.out.frac, 0u);
  // A zero clock must not divide by zero.
  FTW_setOut(&rec, hz(100000000));
  EXPECT_EQ(rec.ftw, oracle(hz(0), hz(100000000), 48));
}

TEST(FtwTest, AgreesWithTheStepModelOverASweep) {
  std::mt19937_64 rng(20240611);
  const struct {
    int64_t clock;
    uint32_t n;
  } clocks[] = {{3000000000, 48}, {3000000000, 32}, {1000000000, 48}, {3500000000, 32}, {50000000, 24}};
  int offFloor = 0;
  for (const auto& c : clocks) {
    for (int i = 0; i < 2000; ++i) {
      // Every fourth case adds random fraction bits to the clock and every third to the output;
      // the output's whole part stays below half the clock.
      const vlfreq in = hz(c.clock, (i % 4 == 0) ? rng() : 0);
      const vlfreq out = hz(static_cast<int64_t>(rng() % static_cast<uint64_t>(c.clock / 2)), (i % 3 == 0) ? rng() : 0);
      const uint64_t w = word(in, out, c.n);
      ASSERT_EQ(w, oracle(in, out, c.n)) << c.clock << " " << out.whole << " " << out.frac;
      // The unsigned difference cast to signed is the signed distance from the floor.
      const int64_t d = static_cast<int64_t>(w - exactFloor(in, out, c.n));
      ASSERT_LE(d < 0 ? -d : d, 2) << out.whole;
      offFloor += d != 0;
    }
  }
  // Random ratios rarely hit the quirks; the table above pins those.
  EXPECT_LT(offFloor, 100);
}

// Presets only store a frequency, so the word stays 0 until FTW_calcPreset runs; the getters
// return the stored frequencies.
TEST(FtwTest, PresetsWaitForTheCalculation) {
  FTW rec;
  FTW_init(&rec, 32);
  FTW_presetIn(&rec, hz(3000000000));
  FTW_presetOut(&rec, hz(1234567890));
  EXPECT_EQ(rec.ftw, 0u);
  FTW_calcPreset(&rec);
  EXPECT_EQ(rec.ftw, 0x69598C0Du);

  vlfreq f;
  FTW_getIn(&f, &rec);
  EXPECT_EQ(f.whole, 3000000000);
  FTW_getOut(&f, &rec);
  EXPECT_EQ(f.whole, 1234567890);

  FTW_setIn(&rec, hz(1000000000));  // setters compute at once
  EXPECT_EQ(rec.ftw, oracle(hz(1000000000), hz(1234567890), 32));
  // With the clock now 1 GHz, 125 MHz is exactly 1/8 and gives 2^29 - 1, one below the floor as in
  // the fixed table.
  FTW_setOut(&rec, hz(125000000));
  EXPECT_EQ(rec.ftw, 0x1FFFFFFFu);
  // Clearing the word shows that FTW_calcFTW recomputes it from the stored frequencies.
  rec.ftw = 0;
  FTW_calcFTW(&rec);
  EXPECT_EQ(rec.ftw, 0x1FFFFFFFu);
}

// FTW_round goes to the nearest multiple of 2^n with ties going down: 0x1280 at n = 8 is midway
// and becomes 0x1200 while 0x1281 becomes 0x1300, and 7 at n = 1 ties between 6 and 8 and gives 6;
// n = 0 leaves the word as is.
TEST(FtwTest, RoundToMultiple) {
  const struct {
    uint64_t in;
    unsigned n;
    uint64_t out;
  } cases[] = {
      {0x1234, 8, 0x1200}, {0x1280, 8, 0x1200}, {0x1281, 8, 0x1300}, {0x1200, 8, 0x1200},
      {0x12FF, 8, 0x1300}, {0x7, 2, 0x8},       {0x7, 1, 0x6},       {0x5, 1, 0x4},
      {0x1234, 0, 0x1234},
  };
  for (const auto& c : cases) {
    uint64_t w = c.in;
    FTW_round(&w, c.n);
    EXPECT_EQ(w, c.out) << std::hex << c.in << " n " << std::dec << c.n;
  }
}

// FTW_roundToPattern picks the nearest value whose low n bits equal the pattern, with ties going
// up: 0x12C0 with pattern 0x40 is 0x80 from both 0x1240 and 0x1340 and becomes 0x1340, while
// 0x1210 with pattern 0xC0 goes to 0x11C0, 0x50 away rather than 0xB0.
TEST(FtwTest, RoundToPattern) {
  const struct {
    uint64_t in;
    unsigned n;
    uint64_t pattern;
    uint64_t out;
  } cases[] = {
      {0x1280, 8, 0, 0x1300},         {0x1200, 8, 0, 0x1200},         {0x127F, 8, 0, 0x1200},
      {0x1234, 8, 0x40, 0x1240},      {0x12C0, 8, 0x40, 0x1340},      {0x1240, 8, 0x40, 0x1240},
      {0x1210, 8, 0xC0, 0x11C0},      {0x1250, 8, 0xD0, 0x12D0},      {0x1290, 8, 0xD0, 0x12D0},
      {0x69598C0D, 4, 0, 0x69598C10}, {0x69598C0D, 8, 0, 0x69598C00}, {0x69598C0D, 12, 0, 0x69599000},
      {0x55, 0, 0, 0x55},
  };
  for (const auto& c : cases) {
    uint64_t w = c.in;
    FTW_roundToPattern(&w, c.n, c.pattern);
    EXPECT_EQ(w, c.out) << std::hex << c.in << " n " << std::dec << c.n << " pattern " << std::hex << c.pattern;
  }
}

// FTW_calcRealFout gives the output that a stored word produces from clock f, f x word / 2^N,
// built from separately truncated terms, so it can fall a few units of 2^-64 Hz below the exact
// product; the first case is exact, since 2^47 / 2^48 of 3 GHz is 1.5 GHz.
TEST(FtwTest, RealOutputFrequencyTruncatesEachTerm) {
  FTW rec;
  FTW_init(&rec, 48);
  const struct {
    vlfreq f;
    uint64_t word;
    vlfreq out;
  } cases[] = {
      {hz(3000000000), uint64_t{1} << 47, hz(1500000000)},
      {hz(3000000000), 0x088888888888, hz(0x5F5E0FF, 0xFFFFA0A1F0000000)},
      {hz(1000000000, kHalfHz), 0x1F9ADD373963, hz(0x75BCD15, 0x0FCD5871BAB18000)},
      // Four truncated terms: 3 units below the exact 0xFFFFFFFFFFFE.
      {hz(0, 0xFFFFFFFFFFFF), 0xFFFFFFFFFFFF, hz(0, 0xFFFFFFFFFFFC)},
  };
  for (const auto& c : cases) {
    rec.ftw = c.word;
    // Nonzero starting values show that both fields get written.
    vlfreq out{-1, 1};
    FTW_calcRealFout(&rec, &c.f, &out);
    EXPECT_EQ(out.whole, c.out.whole) << std::hex << c.word;
    EXPECT_EQ(out.frac, c.out.frac) << std::hex << c.word;
  }
}

// FTW_calcRealFin inverts the word, giving the clock that would produce output f with this word
// and width.
TEST(FtwTest, RealClockFrequency) {
  FTW rec;
  FTW_init(&rec, 48);
  rec.ftw = 0x088888888888;
  const vlfreq f = hz(100000000);
  vlfreq in;
  FTW_calcRealFin(&rec, &f, &in);
  EXPECT_EQ(in.whole, 0xB2D05E00);  // 3 GHz and a little: the word is truncated
  EXPECT_EQ(in.frac, 0x000B2D05E00000B2u);

  FTW_init(&rec, 32);
  rec.ftw = 0x69598C00;
  const vlfreq g = hz(1234567890);
  FTW_calcRealFin(&rec, &g, &in);
  EXPECT_EQ(in.whole, 0xB2D05E16);
  EXPECT_EQ(in.frac, 0xC49539933405E189u);

  rec.ftw = 0;  // no clock can give a zero word
  FTW_calcRealFin(&rec, &g, &in);
  EXPECT_EQ(in.whole, 0);
  EXPECT_EQ(in.frac, 0u);
}

// FTW_calcFtwLut multiplies the frequency by factor and keeps the 64 bits starting at bit shift of
// the product, adding one when the last bit shifted out is set: at shift 41 the truncated value is
// twice the shift-42 result, 0x0E3950C83FB3FD74, and bit 40 adds one. A negative shift moves left,
// and a shift past the product gives 0.
TEST(FtwTest, LookUpTableWordRoundsOnTheLastBitShiftedOut) {
  const vlfreq f = hz(100000000, 0xC000000080000000);
  const uint64_t factor = 0x123456789ABCDEF;
  const struct {
    int16_t shift;
    uint64_t out;
  } cases[] = {
      {40, 0x1C72A1907F67FAE9},  // bit 39 is 0
      {41, 0x0E3950C83FB3FD75},  // bit 40 is 1: rounded up
      {42, 0x071CA8641FD9FEBA},
      {0, 0x67FAE97340000000},   // the low 64 bits of the product
      {-4, 0x7FAE973400000000},
      {200, 0},
  };
  for (const auto& c : cases) {
    // w starts at 1 so a case expecting 0 shows that the call wrote it.
    uint64_t w = 1;
    FTW_calcFtwLut(f, factor, &w, c.shift);
    EXPECT_EQ(w, c.out) << "shift " << c.shift;
  }
  // The high-resolution variant is expected to return this argument unchanged.
  EXPECT_EQ(FTW_calcFtwLut_highres(0xABCDEF), 0xABCDEFu);
}

// mulQuotientDivisor returns the high 64 bits of the 128-bit product: (2^64 - 1)^2 = 2^128 - 2^65
// + 1 has high word 2^64 - 2, and 2^63 x 4 = 2^65 has high word 2.
TEST(FtwTest, UpperProductWord) {
  EXPECT_EQ(mulQuotientDivisor(~uint64_t{0}, ~uint64_t{0}), ~uint64_t{0} - 1);
  EXPECT_EQ(mulQuotientDivisor(uint64_t{1} << 63, 4), 2u);
  EXPECT_EQ(mulQuotientDivisor(0x123456789, 0x1000), 0u);
}

// printBinary64 prints its label and 64 bits from the top; printBinary prints the whole part's 64
// bits, a space and the fraction's 64 bits, so a whole part of -1 shows as all ones.
TEST(FtwTest, BinaryPrints) {
  CaptureStdout();
  printBinary64(0x8000000000000005);
  printBinary(hz(-1, 1));
  const std::string zeros60(60, '0'), zeros63(63, '0'), ones64(64, '1');
  EXPECT_EQ(GetCapturedStdout(), "value: 1" + zeros60 + "101\nfreq: " + ones64 + " " + zeros63 + "1\n");
}

}  // namespace
