/*
 * Implements the vlfreq and vlpow operations declared in the header, plus IPv4 text conversion.
 * Every vlfreq arithmetic routine packs whole and frac into one unsigned 128-bit integer with toU,
 * works there, and unpacks with fromU, so sign and wraparound follow two's-complement 128-bit
 * rules. The conversions to and from double, float and decimal text, and the array helpers for
 * appending, sorting and removing repeats, are built on those routines. vlpow is a float, so its
 * routines are plain float arithmetic that also store the result into dst.
 */
#include "foundation/vltypes.h"
#include "foundation/scpi_errors.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/printd.h"
#include "foundation/vlmath.h"

namespace {

typedef unsigned __int128 u128;
typedef __int128 s128;

inline u128 toU(const vlfreq* v) { return (u128(uint64_t(v->whole)) << 64) | v->frac; }

inline void fromU(vlfreq* dst, u128 x) {
  dst->whole = int64_t(uint64_t(x >> 64));
  dst->frac = uint64_t(x);
}

// 2^63 as a double, the first value past the whole range, used as the clamp bound in both
// conversions from floating point.
constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

int vlfreqNegative(const vlfreq* v) { return v->whole < 0 ? 1 : 0; }

// The negation is done in 128 bits, so -2^63 Hz maps to itself because it has no positive
// counterpart.
void vlfreqInvert(vlfreq* dst, const vlfreq* v) { fromU(dst, -toU(v)); }

void vlfreqAdd(vlfreq* dst, const vlfreq* a, const vlfreq* b) { fromU(dst, toU(a) + toU(b)); }

void vlfreqSubtract(vlfreq* dst, const vlfreq* a, const vlfreq* b) { fromU(dst, toU(a) - toU(b)); }

void vlfreqMultiplyByInt32(vlfreq* dst, const vlfreq* v, uint32_t factor) {
  fromU(dst, toU(v) * factor);
}

void vlfreqMultiplyByUint32_ov(vlfreq* dst, const vlfreq* v, uint32_t factor, uint32_t* overflow) {
  // lo is frac x factor (at most 96 bits), and its bits above 64 carry into hi, which then holds
  // bits 64..159 of the product. Example: a whole of 2^63, read as unsigned, times 2 gives hi =
  // 2^64, so dst becomes 0 and *overflow becomes 1.
  const u128 lo = u128(v->frac) * factor;
  const u128 hi = u128(uint64_t(v->whole)) * factor + (lo >> 64);
  fromU(dst, (hi << 64) | uint64_t(lo));
  if (overflow) *overflow = uint32_t(hi >> 64);
}

void vlfreqMultiplyByFixedPointU32U32(vlfreq* dst, const vlfreq* v, const VLMATH_U32U32* factor) {
  vlfreq whole, part, shifted = *v;
  const uint32_t integer = factor->integer, fraction = factor->fraction;
  vlfreqMultiplyByUint32_ov(&whole, v, integer, nullptr);
  // Shifting by 32 first keeps the product inside 128 bits and makes fraction count in units of
  // 2^-32, but the low 32 bits of v are dropped. Example: 10 Hz with factor {1, 2^31} (1.5) gives
  // 10 Hz + 5 Hz = 15 Hz.
  vlfreqShiftRight(&shifted, 32);
  vlfreqMultiplyByUint32_ov(&part, &shifted, fraction, nullptr);
  vlfreqAdd(dst, &whole, &part);
}

void vlfreqMultiplyByDouble(vlfreq* dst, const vlfreq* v, const double* factor) {
  VLMATH_U32U32 f;
  vlmath_double2FixedPointU32U32(&f, *factor);
  vlfreqMultiplyByFixedPointU32U32(dst, v, &f);
}

void vlfreqDivideByInt32(vlfreq* dst, const vlfreq* v, uint32_t divisor) {
  // The magnitude is taken unsigned, so -2^63 Hz keeps its whole part.
  const bool negative = vlfreqNegative(v);
  u128 magnitude = toU(v);
  if (negative) magnitude = -magnitude;
  // Unsigned division truncates the magnitude, and negating afterwards makes the result truncate
  // toward zero: -2^-64 Hz divided by 2 gives 0.
  u128 q = magnitude / divisor;
  fromU(dst, negative ? -q : q);
}

void vlfreqShiftRight(vlfreq* v, int n) {
  if (n <= 0) return;
  const s128 x = s128(toU(v));
  // A shift of 128 or more would be undefined, so it becomes a shift of 127. That leaves only sign
  // bits: 0 for a non-negative value and -2^-64 Hz for a negative one.
  fromU(v, u128(n >= 128 ? (x >> 127) : (x >> n)));
}

void vlfreqShiftLeft(vlfreq* v, int n) {
  if (n <= 0) return;
  // A left shift of 128 or more gives 0, for the same reason.
  fromU(v, n >= 128 ? 0 : toU(v) << n);
}

int vlfreqCompare(const vlfreq* a, const vlfreq* b) {
  // Whole is compared as signed and frac as unsigned, which orders values the same way as the
  // packed signed 128-bit number.
  if (a->whole != b->whole) return a->whole > b->whole ? 1 : -1;
  if (a->frac != b->frac) return a->frac > b->frac ? 1 : -1;
  return 0;
}

vlfreq* vlfreqLimitInt(vlfreq* v, int64_t minimum, int64_t maximum) {
  // A value whose whole equals maximum but has a fraction lies above maximum and is clamped. With
  // limits 0..10, 10.5 Hz becomes 10 Hz, -0.25 Hz (whole -1) becomes 0 Hz, and 0.25 Hz stays.
  if (v->whole < minimum) {
    *v = {minimum, 0};
  } else if (v->whole > maximum || (v->whole == maximum && v->frac != 0)) {
    *v = {maximum, 0};
  }
  return v;
}

double vlfreq2double(const vlfreq* v, double* out) {
  // frac x 2^-64 lies in [0, 1). Adding it to whole rounds to the 53 bits of a double, so large
  // values lose their fraction.
  const double d = double(v->whole) + double(v->frac) * 0x1p-64;
  if (out) *out = d;
  return d;
}

void double2vlfreq(const double* d, vlfreq* dst) {
  const double x = *d;
  // Out-of-range conversions are clamped to the ends of the type; NaN gives 0.
  if (!(x == x)) {
    *dst = {0, 0};
  } else if (x >= kTwo63) {
    *dst = {INT64_MAX, UINT64_MAX};
  } else if (x <= -kTwo63) {
    *dst = {INT64_MIN, 0};
  } else if (x < 0) {
    // Converted as magnitude and negated: the result is the value rounded
    // toward zero on the 2^-64 grid, like the positive range.
    const double m = -x;
    double2vlfreq(&m, dst);
    vlfreqInvert(dst, dst);
  } else {
    // x is below 2^63 here, so the cast truncates within range. For example, 2.75 gives whole 2
    // and frac 0.75 x 2^64 = 0xC000000000000000.
    const int64_t whole = int64_t(x);
    dst->whole = whole;
    dst->frac = uint64_t((x - double(whole)) * 0x1p64);
  }
}

float vlfreq2float(const vlfreq* v, float* out) {
  const float f = float(double(float(v->whole)) + double(v->frac) * 0x1p-64);
  if (out) *out = f;
  return f;
}

void float2vlfreq(float f, vlfreq* dst) {
  if (!(f == f)) {
    *dst = {0, 0};
  } else if (f >= float(kTwo63)) {
    *dst = {INT64_MAX, UINT64_MAX};
  } else if (f <= -float(kTwo63)) {
    *dst = {INT64_MIN, 0};
  } else if (f < 0) {
    // Negating a finite float is exact, so the positive branch does the conversion.
    float2vlfreq(-f, dst);
    vlfreqInvert(dst, dst);
  } else {
    const int64_t whole = int64_t(f);
    const float rest = f - float(whole);
    dst->whole = whole;
    dst->frac = uint64_t(double(rest) * 0x1p64);
  }
}

int vlfreqToDecimal(const vlfreq* v, char* buffer, size_t size) {
  if (!v || !buffer) return -1;
  const bool negative = vlfreqNegative(v);
  u128 magnitude = toU(v);
  if (negative) magnitude = -magnitude;
  // 48 bytes hold the longest text, which needs 43 bytes with its terminator: a sign, 19 digits
  // for 2^63, the point and 20 fraction digits.
  char text[48];
  int n = std::snprintf(text, sizeof text, "%s%llu.", negative ? "-" : "",
                        (unsigned long long)(uint64_t(magnitude >> 64)));
  uint64_t frac = uint64_t(magnitude);
  // Each step multiplies the fraction by 10 and takes the carry out of the low 64 bits as the next
  // digit. A fraction of 0.5 (frac 2^63) gives 5 followed by zeros.
  for (int i = 0; i < 20; ++i) {
    const u128 t = u128(frac) * 10u;
    text[n++] = char('0' + int(t >> 64));
    frac = uint64_t(t);
  }
  text[n] = '\0';
  // The whole text is built before the size check, so a buffer that is too short is left empty
  // rather than holding a cut number.
  if (size_t(n) >= size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  for (int i = 0; i <= n; ++i) buffer[i] = text[i];
  return n;
}

void vlfreqPrint(const vlfreq* v) {
  char text[100];
  if (vlfreqToDecimal(v, text, sizeof text) < 0) return;
  printd("%s\n", text);
}

int vlfreqAppend(vlfreq* array, int capacity, int* count, vlfreq value) {
  // The full check comes before the zero test, so at most capacity - 1 values are stored. Zero
  // values are dropped and still return 0.
  if (*count + 1 >= capacity) return kScpiOutOfMemory;
  if (value.whole == 0 && value.frac == 0) return 0;
  array[(*count)++] = value;
  return 0;
}

int vlfreqArrayAppend(vlfreq* array, int capacity, int* count, vlfreq value) {
  // Values below 1 Hz (a whole of 0 or less) are not stored. They return 0 only while there is
  // room.
  if (value.whole <= 0) return *count < capacity ? 0 : kScpiOutOfMemory;
  if (*count >= capacity) return kScpiOutOfMemory;
  array[(*count)++] = value;
  return 0;
}

void vlfreqSortArrayAscending(vlfreq* array, int count) {
  if (count < 2) return;
  bool exchanged;
  // Full passes of adjacent swaps repeat until a pass makes none. Equal values keep their order.
  do {
    exchanged = false;
    for (int i = 0; i + 1 < count; ++i) {
      if (vlfreqCompare(&array[i], &array[i + 1]) > 0) {
        const vlfreq t = array[i];
        array[i] = array[i + 1];
        array[i + 1] = t;
        exchanged = true;
      }
    }
  } while (exchanged);
}

void vlfreqSkipArrayMultiples(vlfreq* array, int count, int* newCount) {
  // Keeps the first of every run of equal values, in order; each value is
  // compared against all values kept before it.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    bool repeat = false;
    for (int k = 0; k < kept && !repeat; ++k) repeat = vlfreqCompare(&array[k], &array[i]) == 0;
    if (!repeat) array[kept++] = array[i];
  }
  // A negative count reports 0 values kept.
  if (newCount) *newCount = count < 0 ? 0 : kept;
}

// Each vlpow routine stores the float result in dst and also returns it.
vlpow vlpowAdd(vlpow* dst, const vlpow* a, const vlpow* b) { return *dst = *a + *b; }
vlpow vlpowSubtract(vlpow* dst, const vlpow* a, const vlpow* b) { return *dst = *a - *b; }
vlpow vlpowMultiplyByInt32(vlpow* dst, const vlpow* a, int32_t factor) {
  return *dst = *a * float(factor);
}
vlpow vlpowMultiplyByUint32(vlpow* dst, const vlpow* a, uint32_t factor) {
  return *dst = *a * float(factor);
}
vlpow vlpowDivideByInt32(vlpow* dst, const vlpow* a, int32_t divisor) {
  return *dst = *a / float(divisor);
}

int vlpowCompare(const vlpow* a, const vlpow* b) {
  if (*a > *b) return 1;
  if (*a < *b) return -1;
  return 0;
}

int ipv4ToString(char* buffer, uint32_t address) {
  std::snprintf(buffer, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return 0;
}

int stringToIpv4(uint32_t* address, const char* text) {
  if (!address || !text) return kScpiIllegalParameterValue;
  uint32_t result = 0;
  const char* p = text;
  for (int field = 0; field < 4; ++field) {
    char* end = nullptr;
    // errno is cleared before each field so that ERANGE refers to this field only.
    errno = 0;
    const unsigned long value = std::strtoul(p, &end, 10);
    if (end == p || errno == ERANGE || value > 255) return kScpiIllegalParameterValue;
    result = (result << 8) | uint32_t(value);
    if (field < 3) {
      if (*end != '.') return kScpiIllegalParameterValue;
      p = end + 1;
    } else if (*end != '\0') {
      return kScpiIllegalParameterValue;
    }
  }
  *address = result;
  return 0;
}
