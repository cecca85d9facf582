/*
 * Checks the software 128-bit floating-point routines bit for bit against GCC's __float128, with a
 * fixture switching rounding to toward-zero. L, Q, Bits and FromBits copy the same 16 bytes
 * between VLMATH_LONG_DOUBLE, __float128 and an unsigned 128-bit integer, so the library type is
 * treated as having the binary128 layout. Gen draws random normal operands. Where a routine is
 * exact by design, results must match the reference exactly; where it truncates, the tests bound
 * the error or compare against an integer model. Error paths are checked by capturing the message
 * printed to stdout.
 */
#include "foundation/vlmath_long_double.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <random>
#include <string>

#include "foundation/printd.h"

// The reference is GCC's __float128 (libgcc soft-fp, which follows the SSE
// rounding mode): round-toward-zero is what the truncating algorithms give
// where they are exact by design.

namespace {

typedef __float128 f128;
typedef unsigned __int128 u128;
typedef __int128 s128;

// memcpy copies the bytes unchanged between the two 16-byte representations.
VLMATH_LONG_DOUBLE L(f128 q) {
  VLMATH_LONG_DOUBLE r;
  std::memcpy(&r, &q, sizeof r);
  return r;
}
f128 Q(const VLMATH_LONG_DOUBLE& x) {
  f128 q;
  std::memcpy(&q, &x, sizeof q);
  return q;
}
u128 Bits(const VLMATH_LONG_DOUBLE& x) {
  u128 b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
VLMATH_LONG_DOUBLE FromBits(u128 b) {
  VLMATH_LONG_DOUBLE r;
  std::memcpy(&r, &b, sizeof r);
  return r;
}
u128 Bits(f128 q) { return Bits(L(q)); }
// 2^n exactly.
f128 Pow2(int n) { return Q(FromBits(u128(uint64_t(n + 16383)) << 112)); }

// Prints the high 64 bits first, so the string reads from the sign bit down.
std::string Hex(u128 b) {
  char s[40];
  std::snprintf(s, sizeof s, "%016llx%016llx", (unsigned long long)(b >> 64), (unsigned long long)b);
  return s;
}

::testing::AssertionResult SameBits(const VLMATH_LONG_DOUBLE& got, u128 want) {
  if (Bits(got) == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Hex(Bits(got)) << " want " << Hex(want);
}

// Random normal numbers: exponents in [-span, span], the lowest `zeroBits`
// fraction bits cleared.
struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}
  // sign -1 picks a random sign on each call, while 0 or 1 fixes it. The fraction is 112 random
  // bits, and the unbiased exponent is uniform in [-span, span].
  f128 next(int span, int zeroBits = 0, int sign = -1) {
    const u128 frac = ((u128(rng()) << 64) | rng()) & ((u128(1) << 112) - 1);
    // Clearing low fraction bits gives short significands. For example, zeroBits 49 leaves 63
    // fraction bits plus the hidden bit: 64 significant bits.
    const u128 kept = zeroBits ? (frac >> zeroBits) << zeroBits : frac;
    // The modulo gives 2*span+1 values. For example, span 3 gives exponents -3 to 3.
    const int e = int(rng() % uint64_t(2 * span + 1)) - span;
    const int s = sign < 0 ? int(rng() & 1) : sign;
    return Q(FromBits((u128(s) << 127) | (u128(uint64_t(e + 16383)) << 112) | kept));
  }
};

class RoundTowardZero : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::fegetround();
    // fesetround returns 0 on success, so a failure stops the test before any comparison.
    ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
    // The reference must really round toward zero: 1/3 then ends in ...5555.
    volatile f128 one = 1, three = 3;
    ASSERT_EQ(Bits(f128(one / three)), (u128(0x3FFD555555555555ull) << 64) | 0x5555555555555555ull);
  }
  // Restores the saved mode so tests outside this fixture run under the original rounding.
  void TearDown() override { std::fesetround(saved_); }
  int saved_ = FE_TONEAREST;
};

