/*
 * Integer, fixed-point and trigonometric helpers. It provides 128- and 256-bit unsigned arithmetic
 * over arrays of 32-bit words, computed through the compiler's unsigned __int128, and small min,
 * max, rounding, rational-approximation and gcd helpers. It also wraps angles and builds waveform
 * shapes on them. Several sine approximations follow: float polynomials, fixed-point polynomials
 * over a phase, and a table lookup. A test routine times them and reports their largest errors
 * against sinf.
 */
#include "foundation/vlmath.h"

#include <array>
#include <cmath>

#include "foundation/printd.h"
#include "platform/rtapi.h"

namespace {

typedef unsigned __int128 u128;

// w[0] is the least significant word and w[3] the most.
inline u128 get128(const VLMATH_UINT128* v) {
  return (u128(v->w[3]) << 96) | (u128(v->w[2]) << 64) | (u128(v->w[1]) << 32) | v->w[0];
}

inline void put128(VLMATH_UINT128* v, u128 x) {
  for (int i = 0; i < 4; ++i) v->w[i] = uint32_t(x >> (32 * i));
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

void vlmath_add_uint128(VLMATH_UINT128* dst, const VLMATH_UINT128* a, const VLMATH_UINT128* b) {
  // The sum wraps modulo 2^128, and no carry out is reported.
  put128(dst, get128(a) + get128(b));
}

void vlmath_sub_uint128(VLMATH_UINT128* dst, const VLMATH_UINT128* a, const VLMATH_UINT128* b) {
  // When a is smaller than b the result wraps: 0 - 1 gives all four words 0xFFFFFFFF.
  put128(dst, get128(a) - get128(b));
}

void vlmath_negate_uint128(VLMATH_UINT128* dst, const VLMATH_UINT128* a) { put128(dst, -get128(a)); }

// The first differing word, going down from the most significant, decides the result.
int vlmath_compare_uint128(const VLMATH_UINT128* a, const VLMATH_UINT128* b) {
  for (int i = 3; i >= 0; --i) {
    if (a->w[i] != b->w[i]) return a->w[i] > b->w[i] ? 1 : -1;
  }
  return 0;
}

void vlmath_mul_uint64(VLMATH_UINT128* dst, const uint64_t* a, const uint64_t* b) {
  put128(dst, u128(*a) * *b);
}

void vlmath_add_uint256(VLMATH_UINT256* dst, const VLMATH_UINT256* a, const VLMATH_UINT256* b) {
  // Each word sum is formed in 64 bits and its upper half carried. The final carry is dropped, so
  // the result wraps modulo 2^256. Word i of a and b is read before word i of dst is written, so
  // dst may alias an operand, as vlmath_mul_uint128 relies on.
  uint64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t s = uint64_t(a->w[i]) + b->w[i] + carry;
    dst->w[i] = uint32_t(s);
    carry = s >> 32;
  }
}

void vlmath_negate_uint256(VLMATH_UINT256* dst, const VLMATH_UINT256* a) {
  // Two's complement: each word is inverted and one is added, with the carry rippling up, so zero
  // stays zero.
  uint64_t carry = 1;
  for (int i = 0; i < 8; ++i) {
    const uint64_t s = uint64_t(uint32_t(~a->w[i])) + carry;
    dst->w[i] = uint32_t(s);
    carry = s >> 32;
  }
}

void vlmath_mul_uint128(VLMATH_UINT256* dst, const VLMATH_UINT128* a, const VLMATH_UINT128* b) {
  const u128 x = get128(a), y = get128(b);
  // Each operand is split into 64-bit halves. The four 128-bit partial products are placed at bit
  // 0, 64, 64 and 128 and summed with the 256-bit add, which carries what the middle products push
  // past bit 127.
  const uint64_t xl = uint64_t(x), xh = uint64_t(x >> 64), yl = uint64_t(y), yh = uint64_t(y >> 64);
  const u128 parts[4] = {u128(xl) * yl, u128(xh) * yl, u128(xl) * yh, u128(xh) * yh};
  const int at[4] = {0, 2, 2, 4};  // word offsets: bit 0, 64, 64, 128
  VLMATH_UINT256 sum = {};
  for (int p = 0; p < 4; ++p) {
    VLMATH_UINT256 term = {};
    for (int i = 0; i < 4; ++i) term.w[at[p] + i] = uint32_t(parts[p] >> (32 * i));
    vlmath_add_uint256(&sum, &sum, &term);
  }
  *dst = sum;
}

void vlmath_shiftRight_uint128(VLMATH_UINT128* v, unsigned n) {
  // Shifting the wide type by 128 or more is undefined, so that case gives 0 explicitly.
  put128(v, n >= 128 ? 0 : get128(v) >> n);
}

void vlmath_shiftLeft_uint128(VLMATH_UINT128* v, unsigned n) {
  put128(v, n >= 128 ? 0 : get128(v) << n);
}

int vlmath_min(int a, int b) { return a < b ? a : b; }
int vlmath_max(int a, int b) { return a > b ? a : b; }
float vlmath_minf(float a, float b) { return a < b ? a : b; }
float vlmath_maxf(float a, float b) { return a > b ? a : b; }
double vlmath_mind(double a, double b) { return a < b ? a : b; }
double vlmath_maxd(double a, double b) { return a > b ? a : b; }
// The negation goes through unsigned, so no signed overflow occurs.
int vlmath_abs(int a) { return a < 0 ? int(0u - unsigned(a)) : a; }
int vlmath_signum(int a) { return a > 0 ? 1 : (a < 0 ? -1 : 0); }

double vlmath_sqrt(double x) {
  // Zero, negative input and NaN give 0.
  if (x <= 0) return 0;
  double y = x;
  // Newton steps starting from x. For 4 the steps go 2.5, then 2.05, converging toward 2.
  for (int i = 0; i < 8; ++i) y = (y * y + x) / (2 * y);
  return y;
}

// Rounds to the nearest power of two, with a tie at 1.5 times a power going up. For 5, 10 >= 6
// gives 4, and 10 < 12 stops there. For 6, 12 >= 12 twice gives 8.
unsigned vlmath_roundToPow2(unsigned n) {
  if (n == 0) return 1;
  // Stops at the largest unsigned power of two instead of wrapping to 0.
  uint64_t p = 2;
  while (uint64_t(n) * 2 >= 3 * p && p < (1ull << 31)) p <<= 1;
  return unsigned(p);
}

// Floor of the base-2 logarithm, so 10 gives 3. Both 0 and 1 give 0.
unsigned vlmath_integerLog2(unsigned n) {
  unsigned r = 0;
  while (n > 1) {
    n >>= 1;
    ++r;
  }
  return r;
}

double vlmath_log2(double x) { return std::log(x) * 1.4426950408889634; }

int vlmath_pow(int a, int n) {
  if (n == 0) return 1;
  // The products wrap modulo 2^32 in unsigned arithmetic instead of overflowing int. For 2 to the
  // 3, r goes 2, 4, 8.
  unsigned r = unsigned(a);
  for (int i = 1; i < n; ++i) r *= unsigned(a);
  return int(r);
}

double vlmath_degree2rad(double d) { return (d + d) * kPi / 360.0; }
double vlmath_rad2degree(double r) { return r * 360.0 / (2 * kPi); }

double vlmath_fitAngleInto2rad(double x) {
  // Whole multiples of 2π are removed so the result lies in 0..2π, and values already inside pass
  // unchanged.
  if (x >= 2 * kPi) return x - std::floor(x * 0.15915494309) * 2 * kPi;
  if (x < 0) return x + std::floor(-x * 0.15915494309) * 2 * kPi + 2 * kPi;
  return x;
}

// Shifting by π before and after the wrap centres the range on zero: 3π/2 wraps 5π/2 to π/2,
// giving -π/2.
double vlmath_fitAngleIntoPlusMinusPiRad(double x) { return vlmath_fitAngleInto2rad(x + kPi) - kPi; }

// Rampup rises linearly from -1 at angle 0 toward +1 just before 2π; rampdown is its mirror.
double vlmath_rampup(double angle) { return (vlmath_fitAngleInto2rad(angle) - kPi) / kPi; }
double vlmath_rampdown(double angle) { return (kPi - vlmath_fitAngleInto2rad(angle)) / kPi; }

double vlmath_square(double angle) {
  const double a = vlmath_fitAngleInto2rad(angle);
  // Gives +1 within a quarter turn either side of 0, otherwise -1.
  return (a < kPi / 2 || a > 3 * kPi / 2) ? 1.0 : -1.0;
}

double vlmath_triangle(double angle) {
  const double a = vlmath_fitAngleInto2rad(angle);
  // Gives 1 at 0, -1 at π and 1 again at 2π, linear in between.
  return a < kPi ? (kPi / 2 - a) / (kPi / 2) : (a - 3 * kPi / 2) / (kPi / 2);
}

void vlmath_double2FixedPointU32U32(VLMATH_U32U32* dst, double x) {
  // The negated test also sends NaN to zero; 2^32 and above saturate. For 1.25 the result is {1,
  // 1073741824}, the fraction scaled by 2^32.
  if (!(x > 0)) {
    *dst = {0, 0};
  } else if (x >= 4294967296.0) {
    *dst = {UINT32_MAX, UINT32_MAX};
  } else {
    const uint32_t i = uint32_t(x);
    *dst = {i, uint32_t((x - double(i)) * 4294967296.0)};
  }
}

int vlmath_distributeValue2(uint32_t value, uint32_t lower, uint32_t upper, uint32_t* first,
                            uint32_t* second) {
  uint32_t a, b;
  if (value < lower) {
    a = value;
    b = 0;
  } else if (uint64_t(value) < 2 * uint64_t(upper) - lower) {
    a = uint32_t((uint64_t(value) + lower) >> 1);
    b = uint32_t((uint64_t(value) - lower + 1) >> 1);
  } else {
    a = upper;
    b = 2 * uint64_t(upper) < value ? upper : value - upper;
  }
  if (first) *first = a;
  if (second) *second = b;
  return 0;
}

int vlmath_rationalApproximation(double x, int limit, int* numerator, int* denominator) {
  const int negative = x < 0 ? 1 : 0;
  const double m = negative ? -x : x;
  long long ln = 0, ld = 1, un = 1, ud = 0, mn = 1, md = 1;
  // Stern-Brocot search. The mediant of the lower and upper bounds around |x| replaces one of them
  // until its numerator or denominator reaches limit; the closer bound is then taken. For 0.5 with
  // limit 10, the lower bound climbs to 4/9 while the upper stays at 1/2, and the result is 1/2.
  // The function returns 1 for negative x.
  while (mn < limit && md < limit) {
    if (double(mn) < m * double(md)) {
      ln = mn;
      ld = md;
    } else {
      un = mn;
      ud = md;
    }
    mn = ln + un;
    md = ld + ud;
  }
  const double dl = m - double(ln) / double(ld);
  const bool useLower = ud == 0 || dl <= double(un) / double(ud) - m;
  const long long n = useLower ? ln : un, d = useLower ? ld : ud;
  if (numerator) *numerator = int(negative ? -n : n);
  if (denominator) *denominator = int(d);
  return negative;
}

uint64_t vlmath_gcd(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  // Binary gcd: the shared factors of two are held in shift and the odd parts are subtracted. For
  // 12 and 18, shift is 1, the odd parts 3 and 9 reduce to 3, and the result is 6.
  const int shift = __builtin_ctzll(a | b);
  a >>= __builtin_ctzll(a);
  do {
    b >>= __builtin_ctzll(b);
    if (a > b) {
      const uint64_t t = a;
      a = b;
      b = t;
    }
    b -= a;
  } while (b != 0);
  return a << shift;
}

namespace {

// [-pi, pi]
inline float reduceAngle(float x) {
  const float turns = x / float(2 * kPi);
  // Subtracts the nearest whole number of turns, leaving a value within half a turn of zero.
  return (turns - std::nearbyint(turns)) * float(2 * kPi);
}

// Phase of the angle in units of 2^-bits of a turn, reduced to one turn.
inline uint32_t phaseOf(float x, double scale, int bits) {
  const double full = std::ldexp(1.0, bits);
  double p = double(x) * scale;
  // The floor keeps negative angles wrapping to a positive phase, and the mask catches a product
  // that rounds up to full.
  p -= std::floor(p / full) * full;
  const uint32_t phase = uint32_t(p);
  return phase & (uint32_t(full) - 1);
}

// Odd polynomial in fixed point: x (1 - c3 x^2 + c5 x^4 - c7 x^6 ...), coefficients
// highest order first, signs alternating from the lowest.
template <size_t N>
float fixedSin(float angle, double scale, int bits, int64_t c1, const std::array<int64_t, N>& c) {
  const uint32_t phase = phaseOf(angle, scale, bits);
  const uint32_t quarter = uint32_t(1) << (bits - 2);
  // The top two phase bits select the quadrant. Odd quadrants mirror t, so the polynomial only
  // sees the first quarter, and quadrants 2 and 3 negate the result.
  const uint32_t q = phase >> (bits - 2);
  uint32_t t = phase & (quarter - 1);
  if (q & 1) t = quarter - t;
  const int64_t one = int64_t(1) << bits;
  const int64_t x = (int64_t(t) * c1) >> bits;  // radians, `bits` fraction bits
  const int64_t x2 = (x * x) >> bits;
  int64_t p = c[0];
  // Horner evaluation in fixed point: each step keeps `bits` fraction bits by shifting the product
  // back.
  for (size_t i = 1; i < N; ++i) p = c[i] - ((p * x2) >> bits);
  p = one - ((p * x2) >> bits);
  int64_t y = (x * p) >> bits;
  if (q & 2) y = -y;
  return float(std::ldexp(double(y), -bits));
}

// Holds 33 entries, so index + 1 in vlmath_sin_lookup stays in range for index up to 31.
constexpr std::array<int16_t, 33> sin90 = {
    0,     1607,  3211,  4807,  6392,  7961,  9511,  11038, 12539, 14009, 15446,
    16845, 18204, 19519, 20787, 22004, 23169, 24278, 25329, 26318, 27244, 28105,
    28897, 29621, 30272, 30851, 31356, 31785, 32137, 32412, 32609, 32727, 32767};

}  // namespace

float vlmath_fastSin(float x) {
  float a = reduceAngle(x);
  const float half = float(kPi / 2);
  // Folds the angle into -π/2..π/2 using sin(π - a) = sin(a) before a short polynomial.
  if (a > half) a = float(kPi) - a;
  else if (a < -half) a = -float(kPi) - a;
  const float a2 = a * a;
  return a - a * a2 / 6.0f + 0.007916667f * a * a2 * a2;
}

float vlmath_fastSin2(float x) {
  // No folding here: one longer polynomial, evaluated by Horner, covers all of -π..π.
  const float a = reduceAngle(x);
  const float a2 = a * a;
  const float p =
      1.0f + a2 * (-0.16666667f +
                   a2 * (0.008333334f + a2 * (-0.0001984127f + a2 * (2.7557319e-6f + a2 * -2.5052108e-8f))));
  return a * p;
}

float vlmath_fastSin3(float x) {
  static constexpr std::array<int64_t, 3> c = {24819, 1115664, 22368296};
  return fixedSin(x, 21361414.0, 27, 843314857, c);
}

float vlmath_fastSin4(float x) {
  static constexpr std::array<int64_t, 2> c = {2049175, 44581390};
  return fixedSin(x, 42722828.0, 28, 1686629713, c);
}

int16_t vlmath_sin_lookup(uint16_t code) {
  // Bits 8-12 choose the entry and bits 0-7 interpolate towards the next one. Bit 13 mirrors both,
  // bit 14 negates, and bit 15 is ignored. Code 0x0180 lands midway between entries 1 and 2.
  unsigned index = (code >> 8) & 0x1F;
  unsigned fraction = code & 0xFF;
  if (code & 0x2000) {
    index ^= 0x1F;
    fraction ^= 0xFF;
  }
  const int lo = sin90[index], hi = sin90[index + 1];
  const int s = lo + (((hi - lo) * int(fraction)) >> 8);
  return int16_t((code & 0x4000) ? -s : s);
}

// Adding 0x2000 advances one quadrant in the layout above, and the uint16 wrap keeps the code in
// range.
int16_t vlmath_cos_lookup(uint16_t code) { return vlmath_sin_lookup(uint16_t(code + 0x2000)); }

namespace {

// Truncated to int; only differences between two reads are used.
int nowMs() { return int(rt_timer_read() / 1000000ull); }

// Keeps the loops from being optimised away.
volatile float sinkF;
volatile double sinkD;

// Times one million calls of each sine variant, stepping the argument by 1e-6 from start.
void timeBatch(double start) {
  constexpr int kCalls = 1000000;
  int t = nowMs();
  for (int i = 0; i < kCalls; ++i) sinkD = std::sin(start + i * 1e-6);
  printd("vlmath_testSin(): standard lib sin (10000000x): %d ms\n", nowMs() - t);
  t = nowMs();
  for (int i = 0; i < kCalls; ++i) sinkF = sinf(float(start + i * 1e-6));
  printd("vlmath_testSin(): standard lib sinf (10000000x): %d ms\n", nowMs() - t);
  t = nowMs();
  for (int i = 0; i < kCalls; ++i) sinkF = vlmath_fastSin(float(start + i * 1e-6));
  printd("vlmath_testSin(): fast sin (10000000x): %d ms\n", nowMs() - t);
  t = nowMs();
  for (int i = 0; i < kCalls; ++i) sinkF = vlmath_fastSin3(float(start + i * 1e-6));
  printd("vlmath_testSin(): fast sin 3 (10000000x): %d ms\n", nowMs() - t);
  t = nowMs();
  for (int i = 0; i < kCalls; ++i) sinkF = vlmath_fastSin4(float(start + i * 1e-6));
  printd("vlmath_testSin(): fast sin 4 (10000000x): %d ms\n", nowMs() - t);
}

}  // namespace

// Timing runs at two starting angles, then sampling of -100..100 in steps of 0.01 against sinf. It
// keeps the largest error of each variant and warns when fastSin3 or fastSin4 is off by more than
// 0.1.
void vlmath_testSin(void) {
  timeBatch(1.0);
  timeBatch(10.0);
  double err1 = 0, err3 = 0, err4 = 0;
  for (int i = -10000; i <= 10000; ++i) {
    const float x = float(i * 0.01);
    const float ref = sinf(x);
    const double e1 = std::fabs(double(vlmath_fastSin(x) - ref));
    const double e3 = std::fabs(double(vlmath_fastSin3(x) - ref));
    const double e4 = std::fabs(double(vlmath_fastSin4(x) - ref));
    if (e3 > 0.1 || e4 > 0.1) printd("huge error, check fastSin()\n");
    err1 = e1 > err1 ? e1 : err1;
    err3 = e3 > err3 ? e3 : err3;
    err4 = e4 > err4 ? e4 : err4;
  }
  printd("vlmath_testSin(): err1 %f, err3 %f, err4 %f\n", err1, err3, err4);
}
