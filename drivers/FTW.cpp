#include "drivers/FTW.h"

#include <cstdio>
#include <initializer_list>

#include "foundation/vlmath.h"

namespace {

using u128 = unsigned __int128;

// Trial division of D_out by D_in, both normalised so that the larger whole
// part fills the top bits. Each pass divides the remainder's leading 64 bits
// by the top 33 bits of the divisor (rounded up), which may undershoot; the
// next pass corrects it until Q x D_in matches or the position runs out.
uint64_t trialDivision(vlfreq in, vlfreq out, uint32_t width) {
  const uint64_t wholeIn = static_cast<uint64_t>(in.whole);
  const uint64_t wholeOut = static_cast<uint64_t>(out.whole);
  const uint64_t w = wholeIn | wholeOut;
  unsigned e = 0;
  for (unsigned step : {32u, 16u, 8u, 4u, 2u, 1u}) {
    const unsigned g = e + step;
    if ((w >> g) != 0) e = g;
  }
  const auto normalise = [e](uint64_t whole, uint64_t frac) {
    return static_cast<uint64_t>((((u128)whole << 64) | frac) >> (e + 1));
  };
  const uint64_t dIn = normalise(wholeIn, in.frac);
  const uint64_t dOut = normalise(wholeOut, out.frac);
  const uint64_t t = (dIn >> 32) + 1;
  const uint64_t half = dIn >> 1;

  uint64_t q = 0;
  unsigned s = 0;
  for (;;) {
    const uint64_t r = dOut - mulQuotientDivisor(q, dIn);
    if (r == 0) break;
    unsigned p = s;
    while (p <= 63 && (r << p) < half) ++p;
    if (p > 63) break;
    const uint64_t g = (r << p) / t;
    q += p <= 32 ? g << (32 - p) : g >> (p - 32);
    s = p + 31;
  }
  if (width == 0) return 0;
  if (width >= 64) return q;
  return q >> (64 - width);
}

}  // namespace

void FTW_init(FTW* rec, uint32_t width) {
  rec->width = width;
  rec->in = vlfreq{0, 0};
  rec->out = vlfreq{0, 0};
  FTW_calcFtwFast(rec);
}

void FTW_setIn(FTW* rec, vlfreq in) {
  rec->in = in;
  FTW_calcFtwFast(rec);
}

void FTW_setOut(FTW* rec, vlfreq out) {
  rec->out = out;
  FTW_calcFtwFast(rec);
}

void FTW_set(FTW* rec, vlfreq in, vlfreq out) {
  rec->in = in;
  rec->out = out;
  FTW_calcFtwFast(rec);
}

void FTW_presetIn(FTW* rec, vlfreq in) { rec->in = in; }
void FTW_presetOut(FTW* rec, vlfreq out) { rec->out = out; }
void FTW_getIn(vlfreq* dst, const FTW* rec) { *dst = rec->in; }
void FTW_getOut(vlfreq* dst, const FTW* rec) { *dst = rec->out; }

void FTW_calcFtwFast(FTW* rec) { rec->ftw = trialDivision(rec->in, rec->out, rec->width); }
void FTW_calcFTW(FTW* rec) { FTW_calcFtwFast(rec); }
void FTW_calcPreset(FTW* rec) { FTW_calcFtwFast(rec); }

void FTW_round(uint64_t* word, unsigned n) {
  // n = 0 has no half step; the word is already a multiple of 1.
  if (n == 0 || n >= 64) return;
  const uint64_t step = uint64_t{1} << n;
  const uint64_t down = *word & ~(step - 1);
  const uint64_t up = down + step;
  *word = (up - *word < (step >> 1)) ? up : down;
}

void FTW_roundToPattern(uint64_t* word, unsigned n, uint64_t pattern) {
  if (n >= 64) return;
  const uint64_t step = uint64_t{1} << n;
  const uint64_t mask = ~(step - 1);
  const uint64_t w = *word;
  const uint64_t c = (w & mask) | pattern;
  if (c > w) {
    const uint64_t l = ((w - step) & mask) | pattern;
    *word = (w - l >= c - w) ? c : l;
  } else {
    const uint64_t h = ((w + step) & mask) | pattern;
    *word = (w - c < h - w) ? c : h;
  }
}