// Flushes first so buffered printf output reaches the capture before it is collected.
std::string Captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST_F(RoundTowardZero, FromUint64AndDoubleAreExact) {
  const uint64_t ints[] = {0, 1, 2, 3, 1000000000, 0x123456789ABCDEFull, UINT64_MAX, 1ull << 63};
  for (uint64_t x : ints) {
    VLMATH_LONG_DOUBLE r;
    ld_fromUint64(&r, x);
    EXPECT_TRUE(SameBits(r, Bits(f128(x)))) << x;
  }
  VLMATH_LONG_DOUBLE one;
  ld_fromUint64(&one, 1);
  // 1.0 has biased exponent 0x3FFF in the upper half of w[3] and a zero fraction. This confirms
  // that w[3] holds the most significant 32 bits.
  EXPECT_EQ(one.w[3], 0x3FFF0000u);
  EXPECT_EQ(one.w[2] | one.w[1] | one.w[0], 0u);

  const double doubles[] = {1.0, -1.0, 0.1, -123.456, 1e300, -1e-300, 5e9, 0x1.fffffffffffffp1023,
                            0x1p-1022};
  for (double d : doubles) {
    VLMATH_LONG_DOUBLE r;
    ld_fromDouble(&r, d);
    EXPECT_TRUE(SameBits(r, Bits(f128(d)))) << d;
  }
}

// vlfreq is signed 64.64 fixed point: whole is the integer part and frac counts 2^-64 units. Below
// 2^49 Hz a value needs at most 49+64 = 113 significant bits, which fits the significand exactly.
// Above that, the reference conversion under round toward zero drops low frac bits, and the
// routine must drop the same ones.
TEST_F(RoundTowardZero, FromVlfreqExactBelow2To49HzTruncatedAbove) {
  const vlfreq cases[] = {{0, 0},
                          {1, 1ull << 63},
                          {-1, 3ull << 62},
                          {0, 1},
                          {1000000000, 0x123456789ABCDEF0ull},
                          {(1ll << 49) - 1, UINT64_MAX},
                          {1ll << 49, 1},
                          {-(1ll << 55), 0xFFFFFFFFFFFFFFFFull},
                          {INT64_MAX, UINT64_MAX},
                          {INT64_MIN, 0},
                          {INT64_MIN, 5}};
  for (const auto& v : cases) {
    // Reassembles the fixed-point value as a signed 128-bit integer with whole in the top 64 bits.
    // The reference then scales it by 2^-64.
    const s128 fixed = s128((u128(uint64_t(v.whole)) << 64) | v.frac);
    VLMATH_LONG_DOUBLE r;
    ld_fromVlfreq(&r, &v);
    EXPECT_TRUE(SameBits(r, Bits(f128(fixed) * Pow2(-64)))) << v.whole;
  }
  VLMATH_UINT128 u;
  const vlfreq oneHalf = {1, 1ull << 63}, half = {0, 1ull << 63}, minusOne = {-1, 0};
  VLMATH_LONG_DOUBLE r;
  ld_fromVlfreq(&r, &oneHalf);
  // ld_toUint128 floors, so 1.5 gives 1 and 0.5 gives 0.
  ld_toUint128(&u, &r);
  EXPECT_EQ(u.w[0], 1u);
  ld_fromVlfreq(&r, &half);
  ld_toUint128(&u, &r);
  EXPECT_EQ(u.w[0], 0u);
  ld_fromVlfreq(&r, &minusOne);
  testing::internal::CaptureStdout();
  // A negative input prints an error and leaves all four words 0.
  ld_toUint128(&u, &r);
  EXPECT_EQ(Captured(), "ld_toUint64() error: number is negative\n");
  EXPECT_EQ(u.w[0] | u.w[1] | u.w[2] | u.w[3], 0u);
}

