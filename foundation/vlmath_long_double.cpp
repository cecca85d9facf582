/*
 * Implements the binary128 operations by loading the four words into one native unsigned 128-bit
 * integer, splitting it into sign, unbiased exponent and a 113-bit significand, and packing
 * results back. Most results pass through normalise, which moves the leading one to bit 112, drops
 * lower bits, saturates exponents above 16384 and flushes those below -16383 to a signed zero.
 * Zeros are tested before unpacking, because sigOf would add a leading one and expOf would read
 * -16383, turning a zero into 2^-16383. The integer and double conversions read the packed bits
 * directly; ld_toVlfreq goes through a power-of-2 scaling and ld_toUint128.
 */
#include "foundation/vlmath_long_double.h"

#include <cstdio>
#include <cstring>

#include "foundation/printd.h"

namespace {

typedef unsigned __int128 u128;

// expOf subtracts kBias, so the field range 0..0x7FFF maps onto kMinExp..kMaxExp and no field
// value is reserved.
constexpr int kBias = 16383;
constexpr int64_t kMaxExp = 16384;   // field 0x7FFF
constexpr int64_t kMinExp = -16383;  // field 0
// Weight of the leading significand bit; kOne112 - 1 masks the 112 stored fraction bits.
constexpr u128 kOne112 = u128(1) << 112;

// Word 0 is least significant, so w[3] lands in bits 127..96; put128, bits and setBits use the
// same layout.
inline u128 get128(const VLMATH_UINT128* v) {
  return (u128(v->w[3]) << 96) | (u128(v->w[2]) << 64) | (u128(v->w[1]) << 32) | v->w[0];
}

inline void put128(VLMATH_UINT128* v, u128 x) {
  for (int i = 0; i < 4; ++i) v->w[i] = uint32_t(x >> (32 * i));
}

inline u128 bits(const VLMATH_LONG_DOUBLE* x) {
  return (u128(x->w[3]) << 96) | (u128(x->w[2]) << 64) | (u128(x->w[1]) << 32) | x->w[0];
}

inline void setBits(VLMATH_LONG_DOUBLE* x, u128 b) {
  for (int i = 0; i < 4; ++i) x->w[i] = uint32_t(b >> (32 * i));
}

inline int signOf(const VLMATH_LONG_DOUBLE* x) { return int(x->w[3] >> 31); }
inline int64_t expOf(const VLMATH_LONG_DOUBLE* x) { return int64_t((x->w[3] >> 16) & 0x7FFF) - kBias; }
// Significand with the (always set) leading one at bit 112.
inline u128 sigOf(const VLMATH_LONG_DOUBLE* x) { return (bits(x) & (kOne112 - 1)) | kOne112; }
// Ignores the sign bit, so +0 and -0 both count; any other pattern, including exponent field 0
// with a non-zero fraction, is a number.
inline bool isZero(const VLMATH_LONG_DOUBLE* x) { return (bits(x) << 1) == 0; }

// Count of significant bits: 0 for 0, 1 for 1, 113 for a normalised significand.
inline int bitLength(u128 v) {
  const uint64_t hi = uint64_t(v >> 64), lo = uint64_t(v);
  if (hi) return 128 - __builtin_clzll(hi);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

inline void makeZero(VLMATH_LONG_DOUBLE* dst, int sign) {
  setBits(dst, u128(sign ? 1 : 0) << 127);
}

// Truncating normalisation. Shifting straight to the leading-one position and
// checking the final exponent gives the same outcome as shifting bit by bit
// with a limit check before each step; the final check also catches
// exponents that are already out of range with a normalised significand.
void normalise(VLMATH_LONG_DOUBLE* dst, int sign, int64_t e, u128 sig) {
  if (sig == 0) {
    makeZero(dst, sign);
    return;
  }
  const int len = bitLength(sig);
  // A length of 113 puts the leading one at bit 112. Example: sig = 2^120 has length 121, so it
  // shifts right by 8 and e grows by 8; the low bits shifted out are dropped, which is the
  // truncation.
  if (len > 113) {
    sig >>= (len - 113);
    e += len - 113;
  } else if (len < 113) {
    sig <<= (113 - len);
    e -= 113 - len;
  }
  if (e > kMaxExp) {
    std::puts("ld_fromS...(): NaN, exponent too large");
    // Saturates at the largest magnitude of that sign.
    setBits(dst, (u128(sign ? 1 : 0) << 127) | (u128(0x7FFF) << 112) | (kOne112 - 1));
    return;
  }
  if (e < kMinExp) {
    std::puts("ld_fromS...(): NaN, exponent too small");
    makeZero(dst, sign);
    return;
  }
  // Here e + kBias lies in 0..0x7FFF, and the leading one at bit 112 is not stored.
  setBits(dst, (u128(sign ? 1 : 0) << 127) | (u128(uint64_t(e + kBias)) << 112) | (sig & (kOne112 - 1)));
}

}  // namespace

void ld_fromSignExponentFraction(VLMATH_LONG_DOUBLE* dst, int sign, int e,
                                 const VLMATH_UINT128* significand) {
  normalise(dst, sign ? 1 : 0, e, get128(significand));
}

// The value is sig × 2^(48 − 112), so x << 64 gives back x. Example: x = 1 has length 65, moves
// left by 48, e becomes 0 and the result is 1.0; x = 0 gives +0.
void ld_fromUint64(VLMATH_LONG_DOUBLE* dst, uint64_t x) { normalise(dst, 0, 48, u128(x) << 64); }

// Treats whole and frac as one 64.64 fixed-point number scaled as in ld_fromUint64; the sign comes
// from vlfreqNegative and the magnitude from m after vlfreqInvert.
void ld_fromVlfreq(VLMATH_LONG_DOUBLE* dst, const vlfreq* f) {
  vlfreq m = *f;
  const int negative = vlfreqNegative(f);
  if (negative) vlfreqInvert(&m, &m);
  normalise(dst, negative, 48, (u128(uint64_t(m.whole)) << 64) | m.frac);
}

void ld_fromDouble(VLMATH_LONG_DOUBLE* dst, double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  const int sign = int(b >> 63);
  const int64_t e = int64_t((b >> 52) & 0x7FF) - 1023;
  // The 52 double fraction bits go to bits 111..60 and the leading one is always added, so a zero
  // or subnormal double reads as 1.fraction × 2^-1023 rather than zero.
  const u128 sig = (u128(b & ((uint64_t(1) << 52) - 1)) << 60) | kOne112;
  normalise(dst, sign, e, sig);
}

double ld_toDouble(const VLMATH_LONG_DOUBLE* x) {
  if (isZero(x)) return signOf(x) ? -0.0 : 0.0;
  // 15360 = 16383 − 1023, so this is the unbiased exponent plus the double bias; the mask keeps 11
  // bits, so exponents outside the double range wrap rather than clamp. Example: 1.0 has exponent
  // 0 and gets field 1023.
  const uint64_t field = uint64_t(expOf(x) + kBias - 15360) & 0x7FF;
  // Takes the top 52 of the 112 fraction bits; the low 60 are truncated.
  const uint64_t mantissa = uint64_t(bits(x) >> 60) & ((uint64_t(1) << 52) - 1);
  const uint64_t b = (uint64_t(signOf(x)) << 63) | (field << 52) | mantissa;
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

uint64_t ld_toUint64(const VLMATH_LONG_DOUBLE* x) {
  if (isZero(x)) return 0;
  if (signOf(x)) {
    std::puts("ld_toUint64() error: number is negative");
    return 0;
  }
  const int64_t e = expOf(x);
  if (e > 63) {
    std::puts("ld_toUint64() error: number does not fit into uint64_t");
    return UINT64_MAX;
  }
  if (e < 0) return 0;
  // The leading one is at bit 63, so shifting by 63 − e leaves the integer part. Example: 5.0 =
  // 1.01b × 2^2 gives 0xA000... >> 61 = 5; exponents below 0 give 0, so results truncate toward
  // zero.
  return ld_getFraction64(x) >> (63 - e);
}

void ld_toUint128(VLMATH_UINT128* dst, const VLMATH_LONG_DOUBLE* x) {
  if (isZero(x)) {
    put128(dst, 0);
    return;
  }
  if (signOf(x)) {
    std::puts("ld_toUint64() error: number is negative");
    put128(dst, 0);
    return;
  }
  const int64_t e = expOf(x);
  if (e > 127) {
    std::puts("ld_toUint128() error: number does not fit into VLMATH_UINT128");
    put128(dst, ~u128(0));
    return;
  }
  // Same as ld_toUint64 with the leading one moved to bit 127 by the shift of 15.
  put128(dst, e < 0 ? 0 : (sigOf(x) << 15) >> (127 - e));
}

void ld_toVlfreq(vlfreq* dst, const VLMATH_LONG_DOUBLE* x) {
  VLMATH_LONG_DOUBLE scaled;
  VLMATH_UINT128 u;
  // Scaling by 2^64 turns the 64.64 pair into one 128-bit integer whose upper half becomes whole
  // and lower half frac; a negative x reaches ld_toUint128, which gives 0.
  ld_multiplyByPow2(&scaled, x, 64);
  ld_toUint128(&u, &scaled);
  const u128 v = get128(&u);
  dst->whole = int64_t(uint64_t(v >> 64));
  dst->frac = uint64_t(v);
}

// For a zero input sigOf still sets the leading one, so this and ld_getFraction64 return 2^127 and
// 2^63.
VLMATH_UINT128 ld_getFraction128(const VLMATH_LONG_DOUBLE* x) {
  VLMATH_UINT128 r;
  put128(&r, sigOf(x) << 15);
  return r;
}

uint64_t ld_getFraction64(const VLMATH_LONG_DOUBLE* x) { return uint64_t((sigOf(x) << 15) >> 64); }
int32_t ld_getExponent32(const VLMATH_LONG_DOUBLE* x) { return int32_t(expOf(x)); }
int32_t ld_getSign32(const VLMATH_LONG_DOUBLE* x) { return signOf(x); }
int ld_isPositiveZero(const VLMATH_LONG_DOUBLE* x) { return bits(x) == 0 ? 1 : 0; }
int ld_isNegativeZero(const VLMATH_LONG_DOUBLE* x) { return bits(x) == (u128(1) << 127) ? 1 : 0; }
void ld_positiveZero(VLMATH_LONG_DOUBLE* dst) { makeZero(dst, 0); }
void ld_negativeZero(VLMATH_LONG_DOUBLE* dst) { makeZero(dst, 1); }

// Flips only the sign bit, so +0 becomes -0 too; ld_subtract builds on it.
void ld_invert(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x) {
  setBits(dst, bits(x) ^ (u128(1) << 127));
}

void ld_multiplyByPow2(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, int n) {
  if (isZero(x)) {  // a zero stays zero (its exponent field is not an exponent)
    *dst = *x;
    return;
  }
  // The exponent is an int64_t, so adding n cannot overflow before normalise clamps the result.
  normalise(dst, signOf(x), expOf(x) + n, sigOf(x));
}

void ld_divideByPow2(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, int n) {
  if (isZero(x)) {
    *dst = *x;
    return;
  }
  normalise(dst, signOf(x), expOf(x) - int64_t(n), sigOf(x));
}

void ld_add(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y) {
  // A zero would count as 2^-16383 and make 0 + 0 non-zero.
  if (isZero(y)) {
    *dst = *x;
    return;
  }
  if (isZero(x)) {
    *dst = *y;
    return;
  }
  const int sx = signOf(x), sy = signOf(y);
  int64_t ex = expOf(x), ey = expOf(y);
  u128 mx = sigOf(x), my = sigOf(y);
  int64_t e;
  // The operand with the smaller exponent is shifted right to the larger one; bits shifted out are
  // lost, and a gap of 128 or more would be an undefined shift, so that operand becomes 0.
  // Example: 1 + 2^-200 gives exactly 1.
  if (ex >= ey) {
    const int64_t d = ex - ey;
    my = d >= 128 ? 0 : my >> d;
    e = ex;
  } else {
    const int64_t d = ey - ex;
    mx = d >= 128 ? 0 : mx >> d;
    e = ey;
  }
  if (sx == sy) {
    // Two 113-bit significands sum to at most 114 bits; normalise shifts back by one and raises e.
    normalise(dst, sx, e, mx + my);
  } else if (mx > my) {
    normalise(dst, sx, e, mx - my);
  } else if (my > mx) {
    normalise(dst, sy, e, my - mx);
  } else {
    // Equal magnitudes of opposite sign give +0 whichever operand was negative.
    makeZero(dst, 0);
  }
}

void ld_subtract(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y) {
  VLMATH_LONG_DOUBLE negY;
  ld_invert(&negY, y);
  ld_add(dst, x, &negY);
}

void ld_multiply(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y) {
  const int sign = signOf(x) ^ signOf(y);
  if (isZero(x) || isZero(y)) {
    makeZero(dst, sign);
    return;
  }
  // Only the top 64 bits of each significand take part. Their product has its leading one at bit
  // 126 or 127, and the shift by 14 moves it to 112 or 113. Example: 1.0 × 1.0 gives 2^126 >> 14 =
  // 2^112 with e = 0; 1.5 × 1.5 gives 1.125 × 2^113, which normalise shifts once to 1.125 × 2^1.
  const u128 p = u128(ld_getFraction64(x)) * ld_getFraction64(y);
  normalise(dst, sign, expOf(x) + expOf(y), p >> 14);
}

void ld_divide(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y) {
  const int sign = signOf(x) ^ signOf(y);
  // Without this test a zero divisor reads as 2^-16383.
  if (isZero(y)) {
    std::puts("ld_divide(): division by zero");
    ld_fromDouble(dst, 1e100);
    return;
  }
  if (isZero(x)) {
    makeZero(dst, sign);
    return;
  }
  // X has its leading one at bit 126 and Y at bit 127, so the sought Q, whose product with Y has X
  // as its upper half, lies near X·2^128/Y, between 2^126 and 2^128.
  const u128 X = (sigOf(x) << 15) >> 1;
  const u128 Y = sigOf(y) << 15;
  const uint64_t divisor = uint64_t(Y >> 95) + 1;  // 33 bits, never an underestimate
  u128 Q = 0;
  for (int round = 0; round < 11; ++round) {
    // Upper 128 bits of the 256-bit product Y x Q.
    const uint64_t yl = uint64_t(Y), yh = uint64_t(Y >> 64), ql = uint64_t(Q), qh = uint64_t(Q >> 64);
    const u128 ll = u128(yl) * ql, hl = u128(yh) * ql, lh = u128(yl) * qh, hh = u128(yh) * qh;
    const u128 mid = (ll >> 64) + uint64_t(hl) + uint64_t(lh);
    const u128 upper = hh + (hl >> 64) + (lh >> 64) + (mid >> 64);
    u128 R = X - upper;
    if (R == 0) {
      // Q >> 15 puts the leading one at bit 111 or 112 and normalise sets the exponent. Example:
      // 1/1 has X = 2^126, Y = 2^127 and Q = 2^127, giving 2^112 with e = 0, so 1.0.
      normalise(dst, sign, expOf(x) - expOf(y), Q >> 15);
      return;
    }
    // R is shifted up so its top bit is at 127; step is then about R·2^(j+31)/Y, and shifting it
    // by 97 − j gives about R·2^128/Y, the correction to Q, which the rounded-up divisor keeps
    // step from exceeding.
    const int j = 128 - bitLength(R);
    R <<= j;
    const u128 step = uint64_t(R >> 64) / divisor;
    Q += j <= 97 ? step << (97 - j) : step >> (j - 97);
  }
  // A remainder still non-zero after 11 rounds ends with the same message and value as a zero
  // divisor.
  std::puts("ld_divide(): division by zero");
  ld_fromDouble(dst, 1e100);
}

// Prints the top 64 significand bits, the unbiased exponent and the sign, not the decimal value.
void ld_printd(const VLMATH_LONG_DOUBLE* x) {
  printd("ld_printd(): f %llu, e %d, s %d\n", (unsigned long long)ld_getFraction64(x),
         int(ld_getExponent32(x)), int(ld_getSign32(x)));
}
