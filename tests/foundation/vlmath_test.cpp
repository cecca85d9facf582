/*
 * Tests the fixed-width unsigned integer helpers and scalar math utilities against independent
 * references. U and V convert between VLMATH_UINT128's four 32-bit words, least significant first,
 * and the compiler's unsigned __int128. Every 128-bit add, subtract, negate, compare and shift is
 * therefore checked against native arithmetic over the shared set from Values(). The 256-bit
 * product is checked word by word against a separate 32-bit schoolbook multiply. The other tests
 * pin exact or tolerance-bounded outputs of min/max, rounding, angle folding, waveforms,
 * fixed-point conversion, rational approximation, gcd and sine approximations, including their
 * edge inputs.
 */
#include "foundation/vlmath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "foundation/printd.h"

namespace {

typedef unsigned __int128 u128;

VLMATH_UINT128 U(u128 x) {
  VLMATH_UINT128 r;
  for (int i = 0; i < 4; ++i) r.w[i] = uint32_t(x >> (32 * i));
  return r;
}
u128 V(const VLMATH_UINT128& x) {
  u128 r = 0;
  for (int i = 3; i >= 0; --i) r = (r << 32) | x.w[i];
  return r;
}

// Boundary values at word and half-width edges, plus 30 random values shifted right by 0 to 116
// bits, so magnitudes run from full width down to a few bits.
std::vector<u128> Values() {
  std::vector<u128> v = {0, 1, 2, ~u128(0), u128(1) << 127, (u128(1) << 64) - 1, u128(1) << 64,
                         u128(0xFFFFFFFFu) << 32};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 30; ++i) v.push_back(((u128(rng()) << 64) | rng()) >> (i * 4));
  return v;
}

// 256-bit product by 32-bit schoolbook, independent of the 64-bit split.
VLMATH_UINT256 Product(u128 a, u128 b) {
  uint32_t x[4], y[4];
  // acc holds one 32-bit digit per slot, eight slots for the 256-bit product.
  uint64_t acc[8] = {};
  for (int i = 0; i < 4; ++i) {
    x[i] = uint32_t(a >> (32 * i));
    y[i] = uint32_t(b >> (32 * i));
  }
  VLMATH_UINT256 r = {};
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      // The largest t is (2^32-1)^2 + 2·(2^32-1) = 2^64-1, so the sum never overflows 64 bits.
      const uint64_t t = uint64_t(x[i]) * y[j] + acc[i + j] + carry;
      acc[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    // acc[i+4] is still zero when row i finishes, so the carry lands as a plain 32-bit digit.
    acc[i + 4] += carry;
  }
  for (int i = 0; i < 8; ++i) r.w[i] = uint32_t(acc[i]);
  return r;
}

void ExpectWords(const VLMATH_UINT256& got, const VLMATH_UINT256& want) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got.w[i], want.w[i]) << "word " << i;
}

TEST(Uint128, AddSubNegateCompare) {
  const auto vals = Values();
  for (u128 a : vals) {
    VLMATH_UINT128 ua = U(a), r;
    vlmath_negate_uint128(&r, &ua);
    // -a wraps modulo 2^128, and negating 0 gives 0.
    EXPECT_TRUE(V(r) == -a);
    for (u128 b : vals) {
      VLMATH_UINT128 ub = U(b);
      vlmath_add_uint128(&r, &ua, &ub);
      EXPECT_TRUE(V(r) == a + b);
      vlmath_sub_uint128(&r, &ua, &ub);
      EXPECT_TRUE(V(r) == a - b);
      EXPECT_EQ(vlmath_compare_uint128(&ua, &ub), a > b ? 1 : (a < b ? -1 : 0));
    }
  }
  VLMATH_UINT128 zero = U(0), one = U(1), ones = U(~u128(0)), r;
  vlmath_sub_uint128(&r, &zero, &one);
  EXPECT_TRUE(V(r) == ~u128(0));
  EXPECT_EQ(vlmath_compare_uint128(&ones, &zero), 1);
  // The output aliases both inputs and must still receive the correct sum.
  vlmath_add_uint128(&one, &one, &one);  // aliasing
  EXPECT_TRUE(V(one) == 2);
}