TEST_F(RoundTowardZero, ToIntegersFloor) {
  Gen g(11);
  for (int i = 0; i < 200; ++i) {
    // Sign 0 and exponents up to 127 keep values in [1, 2^128). Each one therefore fits in 128
    // bits and must equal the truncation u128(x).
    const f128 x = g.next(127, 0, 0);
    VLMATH_LONG_DOUBLE lx = L(x);
    VLMATH_UINT128 u;
    ld_toUint128(&u, &lx);
    u128 got = 0;
    // w[0] is the least significant word, so the value is assembled from w[3] down.
    for (int k = 3; k >= 0; --k) got = (got << 32) | u.w[k];
    EXPECT_TRUE(got == u128(x)) << Hex(Bits(x));
    // ld_toUint64 is only checked where the value fits in 64 bits; the out-of-range cases follow.
    if (x < Pow2(64)) {
      EXPECT_EQ(ld_toUint64(&lx), uint64_t(x)) << Hex(Bits(x));
    }
  }
  struct Case {
    f128 x;
    const char* message;
    uint64_t u64;
  } cases[] = {
      {Pow2(64), "ld_toUint64() error: number does not fit into uint64_t\n", UINT64_MAX},
      {-f128(2.5), "ld_toUint64() error: number is negative\n", 0},
      {f128(0.999), "", 0},
      {Q(FromBits(u128(1) << 127)), "", 0},  // -0 is no negative number
  };
  // The expected message is empty for in-range inputs, so an unexpected print also fails the
  // check.
  for (const auto& c : cases) {
    VLMATH_LONG_DOUBLE lx = L(c.x);
    testing::internal::CaptureStdout();
    const uint64_t got = ld_toUint64(&lx);
    EXPECT_EQ(Captured(), c.message);
    EXPECT_EQ(got, c.u64);
  }
  // 2^128 is one above the largest 128-bit value. The conversion prints an error and sets every
  // word to all ones.
  VLMATH_LONG_DOUBLE big = L(Pow2(128));
  VLMATH_UINT128 u;
  testing::internal::CaptureStdout();
  ld_toUint128(&u, &big);
  EXPECT_EQ(Captured(), "ld_toUint128() error: number does not fit into VLMATH_UINT128\n");
  EXPECT_EQ(u.w[0] & u.w[1] & u.w[2] & u.w[3], 0xFFFFFFFFu);
}

TEST_F(RoundTowardZero, ToDoubleTruncatesAndToVlfreqRoundTrips) {
  Gen g(5);
  for (int i = 0; i < 200; ++i) {
    // Exponents within ±1000 keep every value in double's normal range. The reference double(x),
    // under round toward zero, is then plain truncation.
    const f128 x = g.next(1000);
    const VLMATH_LONG_DOUBLE lx = L(x);
    const double want = double(x);
    EXPECT_EQ(ld_toDouble(&lx), want) << Hex(Bits(x));
  }
  VLMATH_LONG_DOUBLE z;
  ld_negativeZero(&z);
  EXPECT_TRUE(std::signbit(ld_toDouble(&z)));

  const vlfreq values[] = {{0, 0}, {1, 1ull << 63}, {0, 1}, {123456789, 0xFEDCBA9876543210ull},
                           {(1ll << 49) - 1, UINT64_MAX}};
  for (const auto& v : values) {
    VLMATH_LONG_DOUBLE l;
    // Preset to 7s so a field the conversion failed to write would show.
    vlfreq back = {7, 7};
    ld_fromVlfreq(&l, &v);
    ld_toVlfreq(&back, &l);
    EXPECT_EQ(back.whole, v.whole);
    EXPECT_EQ(back.frac, v.frac);
  }
  const vlfreq negative = {-5, 1};
  VLMATH_LONG_DOUBLE l;
  vlfreq back = {7, 7};
  ld_fromVlfreq(&l, &negative);
  testing::internal::CaptureStdout();
  ld_toVlfreq(&back, &l);
  // The message is discarded; only the zeroed result matters here.
  Captured();
  EXPECT_EQ(back.whole, 0);
  EXPECT_EQ(back.frac, 0u);
}

