// Hot paths of the frequency and binary128 arithmetic beside the compiler's
// own 128-bit types.
#include <benchmark/benchmark.h>

#include "foundation/vlmath_long_double.h"
#include "foundation/vltypes.h"

namespace {

// Multiplies a vlfreq by a 32-bit factor. DoNotOptimize on the address of v makes the compiler
// treat v as possibly changed on each pass, so the call cannot be hoisted out of the loop.
void BM_vlfreqMultiplyByInt32(benchmark::State& state) {
  vlfreq v = {1234567891, 0x123456789ABCDEFull}, r;
  uint32_t m = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&v);
    vlfreqMultiplyByInt32(&r, &v, m);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_vlfreqMultiplyByInt32);

// Uses the same operand as the multiply, so the two costs compare directly. The divisor also
// passes through DoNotOptimize, so it cannot be folded into a constant.
void BM_vlfreqDivideByInt32(benchmark::State& state) {
  vlfreq v = {1234567891, 0x123456789ABCDEFull}, r;
  uint32_t d = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&v);
    benchmark::DoNotOptimize(d);
    vlfreqDivideByInt32(&r, &v, d);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_vlfreqDivideByInt32);

// Compiler baseline for the vlfreq multiply: the same two halves packed into one unsigned 128-bit
// integer, with 1234567891 shifted into the high 64 bits.
void BM_int128Multiply(benchmark::State& state) {
  unsigned __int128 v = (unsigned __int128)1234567891 << 64 | 0x123456789ABCDEFull;
  uint32_t m = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(m);
    unsigned __int128 r = v * m;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_int128Multiply);

void BM_int128Divide(benchmark::State& state) {
  __int128 v = (__int128)1234567891 << 64 | 0x123456789ABCDEFull;
  __int128 d = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(d);
    __int128 r = v / d;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_int128Divide);

// Multiply in the library's long double type, built from the same double operands that
// BM_float128Multiply uses.
void BM_ld_multiply(benchmark::State& state) {
  VLMATH_LONG_DOUBLE x, y, r;
  ld_fromDouble(&x, 1234.5678);
  ld_fromDouble(&y, 0.000321);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&x);
    ld_multiply(&r, &x, &y);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ld_multiply);

// ld_divide on values built from two vlfreq. The divisor's whole part, 5000000000, matches the 5e9
// divisor of BM_float128Divide.
void BM_ld_divide(benchmark::State& state) {
  const vlfreq out = {1234567891, 0x8000000000000000ull}, clk = {5000000000, 0};
  VLMATH_LONG_DOUBLE x, y, r;
  ld_fromVlfreq(&x, &out);
  ld_fromVlfreq(&y, &clk);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&x);
    ld_divide(&r, &x, &y);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ld_divide);

void BM_float128Multiply(benchmark::State& state) {
  __float128 x = 1234.5678, y = 0.000321;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    __float128 r = x * y;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_float128Multiply);

void BM_float128Divide(benchmark::State& state) {
  __float128 x = 1234567891.5, y = 5e9;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    __float128 r = x / y;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_float128Divide);

}  // namespace