TEST(Uint128, Multiplies) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 50; ++i) {
    // i = 0 tests the largest product, UINT64_MAX squared. The other rows shift b to vary its
    // width.
    const uint64_t a = i == 0 ? UINT64_MAX : rng(), b = i == 0 ? UINT64_MAX : rng() >> (i % 64);
    VLMATH_UINT128 r;
    vlmath_mul_uint64(&r, &a, &b);
    EXPECT_TRUE(V(r) == u128(a) * b);
  }
  const auto vals = Values();
  for (u128 a : vals) {
    for (u128 b : vals) {
      VLMATH_UINT128 ua = U(a), ub = U(b);
      VLMATH_UINT256 r;
      vlmath_mul_uint128(&r, &ua, &ub);
      ExpectWords(r, Product(a, b));
    }
  }
  // (2^128 - 1)^2 = 2^256 - 2^129 + 1
  VLMATH_UINT128 ones = U(~u128(0));
  VLMATH_UINT256 sq;
  vlmath_mul_uint128(&sq, &ones, &ones);
  ExpectWords(sq, {{1, 0, 0, 0, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}});
}

TEST(Uint256, AddAndNegateWrap) {
  VLMATH_UINT256 a = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                       0xFFFFFFFFu, 0xFFFFFFFFu}};
  VLMATH_UINT256 one = {{1}}, r;
  vlmath_add_uint256(&r, &a, &one);
  // All ones plus one wraps to zero across all eight words.
  ExpectWords(r, {});
  VLMATH_UINT256 b = {{0xFFFFFFFFu, 5, 0, 0, 0xFFFFFFFFu, 0, 0, 1}}, c = {{1, 0xFFFFFFFFu, 0, 0, 1, 0, 0, 2}};
  vlmath_add_uint256(&r, &b, &c);
  // Carries cross word boundaries. Word 0 overflows into word 1, whose overflow sets word 2 to 1,
  // and word 4 overflows into word 5.
  ExpectWords(r, {{0, 5, 1, 0, 0, 1, 0, 3}});
  vlmath_negate_uint256(&r, &one);
  ExpectWords(r, a);
  VLMATH_UINT256 zero = {};
  vlmath_negate_uint256(&r, &zero);
  ExpectWords(r, zero);
}

TEST(Uint128, ShiftsByAnyCount) {
  for (u128 a : Values()) {
    // Counts of 128 or more, up to 4000000000, must give zero rather than a wrapped shift.
    for (unsigned n : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 100u, 127u, 128u, 200u, 4000000000u}) {
      VLMATH_UINT128 r = U(a);
      vlmath_shiftRight_uint128(&r, n);
      EXPECT_TRUE(V(r) == (n >= 128 ? 0 : a >> n)) << n;
      r = U(a);
      vlmath_shiftLeft_uint128(&r, n);
      EXPECT_TRUE(V(r) == (n >= 128 ? 0 : a << n)) << n;
    }
  }
  VLMATH_UINT128 r = {{1, 2, 3, 4}};
  vlmath_shiftRight_uint128(&r, 64);
  // A shift by 64 moves words 2 and 3 down to 0 and 1 and clears the upper words.
  EXPECT_EQ(r.w[0], 3u);
  EXPECT_EQ(r.w[1], 4u);
  EXPECT_EQ(r.w[2], 0u);
}

TEST(MathHelpers, MinMaxAbsSignum) {
  EXPECT_EQ(vlmath_min(-3, 2), -3);
  EXPECT_EQ(vlmath_max(-3, 2), 2);
  // First operand only when strictly smaller (larger).
  EXPECT_TRUE(std::isnan(vlmath_minf(1.0f, NAN)));
  EXPECT_EQ(vlmath_minf(NAN, 1.0f), 1.0f);
  // -0.0 is not strictly smaller than 0.0, so the second operand, +0, comes back.
  EXPECT_EQ(std::signbit(vlmath_mind(-0.0, 0.0)), false);
  EXPECT_EQ(vlmath_maxd(2.0, 5.0), 5.0);
  EXPECT_EQ(vlmath_maxf(7.0f, 5.0f), 7.0f);
  EXPECT_EQ(vlmath_abs(-5), 5);
  EXPECT_EQ(vlmath_abs(INT_MIN), INT_MIN);  // wraps, no overflow trap
  EXPECT_EQ(vlmath_signum(-9), -1);
  EXPECT_EQ(vlmath_signum(0), 0);
  EXPECT_EQ(vlmath_signum(4), 1);
}

TEST(MathHelpers, SqrtKeepsItsEightStepValues) {
  // Values of the eight-step iteration worked out independently in double precision.
  struct Case {
    double x, want;
  } cases[] = {{-4, 0},  {0, 0},   {4, 2.0},    {2, 1.414213562373095},  {100, 10.0},
               {1000, 31.622782450701045}, {10000, 101.20218365353948}};
  for (const auto& c : cases) EXPECT_EQ(vlmath_sqrt(c.x), c.want) << c.x;
}