TEST_F(RoundTowardZero, FieldAccessAndSignedZeros) {
  // 1.5 is binary 1.1, so the 64-bit fraction 0xC000000000000000 includes the hidden bit. The
  // exponent is reported unbiased (-20), and the sign as 1.
  const VLMATH_LONG_DOUBLE x = L(f128(-1.5) * Pow2(-20));
  EXPECT_EQ(ld_getFraction64(&x), 0xC000000000000000ull);
  const VLMATH_UINT128 f = ld_getFraction128(&x);
  EXPECT_EQ(f.w[3], 0xC0000000u);
  EXPECT_EQ(f.w[0] | f.w[1] | f.w[2], 0u);
  EXPECT_EQ(ld_getExponent32(&x), -20);
  EXPECT_EQ(ld_getSign32(&x), 1);

  VLMATH_LONG_DOUBLE p, n, r;
  ld_positiveZero(&p);
  ld_negativeZero(&n);
  EXPECT_TRUE(SameBits(p, 0));
  EXPECT_TRUE(SameBits(n, u128(1) << 127));
  EXPECT_EQ(ld_isPositiveZero(&p), 1);
  EXPECT_EQ(ld_isNegativeZero(&p), 0);
  EXPECT_EQ(ld_isNegativeZero(&n), 1);
  EXPECT_EQ(ld_isPositiveZero(&x), 0);
  // ld_invert flips only the sign bit: +0 becomes -0, and -1.5·2^-20 becomes +1.5·2^-20.
  ld_invert(&r, &p);
  EXPECT_TRUE(SameBits(r, u128(1) << 127));
  ld_invert(&r, &x);
  EXPECT_TRUE(SameBits(r, Bits(f128(1.5) * Pow2(-20))));

  // Turns printd output on and sends it to stdout so the capture sees it. The fraction appears in
  // decimal.
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  ld_printd(&x);
  EXPECT_EQ(Captured(), "ld_printd(): f 13835058055282163712, e -20, s 1\n");
}

TEST_F(RoundTowardZero, PowersOfTwoAreExactAndZerosStayZero) {
  Gen g(9);
  for (int i = 0; i < 100; ++i) {
    const f128 x = g.next(3000);
    // n steps through -2000 to 2000 by 37 modulo 4001. With operand exponents within ±3000, every
    // result stays far inside the normal range, so scaling must be exact.
    const int n = int(i * 37 % 4001) - 2000;
    const VLMATH_LONG_DOUBLE lx = L(x);
    VLMATH_LONG_DOUBLE r;
    ld_multiplyByPow2(&r, &lx, n);
    EXPECT_TRUE(SameBits(r, Bits(x * Pow2(n))));
    ld_divideByPow2(&r, &lx, n);
    EXPECT_TRUE(SameBits(r, Bits(x * Pow2(-n))));
  }
  VLMATH_LONG_DOUBLE z, r;
  ld_negativeZero(&z);
  ld_multiplyByPow2(&r, &z, 64);
  EXPECT_TRUE(SameBits(r, u128(1) << 127));
  ld_positiveZero(&z);
  ld_divideByPow2(&r, &z, 5);
  EXPECT_TRUE(SameBits(r, 0));
}

// The significand's leading 1 stands for bit 112 at exponent e, and normalising shifts it there
// while truncating dropped bits. For example, 2^120 at e 0 is 256, and the 0xFF below the fraction
// is lost; 3 at e 112 shifts left 111 and gives 3. A normalised exponent above 16384 or below
// -16383 prints a message. The result is then the largest magnitude or a zero, keeping the input
// sign.
TEST_F(RoundTowardZero, NormalisationTruncatesAndLimitsTheExponent) {
  struct Case {
    int sign, e;
    u128 sig;
    u128 want;
    const char* message;
  } cases[] = {
      {0, 0, (u128(1) << 120) | 0xFF, Bits(f128(256)), ""},          // low bits dropped, not rounded
      {1, 0, (u128(1) << 120) | (u128(1) << 8) | 0xFF, Bits(-(f128(256) + Pow2(-104))), ""},
      {0, 112, 3, Bits(f128(3)), ""},
      {1, 5, 0, u128(1) << 127, ""},                                  // zero keeps its sign
      {0, 16384, u128(1) << 112, u128(0x7FFF) << 112, ""},
      {0, -16383, u128(1) << 112, 0, ""},                             // field 0, the smallest number
      {0, 16384, u128(1) << 113, (u128(0x7FFF) << 112) | ((u128(1) << 112) - 1),
       "ld_fromS...(): NaN, exponent too large\n"},
      {1, 16385, u128(1) << 112, (u128(0xFFFF) << 112) | ((u128(1) << 112) - 1),
       "ld_fromS...(): NaN, exponent too large\n"},
      {1, -16383, u128(1) << 111, u128(1) << 127, "ld_fromS...(): NaN, exponent too small\n"},
      {0, -16384, u128(1) << 112, 0, "ld_fromS...(): NaN, exponent too small\n"},
  };
  for (const auto& c : cases) {
    VLMATH_UINT128 s;
    // Splits c.sig into four 32-bit words, least significant first.
    for (int i = 0; i < 4; ++i) s.w[i] = uint32_t(c.sig >> (32 * i));
    VLMATH_LONG_DOUBLE r;
    testing::internal::CaptureStdout();
    ld_fromSignExponentFraction(&r, c.sign, c.e, &s);
    EXPECT_EQ(Captured(), c.message) << c.e;
    EXPECT_TRUE(SameBits(r, c.want)) << c.e;
  }
  // A product beyond the range is caught, not spilled into the sign bit.
  VLMATH_LONG_DOUBLE a = L(Pow2(16000)), r;
  testing::internal::CaptureStdout();
  ld_multiply(&r, &a, &a);
  EXPECT_EQ(Captured(), "ld_fromS...(): NaN, exponent too large\n");
  EXPECT_EQ(ld_getSign32(&r), 0);
}

