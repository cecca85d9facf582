// Wide unsigned integers and small numeric helpers. The binary128 numbers
// are in vlmath_long_double.h.
#pragma once
#include <cstdint>

#include "foundation/vltypes.h"

// Four 32-bit words, least significant first.
struct VLMATH_UINT128 {
  uint32_t w[4];
};
// Eight 32-bit words, least significant first.
struct VLMATH_UINT256 {
  uint32_t w[8];
};

// Destinations may alias operands.
void vlmath_add_uint128(VLMATH_UINT128* dst, const VLMATH_UINT128* a, const VLMATH_UINT128* b);
void vlmath_sub_uint128(VLMATH_UINT128* dst, const VLMATH_UINT128* a, const VLMATH_UINT128* b);
void vlmath_negate_uint128(VLMATH_UINT128* dst, const VLMATH_UINT128* a);
int vlmath_compare_uint128(const VLMATH_UINT128* a, const VLMATH_UINT128* b);
void vlmath_mul_uint64(VLMATH_UINT128* dst, const uint64_t* a, const uint64_t* b);
void vlmath_mul_uint128(VLMATH_UINT256* dst, const VLMATH_UINT128* a, const VLMATH_UINT128* b);
void vlmath_add_uint256(VLMATH_UINT256* dst, const VLMATH_UINT256* a, const VLMATH_UINT256* b);
void vlmath_negate_uint256(VLMATH_UINT256* dst, const VLMATH_UINT256* a);
// Logical shifts by any n; 128 or more gives 0.
void vlmath_shiftRight_uint128(VLMATH_UINT128* v, unsigned n);
void vlmath_shiftLeft_uint128(VLMATH_UINT128* v, unsigned n);

int vlmath_min(int a, int b);
int vlmath_max(int a, int b);
float vlmath_minf(float a, float b);
float vlmath_maxf(float a, float b);
double vlmath_mind(double a, double b);
double vlmath_maxd(double a, double b);
int vlmath_abs(int a);
int vlmath_signum(int a);
// Eight Newton steps from y = x: exact to double precision only up to about
// 100 (10000 gives about 101.2). Callers depend on these exact values.
double vlmath_sqrt(double x);
unsigned vlmath_roundToPow2(unsigned n);
unsigned vlmath_integerLog2(unsigned n);
double vlmath_log2(double x);
int vlmath_pow(int a, int n);
double vlmath_degree2rad(double degrees);
double vlmath_rad2degree(double radians);
double vlmath_fitAngleInto2rad(double x);
double vlmath_fitAngleIntoPlusMinusPiRad(double x);
double vlmath_rampup(double angle);
double vlmath_rampdown(double angle);
double vlmath_square(double angle);
double vlmath_triangle(double angle);
// {0, 0} for x <= 0 (and NaN); factors of 2^32 and above are clamped to the largest 32.32 value.
void vlmath_double2FixedPointU32U32(VLMATH_U32U32* dst, double x);
int vlmath_distributeValue2(uint32_t value, uint32_t lower, uint32_t upper, uint32_t* first,
                            uint32_t* second);
// Nearest fraction with numerator and denominator below limit; 1 for negative x, else 0.
int vlmath_rationalApproximation(double x, int limit, int* numerator, int* denominator);
uint64_t vlmath_gcd(uint64_t a, uint64_t b);
float vlmath_fastSin(float x);
float vlmath_fastSin2(float x);
float vlmath_fastSin3(float x);
float vlmath_fastSin4(float x);
// Angle code: a full turn is 0x8000 (bit 14 negates, bit 13 mirrors the quarter).
int16_t vlmath_sin_lookup(uint16_t code);
int16_t vlmath_cos_lookup(uint16_t code);
void vlmath_testSin(void);