TEST(MathHelpers, RoundToPow2AndIntegerLog2) {
  // Rounds to the nearest power of two, with midpoints going up: 3 gives 4, 6 gives 8 and 12 gives
  // 16. 0 gives 1. For the same reason 1536 gives 2048 while 1535 gives 1024.
  const unsigned want[] = {1, 2, 2, 4, 4, 4, 8, 8, 8, 8, 8, 8, 16};
  for (unsigned n = 0; n < 13; ++n) EXPECT_EQ(vlmath_roundToPow2(n), want[n]) << n;
  EXPECT_EQ(vlmath_roundToPow2(1536), 2048u);
  EXPECT_EQ(vlmath_roundToPow2(1535), 1024u);
  // No wrap to 0 (and no endless loop) at the top of the range.
  EXPECT_EQ(vlmath_roundToPow2(0xFFFFFFFFu), 0x80000000u);
  EXPECT_EQ(vlmath_roundToPow2(0xC0000000u), 0x80000000u);

  struct Case {
    unsigned n, log;
  } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1024, 10}, {0xFFFFFFFFu, 31}};
  for (const auto& c : logs) EXPECT_EQ(vlmath_integerLog2(c.n), c.log) << c.n;
  EXPECT_NEAR(vlmath_log2(8.0), 3.0, 1e-15);
}

TEST(MathHelpers, PowAndAngles) {
  EXPECT_EQ(vlmath_pow(3, 0), 1);
  EXPECT_EQ(vlmath_pow(3, 4), 81);
  EXPECT_EQ(vlmath_pow(-2, 3), -8);
  EXPECT_EQ(vlmath_pow(5, -2), 5);
  EXPECT_NEAR(vlmath_degree2rad(180), M_PI, 1e-15);
  EXPECT_NEAR(vlmath_rad2degree(M_PI / 2), 90, 1e-13);

  struct Case {
    double x, want;
  } cases[] = {{-1, 2 * M_PI - 1}, {7, 7 - 2 * M_PI}, {0, 0}, {3, 3}, {-7, 4 * M_PI - 7},
               {20, 20 - 6 * M_PI}};
  for (const auto& c : cases) EXPECT_NEAR(vlmath_fitAngleInto2rad(c.x), c.want, 1e-9) << c.x;
  EXPECT_NEAR(vlmath_fitAngleIntoPlusMinusPiRad(4), 4 - 2 * M_PI, 1e-9);
  EXPECT_NEAR(vlmath_fitAngleIntoPlusMinusPiRad(-4), 2 * M_PI - 4, 1e-9);
}

TEST(MathHelpers, Waveforms) {
  struct Case {
    double angle, up, down, square, triangle;
  } cases[] = {
      {0, -1, 1, 1, 1},
      {M_PI, 0, 0, -1, -1},
      {M_PI / 2 + 0.01, -0.5 + 0.01 / M_PI, 0.5 - 0.01 / M_PI, -1, -0.01 / (M_PI / 2)},
      {3 * M_PI / 2 + 0.01, 0.5 + 0.01 / M_PI, -0.5 - 0.01 / M_PI, 1, 0.01 / (M_PI / 2)},
      {-M_PI / 4, 0.75, -0.75, 1, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vlmath_rampup(c.angle), c.up, 1e-9) << c.angle;
    EXPECT_NEAR(vlmath_rampdown(c.angle), c.down, 1e-9) << c.angle;
    EXPECT_EQ(vlmath_square(c.angle), c.square) << c.angle;
    EXPECT_NEAR(vlmath_triangle(c.angle), c.triangle, 1e-9) << c.angle;
  }
}