TEST_F(RoundTowardZero, AddSameSignIsTruncatedExactSum) {
  Gen g(1);
  // Same-sign sums of operands within 2^±70 must equal the round-toward-zero reference bit for
  // bit. Subtracting -y must take the same path and give the same bits.
  for (int i = 0; i < 2000; ++i) {
    const int sign = i & 1;
    const f128 x = g.next(70, 0, sign), y = g.next(70, 0, sign);
    const VLMATH_LONG_DOUBLE lx = L(x), ly = L(y);
    VLMATH_LONG_DOUBLE r;
    ld_add(&r, &lx, &ly);
    ASSERT_TRUE(SameBits(r, Bits(x + y))) << Hex(Bits(x)) << " + " << Hex(Bits(y));
    const VLMATH_LONG_DOUBLE ny = L(-y);
    ld_subtract(&r, &lx, &ny);
    ASSERT_TRUE(SameBits(r, Bits(x + y)));
  }
}

TEST_F(RoundTowardZero, AddOppositeSignsWithinAnUlpOfTheLargerOperand) {
  Gen g(2);
  for (int i = 0; i < 2000; ++i) {
    const f128 x = g.next(3, 0, 0), y = g.next(3, 0, 1);
    const VLMATH_LONG_DOUBLE lx = L(x), ly = L(y);
    VLMATH_LONG_DOUBLE r;
    ld_add(&r, &lx, &ly);
    const f128 larger = x > -y ? x : -y;
    // One ulp of the operand with the larger exponent: 2^(e-112).
    const f128 ulp = Pow2(ld_getExponent32(&lx) > ld_getExponent32(&ly) ? ld_getExponent32(&lx) - 112
                                                                         : ld_getExponent32(&ly) - 112);
    const f128 err = Q(r) - (x + y);  // the reference difference is exact here or one RZ step off
    ASSERT_TRUE(err < ulp + ulp && -err < ulp + ulp) << Hex(Bits(x)) << " + " << Hex(Bits(y));
    if (Q(r) != 0) {
      EXPECT_EQ(ld_getSign32(&r), larger == x ? 0 : 1);
    }
  }
  // Worked by hand: truncated alignment without a guard bit.
  struct Case {
    f128 x, y, want;
  } cases[] = {
      {f128(1), -Pow2(-200), f128(1)},                      // RZ would be 1 - 2^-113
      {f128(2), -(f128(1) + Pow2(-112)), f128(1)},         // exact 1 - 2^-112, two ulps below
      {f128(2), f128(-1), f128(1)},
      {f128(1), f128(-3), f128(-2)},
      {f128(1.5), f128(-1.5), f128(0)},
      {f128(-1.5), f128(1.5), f128(0)},
  };
  for (const auto& c : cases) {
    const VLMATH_LONG_DOUBLE lx = L(c.x), ly = L(c.y);
    VLMATH_LONG_DOUBLE r;
    ld_add(&r, &lx, &ly);
    EXPECT_TRUE(SameBits(r, Bits(c.want)));
  }
}

