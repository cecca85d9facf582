/*
 * Checks the vlfreq fixed-point type, its conversions and arrays, the float-based vlpow, and IPv4
 * text conversion. A vlfreq is a signed 64-bit whole part plus a 64-bit fraction, and val() reads
 * it as one 128-bit number scaled by 2^64. Every arithmetic result is compared with the same
 * operation on that number, and additions, products and shifts wrap modulo 2^128. Values()
 * supplies hand-picked edges plus seeded random values, so failures repeat from run to run.
 */
#include "foundation/vltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/printd.h"

namespace {

// __int128 is a GCC and Clang extension, used here as the exact reference type.
typedef __int128 s128;
typedef unsigned __int128 u128;

// The value x 2^64 as one 128-bit number: the exact reference of every operation.
s128 val(const vlfreq& f) { return s128((u128(uint64_t(f.whole)) << 64) | f.frac); }
vlfreq hz(int64_t whole, uint64_t frac = 0) { return {whole, frac}; }

// -2^127, built as 2^126 times -2 because 1 shifted into bit 127 does not fit a signed value; kMax
// is therefore 2^127 - 1.
constexpr s128 kMin = -(s128(1) << 126) * 2;
constexpr s128 kMax = ~kMin;

::testing::AssertionResult Same(const vlfreq& got, s128 want) {
  // On failure the expected 128-bit value is split back into whole and fraction, in the same form
  // as the result.
  if (val(got) == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got whole " << got.whole << " frac " << got.frac << ", want whole "
                                       << int64_t(uint64_t(u128(want) >> 64)) << " frac " << uint64_t(u128(want));
}

// Hand-picked edges and deterministic random values.
std::vector<vlfreq> Values() {
  std::vector<vlfreq> v = {hz(0),           hz(1),         hz(-1),
                           hz(1, 1ull << 63), hz(-1, 3ull << 62), hz(0, 1),
                           hz(-1, UINT64_MAX), hz(INT64_MIN), hz(INT64_MAX, UINT64_MAX),
                           hz(1000000000),  hz(12345678901, 0x0123456789ABCDEFull), hz(-7, 0xFFFF0000FFFF0000ull)};
  std::mt19937_64 rng(42);
  // The random whole parts are shifted right by 0 to 39 bits, so their sizes range from full
  // 64-bit values down to small numbers.
  for (int i = 0; i < 40; ++i) v.push_back(hz(int64_t(rng()) >> (i % 50), rng()));
  return v;
}

TEST(VlfreqArith, AddSubtractInvertWrapModulo2To128) {
  const auto vals = Values();
  for (const auto& a : vals) {
    vlfreq r;
    vlfreqInvert(&r, &a);
    // Inversion is two's complement negation of all 128 bits, and the negative flag follows the
    // sign of the whole part.
    EXPECT_TRUE(Same(r, s128(-u128(val(a)))));
    EXPECT_EQ(vlfreqNegative(&a), val(a) < 0 ? 1 : 0);
    for (const auto& b : vals) {
      vlfreqAdd(&r, &a, &b);
      EXPECT_TRUE(Same(r, s128(u128(val(a)) + u128(val(b)))));
      vlfreqSubtract(&r, &a, &b);
      EXPECT_TRUE(Same(r, s128(u128(val(a)) - u128(val(b)))));
    }
  }
}

TEST(VlfreqArith, DestinationMayBeAnOperand) {
  vlfreq a = hz(3, 1ull << 63), b = hz(-1, 1ull << 62);
  // hz(-1, 1 << 62) is -1 + 0.25 = -0.75, and 3.5 - 0.75 = 2.75 = 11 << 62. Then 2.75 + 0.75 = 3.5
  // = 7 << 63, times 2 is 7 Hz, and divided by 7 is 1 Hz.
  vlfreqAdd(&a, &a, &b);  // 3.5 + (-0.75)
  EXPECT_TRUE(Same(a, (s128(11) << 62)));
  vlfreqSubtract(&b, &a, &b);  // 2.75 - (-0.75)
  EXPECT_TRUE(Same(b, (s128(7) << 63)));
  vlfreqMultiplyByInt32(&b, &b, 2);
  EXPECT_TRUE(Same(b, s128(7) << 64));
  vlfreqDivideByInt32(&b, &b, 7);
  EXPECT_TRUE(Same(b, s128(1) << 64));
}

TEST(VlfreqArith, InvertEdges) {
  vlfreq r, zero = hz(0), min = hz(INT64_MIN);
  vlfreqInvert(&r, &zero);
  EXPECT_TRUE(Same(r, 0));
  // Negating the most negative value wraps back to itself.
  vlfreqInvert(&r, &min);
  EXPECT_TRUE(Same(r, kMin));
}

TEST(VlfreqArith, MultiplyByInt32MatchesWideProduct) {
  const uint32_t factors[] = {0, 1, 2, 3, 10, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 123456789};
  for (const auto& v : Values()) {
    for (uint32_t m : factors) {
      vlfreq r;
      vlfreqMultiplyByInt32(&r, &v, m);
      // The factor is unsigned: 0xFFFFFFFF multiplies by 4294967295, not -1, and the product is
      // kept modulo 2^128.
      EXPECT_TRUE(Same(r, s128(u128(val(v)) * m))) << m;
    }
  }
  vlfreq r, x = hz(1, 1ull << 63);
  vlfreqMultiplyByInt32(&r, &x, 3);  // the fraction carry reaches the whole part
  EXPECT_EQ(r.whole, 4);
  EXPECT_EQ(r.frac, 1ull << 63);
}

TEST(VlfreqArith, MultiplyByUint32OverflowWordHoldsBits128To159) {
  const uint32_t factors[] = {0, 1, 5, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu};
  for (const auto& v : Values()) {
    for (uint32_t m : factors) {
      // 160-bit product by 32-bit schoolbook on the four words.
      const u128 x = u128(val(v));
      uint32_t words[5];
      uint64_t carry = 0;
      for (int i = 0; i < 4; ++i) {
        const uint64_t p = uint64_t(uint32_t(x >> (32 * i))) * m + carry;
        words[i] = uint32_t(p);
        carry = p >> 32;
      }
      words[4] = uint32_t(carry);
      u128 low = 0;
      for (int i = 3; i >= 0; --i) low = (low << 32) | words[i];
      vlfreq r;
      // The overflow word is preset so that a call leaving it unwritten would fail the check.
      uint32_t ov = 0xA5A5A5A5u;
      vlfreqMultiplyByUint32_ov(&r, &v, m, &ov);
      EXPECT_TRUE(Same(r, s128(low)));
      EXPECT_EQ(ov, words[4]);
      vlfreqMultiplyByUint32_ov(&r, &v, m, nullptr);  // the overflow word is optional
      EXPECT_TRUE(Same(r, s128(low)));
    }
  }
}

TEST(VlfreqArith, FixedPointDropsLowFractionBitsAndTruncates) {
  const VLMATH_U32U32 factors[] = {{0, 0}, {1, 0}, {0, 0x80000000u}, {2, 0x40000000u},
                                   {0xFFFFFFFFu, 0xFFFFFFFFu}, {12, 0x12345678u}, {0, 1}};
  for (const auto& v : Values()) {
    for (const auto& f : factors) {
      // The reference is the value times the integer part, plus the value shifted right 32 bits
      // (arithmetically) times the 32-bit fraction. The lowest 32 fraction bits therefore never
      // meet the fraction factor, and the sum is truncated.
      const u128 want = u128(val(v)) * f.integer + u128(val(v) >> 32) * f.fraction;
      vlfreq r;
      vlfreqMultiplyByFixedPointU32U32(&r, &v, &f);
      EXPECT_TRUE(Same(r, s128(want))) << f.integer << "." << f.fraction;
    }
  }
  // 2^-64 Hz times 0.5: the lowest fraction bits do not take part, so 0 (not rounded).
  vlfreq r, tiny = hz(0, 0xFFFFFFFFull);
  const VLMATH_U32U32 half = {0, 0x80000000u};
  vlfreqMultiplyByFixedPointU32U32(&r, &tiny, &half);
  EXPECT_TRUE(Same(r, 0));
}

TEST(VlfreqArith, MultiplyByDouble) {
  const vlfreq v = hz(1000, 1ull << 62);
  struct Case {
    double factor;
    s128 want;
  } cases[] = {
      {-2.5, 0},
      {0.0, 0},
      {std::nan(""), 0},
      {1.0, val(v)},
      {2.5, val(v) * 2 + (val(v) >> 32) * 0x80000000ll},
      {0.1, s128(u128(val(v) >> 32) * uint32_t(0.1 * 4294967296.0))},
  };
  for (const auto& c : cases) {
    vlfreq r;
    vlfreqMultiplyByDouble(&r, &v, &c.factor);
    EXPECT_TRUE(Same(r, c.want)) << c.factor;
  }
  // Beyond 2^32 the factor is clamped to the largest 32.32 value, not undefined.
  const double big = 1e12;
  const VLMATH_U32U32 top = {0xFFFFFFFFu, 0xFFFFFFFFu};
  vlfreq r, want, one = hz(1);
  vlfreqMultiplyByDouble(&r, &one, &big);
  vlfreqMultiplyByFixedPointU32U32(&want, &one, &top);
  EXPECT_TRUE(Same(r, val(want)));
}

TEST(VlfreqArith, DivideTruncatesTowardZero) {
  const uint32_t divisors[] = {1, 2, 3, 7, 10, 1000, 0x80000000u, 0xFFFFFFFFu};
  for (const auto& v : Values()) {
    for (uint32_t d : divisors) {
      vlfreq r;
      vlfreqDivideByInt32(&r, &v, d);
      // Division matches signed 128-bit division, which truncates toward zero.
      EXPECT_TRUE(Same(r, val(v) / s128(d))) << d;
    }
  }
  vlfreq r, m1 = hz(-1), min = hz(INT64_MIN);
  // -1 / 3 is -0.333..., stored as whole -1 with fraction 2^64 - floor(2^64 / 3).
  vlfreqDivideByInt32(&r, &m1, 3);
  EXPECT_EQ(r.whole, -1);
  EXPECT_EQ(r.frac, 0xAAAAAAAAAAAAAAABull);  // 2^64 - floor(2^64 / 3)
  vlfreqDivideByInt32(&r, &min, 1);
  EXPECT_TRUE(Same(r, kMin));
  vlfreqDivideByInt32(&r, &min, 2);
  EXPECT_TRUE(Same(r, kMin / 2));
}

TEST(VlfreqArith, ShiftsMatchArithmeticAndLogicalShift) {
  for (const auto& v : Values()) {
    for (int n = 0; n < 64; ++n) {
      vlfreq r = v;
      // A right shift keeps the sign, so -1 >> 1 is -0.5: whole -1, fraction 0x8000000000000000. A
      // left shift drops bits beyond 128.
      vlfreqShiftRight(&r, n);
      EXPECT_TRUE(Same(r, val(v) >> n)) << n;
      r = v;
      vlfreqShiftLeft(&r, n);
      EXPECT_TRUE(Same(r, s128(u128(val(v)) << n))) << n;
    }
  }
  vlfreq r = hz(-1);
  vlfreqShiftRight(&r, 1);
  EXPECT_EQ(r.whole, -1);
  EXPECT_EQ(r.frac, 0x8000000000000000ull);
}

TEST(VlfreqArith, CompareIsSigned128) {
  const auto vals = Values();
  for (const auto& a : vals) {
    for (const auto& b : vals) {
      // The comparison is signed over all 128 bits. With equal whole parts, the fractions decide:
      // 5 + 8 * 2^-64 is below 5 + 9 * 2^-64.
      const int want = val(a) > val(b) ? 1 : (val(a) < val(b) ? -1 : 0);
      EXPECT_EQ(vlfreqCompare(&a, &b), want);
    }
  }
  const vlfreq q = hz(-1, 3ull << 62), zero = hz(0), a = hz(5, 8), b = hz(5, 9);
  EXPECT_EQ(vlfreqCompare(&q, &zero), -1);
  EXPECT_EQ(vlfreqCompare(&a, &b), -1);
  EXPECT_EQ(vlfreqCompare(&b, &a), 1);
}

TEST(VlfreqArith, LimitInt) {
  struct Case {
    vlfreq in;
    vlfreq want;
  } cases[] = {
      {hz(100, 1ull << 63), hz(100)},     // above max by 0.5 Hz
      {hz(100), hz(100)},                 // max exactly stays
      {hz(99, UINT64_MAX), hz(99, UINT64_MAX)},
      {hz(9, UINT64_MAX), hz(10)},        // below min
      {hz(10, 5), hz(10, 5)},
      {hz(INT64_MIN), hz(10)},
      {hz(INT64_MAX), hz(100)},
  };
  for (auto& c : cases) {
    vlfreq v = c.in;
    // Clamps the value in place to whole hertz 10..100 and returns its own pointer. 100.5 becomes
    // 100, 99.999... stays, and 9.999... becomes 10.
    EXPECT_EQ(vlfreqLimitInt(&v, 10, 100), &v);
    EXPECT_TRUE(Same(v, val(c.want))) << c.in.whole;
  }
}

TEST(VlfreqConvert, DoubleToVlfreqIsExactFloorOnTheGrid) {
  const double cases[] = {0.0, 0.1, 1e9, 1.5, 1234.5678, 0x1p-70, 0x1p-64, 3e-20, 6.02214076e17,
                          std::nextafter(0x1p63, 0.0), 2.9999999999999996};
  for (double d : cases) {
    vlfreq r;
    double2vlfreq(&d, &r);
    // x87 long double holds 64 significant bits: the product is exact.
    const u128 want = u128((long double)d * 0x1p64L);
    EXPECT_TRUE(Same(r, s128(want))) << d;
  }
  const double tenth = 0.1, giga = 1e9;
  vlfreq r;
  double2vlfreq(&tenth, &r);
  EXPECT_EQ(r.whole, 0);
  // The fraction reflects the double nearest to 0.1, which lies slightly above 0.1.
  EXPECT_EQ(r.frac, 0x1999999999999A00ull);  // the double nearest 0.1, not the rounded tenth of 2^64
  double2vlfreq(&giga, &r);
  EXPECT_EQ(r.whole, 1000000000);
  EXPECT_EQ(r.frac, 0u);
}

// Negative values convert by their magnitude and are then negated: -1.5 gives -(3 << 63). Values
// at or below -2^63 clamp to kMin, those at or above 2^63 and infinity clamp to kMax, and NaN
// gives 0.
TEST(VlfreqConvert, DoubleOutsideTheDomainIsClampedOrNegated) {
  struct Case {
    double d;
    s128 want;
  } cases[] = {
      {-0.25, -(s128(1) << 62)},
      {-1.5, -(s128(3) << 63)},
      {-0x1p63, kMin},
      {-1e30, kMin},
      {0x1p63, kMax},
      {1e300, kMax},
      {INFINITY, kMax},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    vlfreq r;
    double2vlfreq(&c.d, &r);
    EXPECT_TRUE(Same(r, c.want)) << c.d;
  }
}

// Two roundings: within one ulp, or within the fraction's rounding (2^-54 Hz)
// where a negative whole part and the fraction cancel.
TEST(VlfreqConvert, ToDoubleWithinTwoRoundings) {
  for (const auto& v : Values()) {
    const double exact = double(val(v)) * 0x1p-64;  // one rounding
    double out = 0;
    // The result is returned and also stored through the pointer, which may be null.
    const double d = vlfreq2double(&v, &out);
    EXPECT_EQ(d, out);
    const double ulp = std::fabs(std::nextafter(exact, INFINITY) - exact);
    // The conversion may be off by one rounding of the whole part and one of the fraction. Where a
    // negative whole part and the fraction nearly cancel, the bound is therefore 2^-54 rather than
    // one ulp.
    EXPECT_LE(std::fabs(d - exact), std::max(ulp, 0x1p-54)) << v.whole;
  }
  const vlfreq q = hz(-1, 3ull << 62), big = hz(1000000000, 1ull << 63);
  EXPECT_EQ(vlfreq2double(&q, nullptr), -0.25);
  EXPECT_EQ(vlfreq2double(&big, nullptr), 1000000000.5);
}

TEST(VlfreqConvert, FloatConversions) {
  const float tenth = 0.1f;
  vlfreq r;
  // A float converts like a double of the same value, with the same clamping above 2^63 and
  // negation of negative values.
  float2vlfreq(tenth, &r);
  EXPECT_TRUE(Same(r, s128(u128((long double)tenth * 0x1p64L))));
  float2vlfreq(2.75f, &r);
  EXPECT_TRUE(Same(r, s128(11) << 62));
  float2vlfreq(-0.25f, &r);
  EXPECT_TRUE(Same(r, -(s128(1) << 62)));
  float2vlfreq(1e30f, &r);
  EXPECT_TRUE(Same(r, kMax));
  const vlfreq v = hz(-3, 1ull << 63);
  float out = 0;
  EXPECT_EQ(vlfreq2float(&v, &out), -2.5f);
  EXPECT_EQ(out, -2.5f);
}

TEST(VlfreqText, ExactTwentyTruncatedDecimals) {
  // Expected texts worked out with exact rational arithmetic.
  struct Case {
    vlfreq v;
    const char* text;
  } cases[] = {
      {hz(0), "0.00000000000000000000"},
      {hz(0, 1), "0.00000000000000000005"},
      {hz(0, 0x5555555555555555ull), "0.33333333333333333331"},
      {hz(-1, 3ull << 62), "-0.25000000000000000000"},
      {hz(0, 0x1999999999999A00ull), "0.10000000000000000555"},
      {hz(123456789, 0xFEDCBA9876543210ull), "123456789.99555555555555555555"},
      {hz(INT64_MIN), "-9223372036854775808.00000000000000000000"},
      {hz(INT64_MAX, UINT64_MAX), "9223372036854775807.99999999999999999994"},
  };
  for (const auto& c : cases) {
    char buf[64];
    // The text carries exactly 20 decimals, truncated: 2^-64 is about 5.42e-20, so it prints as
    // ...05. The return value is the text length.
    const int n = vlfreqToDecimal(&c.v, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(n, int(strlen(c.text)));
    // One byte short of the terminating zero does not fit.
    char small[64];
    // A buffer exactly as long as the text has no room for the terminating zero, so the call gives
    // -1 and leaves an empty string.
    EXPECT_EQ(vlfreqToDecimal(&c.v, small, strlen(c.text)), -1);
    EXPECT_STREQ(small, "");
  }
  char buf[8];
  EXPECT_EQ(vlfreqToDecimal(nullptr, buf, sizeof buf), -1);
}

TEST(VlfreqText, PrintGoesToDebugOutput) {
  // -2 + 0.75 is -1.25. vlfreqPrint writes only while debug output is enabled, so only the second
  // call shows.
  const vlfreq v = hz(-2, 3ull << 62);
  debugEnabled = 0;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  vlfreqPrint(&v);  // debug output off: nothing
  debugEnabled = 1;
  vlfreqPrint(&v);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-1.25000000000000000000\n");
}

TEST(VlfreqArray, AppendHoldsCapacityMinusOne) {
  vlfreq arr[4] = {};
  int count = 0;
  // vlfreqAppend skips a zero value without counting it and stores at most capacity - 1 values.
  // Here 3 fit in 4 slots, and the last slot stays zero.
  EXPECT_EQ(vlfreqAppend(arr, 4, &count, hz(0)), 0);  // zero skipped
  EXPECT_EQ(count, 0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(vlfreqAppend(arr, 4, &count, hz(i)), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(vlfreqAppend(arr, 4, &count, hz(9)), -321);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(arr[2].whole, 3);
  EXPECT_EQ(arr[3].whole, 0);
  // The full check comes before the zero check, so even a skippable zero gets -321 once the array
  // is full.
  EXPECT_EQ(vlfreqAppend(arr, 4, &count, hz(0)), -321);  // full is checked first
}

TEST(VlfreqArray, ArrayAppendHoldsCapacityAndSkipsBelowOneHertz) {
  vlfreq arr[3] = {};
  int count = 0;
  // vlfreqArrayAppend skips values below 1 Hz (0.5 and -5) and uses the whole capacity. Once full,
  // it answers -321 even for a value it would skip.
  EXPECT_EQ(vlfreqArrayAppend(arr, 3, &count, hz(0, 1ull << 63)), 0);
  EXPECT_EQ(vlfreqArrayAppend(arr, 3, &count, hz(-5)), 0);
  EXPECT_EQ(count, 0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(vlfreqArrayAppend(arr, 3, &count, hz(i, 7)), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(arr[2].whole, 3);
  EXPECT_EQ(vlfreqArrayAppend(arr, 3, &count, hz(4)), -321);
  EXPECT_EQ(vlfreqArrayAppend(arr, 3, &count, hz(0, 5)), -321);
  EXPECT_EQ(count, 3);
}

TEST(VlfreqArray, SortAscendingAndSkipRepeats) {
  std::vector<vlfreq> a = {hz(5), hz(-1, 3ull << 62), hz(5, 1), hz(0), hz(5), hz(INT64_MIN), hz(2)};
  // The sort orders by the signed 128-bit value, so kMin comes first and 5 + 2^-64 last.
  vlfreqSortArrayAscending(a.data(), int(a.size()));
  for (size_t i = 0; i + 1 < a.size(); ++i) EXPECT_LE(val(a[i]), val(a[i + 1])) << i;
  EXPECT_TRUE(Same(a[0], kMin));
  EXPECT_TRUE(Same(a[6], val(hz(5, 1))));

  std::vector<vlfreq> b = {hz(3), hz(1), hz(3), hz(3), hz(2), hz(1), hz(3, 1)};
  int n = -1;
  // Later repeats of any earlier value are removed, not just adjacent ones. The first occurrences
  // keep their order and n is set to the number kept: {3, 1, 3, 3, 2, 1, 3 + 2^-64} becomes {3, 1,
  // 2, 3 + 2^-64}.
  vlfreqSkipArrayMultiples(b.data(), int(b.size()), &n);
  ASSERT_EQ(n, 4);
  const s128 want[] = {val(hz(3)), val(hz(1)), val(hz(2)), val(hz(3, 1))};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Same(b[i], want[i])) << i;

  vlfreq one = hz(7);
  vlfreqSortArrayAscending(&one, 1);
  EXPECT_EQ(one.whole, 7);
}

TEST(Vlpow, ArithmeticAndCompare) {
  vlpow a = -10.5f, b = 3.25f, r = 0;
  // Each vlpow operation stores the float result and also returns it.
  EXPECT_EQ(vlpowAdd(&r, &a, &b), -7.25f);
  EXPECT_EQ(r, -7.25f);
  EXPECT_EQ(vlpowSubtract(&r, &a, &b), -13.75f);
  EXPECT_EQ(vlpowMultiplyByInt32(&r, &a, -2), 21.0f);
  EXPECT_EQ(vlpowMultiplyByUint32(&r, &b, 4), 13.0f);
  EXPECT_EQ(vlpowDivideByInt32(&r, &a, -3), -10.5f / -3.0f);
  const vlpow nan = NAN;
  EXPECT_EQ(vlpowCompare(&a, &b), -1);
  EXPECT_EQ(vlpowCompare(&b, &a), 1);
  EXPECT_EQ(vlpowCompare(&a, &a), 0);
  // A comparison involving NaN reports equal.
  EXPECT_EQ(vlpowCompare(&nan, &a), 0);
  EXPECT_EQ(vlpowCompare(&a, &nan), 0);
}

TEST(Ipv4, ToString) {
  char buf[16];
  // The highest byte of the word is printed first.
  EXPECT_EQ(ipv4ToString(buf, 0xC0A8010Au), 0);
  EXPECT_STREQ(buf, "192.168.1.10");
  ipv4ToString(buf, 0xFFFFFFFFu);
  EXPECT_STREQ(buf, "255.255.255.255");
}

// Parsing needs exactly four dot-separated fields, each read by strtoul and within 0..255, with
// nothing after the last one. strtoul's leading blanks and '+' are accepted, while a '-' field is
// rejected. On failure the call returns -224 and leaves the output word as it was, which the
// preset 0x12345678 shows.
TEST(Ipv4, FromStringIsStrict) {
  struct Case {
    const char* text;
    int result;
    uint32_t value;
  } cases[] = {
      {"192.168.1.10", 0, 0xC0A8010Au},
      {"0.0.0.0", 0, 0},
      {"255.255.255.255", 0, 0xFFFFFFFFu},
      {" 10. +1.2.3", 0, 0x0A010203u},  // white space and sign as strtoul reads them
      {"192.168.1", -224, 0},
      {"192.168.1.256", -224, 0},
      {"192..1.10", -224, 0},
      {"192.168.1.10x", -224, 0},
      {"192.168.1.10.", -224, 0},
      {"192.168.-1.10", -224, 0},
      {"192.168.1.99999999999999999999999", -224, 0},
      {"", -224, 0},
      {"a.b.c.d", -224, 0},
  };
  for (const auto& c : cases) {
    uint32_t out = 0x12345678u;
    EXPECT_EQ(stringToIpv4(&out, c.text), c.result) << c.text;
    EXPECT_EQ(out, c.result == 0 ? c.value : 0x12345678u) << c.text;
  }
}

}  // namespace