void FTW_calcRealFout(const FTW* rec, const vlfreq* f, vlfreq* dst) {
  vlfreq sum{0, 0};
  for (int i = 0; i < 4; ++i) {
    const uint32_t part = static_cast<uint32_t>((rec->ftw >> (16 * i)) & 0xFFFF);
    vlfreq term;
    vlfreqMultiplyByInt32(&term, f, part);
    vlfreqShiftRight(&term, 48 - 16 * i);
    vlfreqAdd(&sum, &sum, &term);
  }
  *dst = sum;
}

void FTW_calcRealFin(const FTW* rec, const vlfreq* f, vlfreq* dst) {
  const uint64_t word = rec->ftw;
  if (word == 0) {
    *dst = vlfreq{0, 0};
    return;
  }
  // Long division of f x 2^127 (f read as 128 bits in units of 2^-64 Hz,
  // followed by 63 zero bits) by the word; the remainder stays below the word.
  const u128 num = ((u128) static_cast<uint64_t>(f->whole) << 64) | f->frac;
  u128 rem = 0, q = 0;
  for (int i = 191; i >= 0; --i) {
    const unsigned bit = (i >= 63 && i - 63 < 128) ? static_cast<unsigned>((num >> (i - 63)) & 1) : 0;
    rem = (rem << 1) | bit;
    q <<= 1;
    if (rem >= word) {
      rem -= word;
      q |= 1;
    }
  }
  const unsigned width = rec->width > 63 ? 63 : rec->width;
  q >>= 63 - width;
  dst->whole = static_cast<int64_t>(static_cast<uint64_t>(q >> 64));
  dst->frac = static_cast<uint64_t>(q);
}

void FTW_calcFtwLut(vlfreq f, uint64_t factor, uint64_t* dst, int16_t shift) {
  // f x 2^32 as 96 bits: the two whole-hertz words above the upper fraction word.
  const uint64_t xLow = (static_cast<uint64_t>(f.whole) << 32) | (f.frac >> 32);
  const uint64_t xHigh = static_cast<uint64_t>(f.whole) >> 32;
  // 160-bit product in three 64-bit limbs, least significant first.
  const u128 lo = (u128)xLow * factor;
  const u128 hi = (u128)xHigh * factor + (uint64_t)(lo >> 64);
  const uint64_t limb[3] = {static_cast<uint64_t>(lo), static_cast<uint64_t>(hi), static_cast<uint64_t>(hi >> 64)};
  const auto bitAt = [&limb](int k) -> unsigned {
    if (k < 0 || k >= 192) return 0;
    return static_cast<unsigned>((limb[k / 64] >> (k % 64)) & 1);
  };
  const auto wordAt = [&bitAt](int k) {  // the 64 bits from bit k upwards
    uint64_t v = 0;
    for (int b = 63; b >= 0; --b) v = (v << 1) | bitAt(k + b);
    return v;
  };
  uint64_t result = wordAt(shift);
  if (shift > 0 && bitAt(shift - 1)) ++result;
  *dst = result;
}

uint64_t FTW_calcFtwLut_highres(uint64_t value) { return value; }

void printBinary64(uint64_t value) {
  printf("value: ");
  for (int i = 63; i >= 0; --i) printf("%d", static_cast<int>((value >> i) & 1));
  printf("\n");
}

void printBinary(vlfreq f) {
  const uint64_t whole = static_cast<uint64_t>(f.whole);
  printf("freq: ");
  for (int i = 63; i >= 0; --i) printf("%d", static_cast<int>((whole >> i) & 1));
  printf(" ");
  for (int i = 63; i >= 0; --i) printf("%d", static_cast<int>((f.frac >> i) & 1));
  printf("\n");
}

uint64_t mulQuotientDivisor(uint64_t a, uint64_t b) {
  VLMATH_UINT128 p;
  vlmath_mul_uint64(&p, &a, &b);
  return (static_cast<uint64_t>(p.w[3]) << 32) | p.w[2];
}