TEST_F(RoundTowardZero, AddWithZeroGivesTheOtherOperand) {
  const VLMATH_LONG_DOUBLE x = L(f128(-3.25)), pz = L(f128(0)), nz = FromBits(u128(1) << 127);
  VLMATH_LONG_DOUBLE r;
  ld_add(&r, &pz, &pz);
  EXPECT_TRUE(SameBits(r, 0));  // not 2^-16382
  ld_add(&r, &x, &pz);
  EXPECT_TRUE(SameBits(r, Bits(x)));
  ld_add(&r, &nz, &x);
  EXPECT_TRUE(SameBits(r, Bits(x)));
  ld_subtract(&r, &x, &pz);
  EXPECT_TRUE(SameBits(r, Bits(x)));
}

TEST_F(RoundTowardZero, MultiplyIsTruncatedForSixtyFourBitOperands) {
  Gen g(3);
  for (int i = 0; i < 2000; ++i) {
    const f128 x = g.next(2000, 49), y = g.next(2000, 49);
    const VLMATH_LONG_DOUBLE lx = L(x), ly = L(y);
    VLMATH_LONG_DOUBLE r;
    ld_multiply(&r, &lx, &ly);
    ASSERT_TRUE(SameBits(r, Bits(x * y))) << Hex(Bits(x)) << " * " << Hex(Bits(y));
  }
  for (int i = 0; i < 500; ++i) {  // full operands: only the top 64 bits take part
    const f128 x = g.next(100), y = g.next(100);
    const VLMATH_LONG_DOUBLE lx = L(x), ly = L(y);
    VLMATH_LONG_DOUBLE r;
    ld_multiply(&r, &lx, &ly);
    const f128 exact = x * y, err = Q(r) - exact;
    const f128 bound = (exact < 0 ? -exact : exact) * Pow2(-62);
    ASSERT_TRUE(err <= bound && -err <= bound);
  }
  const VLMATH_LONG_DOUBLE z = L(f128(0)), m = L(f128(-5)), nz = FromBits(u128(1) << 127);
  VLMATH_LONG_DOUBLE r;
  ld_multiply(&r, &z, &m);
  EXPECT_TRUE(SameBits(r, u128(1) << 127));
  ld_multiply(&r, &m, &nz);
  EXPECT_TRUE(SameBits(r, 0));
}

// Independent model of the division's result: the loop ends with the exact
// quotient floor(X 2^128 / Y) or one above it; then >> 15 and renormalised.
u128 DivideCandidate(const VLMATH_LONG_DOUBLE& x, const VLMATH_LONG_DOUBLE& y, int plus) {
  // Restores the hidden bit, giving 113-bit significands.
  const u128 sx = (Bits(x) & ((u128(1) << 112) - 1)) | (u128(1) << 112);
  const u128 sy = (Bits(y) & ((u128(1) << 112) - 1)) | (u128(1) << 112);
  // X has its leading bit at 126 and Y at 127, so X < Y and the quotient lies in [2^126, 2^128).
  // After >> 15 it is about (sx/sy)·2^112, and it is renormalised when sx < sy.
  const u128 X = (sx << 15) >> 1, Y = sy << 15;
  u128 rem = X, q = 0;
  for (int i = 0; i < 128; ++i) {  // restoring long division
    // carry keeps the bit shifted out of rem. When it is set, rem is certainly at least Y, and the
    // wrapping subtraction still gives the right remainder.
    const bool carry = rem >> 127;
    rem <<= 1;
    q <<= 1;
    if (carry || rem >= Y) {
      rem -= Y;
      q |= 1;
    }
  }
  // plus chooses the exact floor or one above it before the 15 low quotient bits are discarded.
  u128 sig = (q + u128(plus)) >> 15;
  int e = ld_getExponent32(&x) - ld_getExponent32(&y);
  if (sig < (u128(1) << 112)) {
    sig <<= 1;
    --e;
  }
  const u128 sign = u128(ld_getSign32(&x) ^ ld_getSign32(&y)) << 127;
  return sign | (u128(uint64_t(e + 16383)) << 112) | (sig & ((u128(1) << 112) - 1));
}

