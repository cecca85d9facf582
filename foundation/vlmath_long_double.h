// Software IEEE binary128 numbers for set-up computations (tuning words that
// need more than double precision). No subnormals, infinities or NaNs: an
// exponent field of 0 reads as 1.fraction x 2^-16383. Addition, multiplication
// and division truncate by their own algorithms (not IEEE rounding); tuning
// words depend on their exact bits. Error messages go to standard output.
#pragma once
#include <cstdint>

#include "foundation/vlmath.h"
#include "foundation/vltypes.h"

// Words least significant first: w[3] bit 31 sign, bits 30..16 exponent
// (bias 16383), bits 15..0 and w[2], w[1], w[0] the 112 fraction bits.
struct VLMATH_LONG_DOUBLE {
  uint32_t w[4];
};

// sign x significand x 2^(e - 112), normalised by truncation.
void ld_fromSignExponentFraction(VLMATH_LONG_DOUBLE* dst, int sign, int e,
                                 const VLMATH_UINT128* significand);
void ld_fromUint64(VLMATH_LONG_DOUBLE* dst, uint64_t x);
void ld_fromVlfreq(VLMATH_LONG_DOUBLE* dst, const vlfreq* f);  // in hertz
void ld_fromDouble(VLMATH_LONG_DOUBLE* dst, double x);         // normal doubles
double ld_toDouble(const VLMATH_LONG_DOUBLE* x);
uint64_t ld_toUint64(const VLMATH_LONG_DOUBLE* x);
void ld_toUint128(VLMATH_UINT128* dst, const VLMATH_LONG_DOUBLE* x);  // floor
void ld_toVlfreq(vlfreq* dst, const VLMATH_LONG_DOUBLE* x);
VLMATH_UINT128 ld_getFraction128(const VLMATH_LONG_DOUBLE* x);  // leading one at bit 127
uint64_t ld_getFraction64(const VLMATH_LONG_DOUBLE* x);         // leading one at bit 63
int32_t ld_getExponent32(const VLMATH_LONG_DOUBLE* x);
int32_t ld_getSign32(const VLMATH_LONG_DOUBLE* x);
int ld_isPositiveZero(const VLMATH_LONG_DOUBLE* x);
int ld_isNegativeZero(const VLMATH_LONG_DOUBLE* x);
void ld_positiveZero(VLMATH_LONG_DOUBLE* dst);
void ld_negativeZero(VLMATH_LONG_DOUBLE* dst);
void ld_invert(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x);
void ld_multiplyByPow2(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, int n);
void ld_divideByPow2(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, int n);
void ld_add(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y);
void ld_subtract(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y);
void ld_multiply(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y);
// A zero divisor prints "ld_divide(): division by zero" and gives 1e100.
void ld_divide(VLMATH_LONG_DOUBLE* dst, const VLMATH_LONG_DOUBLE* x, const VLMATH_LONG_DOUBLE* y);
void ld_printd(const VLMATH_LONG_DOUBLE* x);