TEST(MathHelpers, DoubleToFixedPointU32U32) {
  struct Case {
    double x;
    uint32_t i, f;
  } cases[] = {{-1, 0, 0},         {0, 0, 0},         {NAN, 0, 0},          {2.5, 2, 0x80000000u},
               {0.1, 0, 429496729}, {4294967295.75, 0xFFFFFFFFu, 0xC0000000u},
               {1e12, 0xFFFFFFFFu, 0xFFFFFFFFu}, {INFINITY, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    // Preset to 7s so a field left unwritten would show.
    VLMATH_U32U32 r = {7, 7};
    vlmath_double2FixedPointU32U32(&r, c.x);
    EXPECT_EQ(r.integer, c.i) << c.x;
    EXPECT_EQ(r.fraction, c.f) << c.x;
  }
}

TEST(MathHelpers, DistributeValue2) {
  struct Case {
    uint32_t value, lower, upper, first, second;
  } cases[] = {
      {3, 5, 20, 3, 0},      // below lower
      {10, 2, 20, 6, 4},     // split, sum kept
      {11, 2, 20, 6, 5},
      {38, 2, 20, 20, 18},   // at 2 x upper - lower
      {45, 2, 20, 20, 20},   // above 2 x upper
  };
  for (const auto& c : cases) {
    uint32_t a = 99, b = 99;
    EXPECT_EQ(vlmath_distributeValue2(c.value, c.lower, c.upper, &a, &b), 0);
    EXPECT_EQ(a, c.first) << c.value;
    EXPECT_EQ(b, c.second) << c.value;
  }
}

TEST(MathHelpers, RationalApproximation) {
  struct Case {
    double x;
    int limit, num, den, result;
  } cases[] = {{M_PI, 1000, 355, 113, 0}, {0.5, 100, 1, 2, 0}, {-0.75, 100, -3, 4, 1},
               {0.333, 10, 1, 3, 0},      {2.0, 100, 2, 1, 0}, {1.0 / 7, 100, 1, 7, 0}};
  for (const auto& c : cases) {
    int n = 0, d = 0;
    EXPECT_EQ(vlmath_rationalApproximation(c.x, c.limit, &n, &d), c.result) << c.x;
    EXPECT_EQ(n, c.num) << c.x;
    EXPECT_EQ(d, c.den) << c.x;
  }
}

TEST(MathHelpers, BinaryGcd) {
  // A zero in either position gives the other value, and 0 with 0 gives 0, as std::gcd does.
  const uint64_t pairs[][2] = {{0, 12}, {12, 0}, {0, 0}, {12, 12}, {12, 18}, {1ull << 40, 1ull << 20},
                               {600851475143ull, 6857ull * 1024}, {UINT64_MAX, 3}, {17, 31}};
  for (const auto& p : pairs) EXPECT_EQ(vlmath_gcd(p[0], p[1]), std::gcd(p[0], p[1])) << p[0] << " " << p[1];
}

TEST(MathHelpers, FastSinesFollowSine) {
  struct Fn {
    const char* name;
    float (*f)(float);
    double tolerance;
  } fns[] = {{"fastSin", vlmath_fastSin, 1e-3},
             {"fastSin2", vlmath_fastSin2, 1e-3},
             {"fastSin3", vlmath_fastSin3, 1e-4},
             {"fastSin4", vlmath_fastSin4, 1e-3}};
  for (const auto& fn : fns) {
    double worst = 0;
    for (int i = -10000; i <= 10000; ++i) {
      // Samples [-100, 100] in steps of 0.01 and keeps the worst absolute error against std::sin.
      const float x = float(i * 0.01);
      worst = std::max(worst, std::fabs(double(fn.f(x)) - std::sin(double(x))));
    }
    EXPECT_LT(worst, fn.tolerance) << fn.name;
  }
  EXPECT_NEAR(vlmath_fastSin3(float(M_PI / 2)), 1.0, 1e-4);
  EXPECT_NEAR(vlmath_fastSin4(float(-M_PI / 2)), -1.0, 1e-3);
  // Huge angles are reduced to one turn first (no integer overflow).
  EXPECT_LE(std::fabs(vlmath_fastSin3(1e30f)), 1.0f);
  EXPECT_LE(std::fabs(vlmath_fastSin4(-1e30f)), 1.0f);
}

TEST(MathHelpers, LookupSineAndCosine) {
  struct Case {
    uint16_t code;
    int want;
  } cases[] = {{0, 0}, {0x0100, 1607}, {0x1000, 23169}, {0x2000, 32766}, {0x4000, 0}, {0x5000, -23169},
               {0x6000, -32766}};
  for (const auto& c : cases) EXPECT_EQ(vlmath_sin_lookup(c.code), c.want) << std::hex << c.code;
  for (unsigned code = 0; code < 0x8000; code += 97) {
    const double angle = code * 2 * M_PI / 0x8000;
    // Allows 40 units of the 32767 scale against the exact sine and cosine.
    EXPECT_NEAR(vlmath_sin_lookup(uint16_t(code)), 32767 * std::sin(angle), 40) << code;
    EXPECT_NEAR(vlmath_cos_lookup(uint16_t(code)), 32767 * std::cos(angle), 40) << code;
  }
}

TEST(MathHelpers, SineDiagnosticReportsErrors) {
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  vlmath_testSin();
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // Only checks that the expected report lines appear and that no "huge error" line is printed.
  EXPECT_NE(out.find("vlmath_testSin(): fast sin 4 (10000000x): "), std::string::npos);
  EXPECT_NE(out.find("vlmath_testSin(): err1 "), std::string::npos);
  EXPECT_EQ(out.find("huge error"), std::string::npos);
}

}  // namespace