TEST_F(RoundTowardZero, DivideMatchesTheTrialDivisionModel) {
  Gen g(4);
  for (int i = 0; i < 2000; ++i) {
    // Some dividends (every third i) and divisors (every fifth i) have low fraction bits cleared.
    const f128 x = g.next(1000, i % 3 == 0 ? 60 : 0), y = g.next(1000, i % 5 == 0 ? 80 : 0);
    const VLMATH_LONG_DOUBLE lx = L(x), ly = L(y);
    VLMATH_LONG_DOUBLE r;
    ld_divide(&r, &lx, &ly);
    const u128 got = Bits(r);
    ASSERT_TRUE(got == DivideCandidate(lx, ly, 0) || got == DivideCandidate(lx, ly, 1))
        << Hex(Bits(x)) << " / " << Hex(Bits(y)) << " = " << Hex(got);
    // Within one unit in the last place of the truncated quotient.
    const u128 rz = Bits(x / y);
    // With unsigned wrap, got - rz + 1 <= 2 holds exactly when got is rz-1, rz or rz+1.
    ASSERT_TRUE(got - rz + 1 <= 2) << Hex(got) << " vs " << Hex(rz);
  }
}

TEST_F(RoundTowardZero, DivideEdges) {
  struct Case {
    f128 x, y, want;
  } exact[] = {{6, 3, 2}, {1, 2, 0.5}, {10, 4, 2.5}, {-7, 0.25, -28}, {0, -3, -f128(0)}, {1, 1, 1}};
  for (const auto& c : exact) {
    const VLMATH_LONG_DOUBLE lx = L(c.x), ly = L(c.y);
    VLMATH_LONG_DOUBLE r;
    ld_divide(&r, &lx, &ly);
    EXPECT_TRUE(SameBits(r, Bits(c.want)));
  }
  // 1 / 3, times 4, floored: 1.
  VLMATH_LONG_DOUBLE one, three, r;
  ld_fromUint64(&one, 1);
  ld_fromUint64(&three, 3);
  ld_divide(&r, &one, &three);
  ld_multiplyByPow2(&r, &r, 2);
  VLMATH_UINT128 u;
  ld_toUint128(&u, &r);
  EXPECT_EQ(u.w[0], 1u);
  EXPECT_EQ(u.w[1] | u.w[2] | u.w[3], 0u);

  // Division by either zero is detected first.
  const VLMATH_LONG_DOUBLE zeros[] = {L(f128(0)), FromBits(u128(1) << 127)};
  for (const auto& z : zeros) {
    testing::internal::CaptureStdout();
    ld_divide(&r, &one, &z);
    EXPECT_EQ(Captured(), "ld_divide(): division by zero\n");
    EXPECT_TRUE(SameBits(r, Bits(f128(1e100))));
  }
}

TEST_F(RoundTowardZero, TuningWordOfAFrequencyRatio) {
  // floor(f_out x 2^48 / f_clk) as the NCO driver computes it.
  struct Case {
    vlfreq out, clk;
  } cases[] = {{{1234567891, 0}, {5000000000, 0}},
               {{1234567891, 1ull << 63}, {5000000000, 0}},
               {{1666666666, 0xAAAAAAAAAAAAAAAAull}, {5000000000, 0}},
               {{100, 0}, {6000000000, 0}},
               {{2999999999, UINT64_MAX}, {6000000000, 0}}};
  for (const auto& c : cases) {
    VLMATH_LONG_DOUBLE o, k, q;
    VLMATH_UINT128 u;
    ld_fromVlfreq(&o, &c.out);
    ld_fromVlfreq(&k, &c.clk);
    ld_divide(&q, &o, &k);
    ld_multiplyByPow2(&q, &q, 48);
    ld_toUint128(&u, &q);
    // Exact reference in integers: out and clk as multiples of 2^-64 Hz.
    const u128 num = (u128(uint64_t(c.out.whole)) << 64) | c.out.frac;
    const u128 den = (u128(uint64_t(c.clk.whole)) << 64) | c.clk.frac;
    u128 want = num / den, rem = num % den;  // then 48 more quotient bits; rem < den < 2^96
    // Appends 48 quotient bits by binary long division, giving floor(num·2^48/den) without forming
    // num·2^48.
    for (int i = 0; i < 48; ++i) {
      rem <<= 1;
      want <<= 1;
      if (rem >= den) {
        rem -= den;
        want |= 1;
      }
    }
    u128 got = 0;
    for (int i = 3; i >= 0; --i) got = (got << 32) | u.w[i];
    // The divide, scale and floor chain must match the exact integer floor for each of these
    // ratios.
    EXPECT_TRUE(got == want) << Hex(got) << " vs " << Hex(want);
  }
}

}  // namespace
