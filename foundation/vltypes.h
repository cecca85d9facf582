// Frequency and power value types of the whole firmware.
//
// A vlfreq read as one 128-bit two's-complement number (whole as the upper
// 64 bits, frac as the lower 64 bits) is the frequency times 2^64: range
// -2^63 Hz to 2^63 - 2^-64 Hz on a 2^-64 Hz grid. Arithmetic wraps modulo
// 2^128 and reports nothing. Destinations may alias operands.
#pragma once
#include <cstddef>
#include <cstdint>

struct vlfreq {
  int64_t whole;  // floor of the value in Hz
  uint64_t frac;  // (value - floor) x 2^64
};

// Power level in dBm (or a relative level in dB).
typedef float vlpow;

// 32.32 unsigned fixed-point factor.
struct VLMATH_U32U32 {
  uint32_t integer;
  uint32_t fraction;  // units of 2^-32
};

int vlfreqNegative(const vlfreq* v);
void vlfreqInvert(vlfreq* dst, const vlfreq* v);
void vlfreqAdd(vlfreq* dst, const vlfreq* a, const vlfreq* b);
void vlfreqSubtract(vlfreq* dst, const vlfreq* a, const vlfreq* b);
void vlfreqMultiplyByInt32(vlfreq* dst, const vlfreq* v, uint32_t factor);
// Unsigned 128 x 32 -> 160 bits: low 128 bits to dst, bits 128..159 to *overflow (optional).
void vlfreqMultiplyByUint32_ov(vlfreq* dst, const vlfreq* v, uint32_t factor, uint32_t* overflow);
// v x integer + (v >> 32, arithmetic) x fraction, truncated.
void vlfreqMultiplyByFixedPointU32U32(vlfreq* dst, const vlfreq* v, const VLMATH_U32U32* factor);
// Factor <= 0 gives 0; meaningful below 2^32 (larger factors are clamped).
void vlfreqMultiplyByDouble(vlfreq* dst, const vlfreq* v, const double* factor);
// Truncates toward zero. divisor must be at least 1.
void vlfreqDivideByInt32(vlfreq* dst, const vlfreq* v, uint32_t divisor);
void vlfreqShiftRight(vlfreq* v, int n);  // arithmetic, n 0..63
void vlfreqShiftLeft(vlfreq* v, int n);   // n 0..63
int vlfreqCompare(const vlfreq* a, const vlfreq* b);
vlfreq* vlfreqLimitInt(vlfreq* v, int64_t minimum, int64_t maximum);

double vlfreq2double(const vlfreq* v, double* out);
void double2vlfreq(const double* d, vlfreq* dst);
float vlfreq2float(const vlfreq* v, float* out);
void float2vlfreq(float f, vlfreq* dst);
// The value as a double, for arithmetic that needs no 128-bit precision.
inline double vlfreqToDouble(const vlfreq& v) {
  double d = 0.0;
  vlfreq2double(&v, &d);
  return d;
}

// Exact decimal text: "-" for a negative value, the whole hertz of the
// magnitude, ".", then exactly 20 fraction digits (truncated). Returns the
// length, or -1 (buffer left empty when size > 0) when the text does not fit
// (length >= size) or a pointer is null. 43 bytes always suffice.
int vlfreqToDecimal(const vlfreq* v, char* buffer, size_t size);
void vlfreqPrint(const vlfreq* v);

// Frequency arrays; count is in and out. -321 when full.
int vlfreqAppend(vlfreq* array, int capacity, int* count, vlfreq value);
int vlfreqArrayAppend(vlfreq* array, int capacity, int* count, vlfreq value);
void vlfreqSortArrayAscending(vlfreq* array, int count);
void vlfreqSkipArrayMultiples(vlfreq* array, int count, int* newCount);

vlpow vlpowAdd(vlpow* dst, const vlpow* a, const vlpow* b);
vlpow vlpowSubtract(vlpow* dst, const vlpow* a, const vlpow* b);
vlpow vlpowMultiplyByInt32(vlpow* dst, const vlpow* a, int32_t factor);
vlpow vlpowMultiplyByUint32(vlpow* dst, const vlpow* a, uint32_t factor);
vlpow vlpowDivideByInt32(vlpow* dst, const vlpow* a, int32_t divisor);
int vlpowCompare(const vlpow* a, const vlpow* b);  // 0 when either is NaN

// IPv4 addresses, first dotted field in the most significant byte.
int ipv4ToString(char* buffer, uint32_t address);  // buffer of at least 16 bytes
int stringToIpv4(uint32_t* address, const char* text);  // 0, or -224 (output unchanged)
