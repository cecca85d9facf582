// DDS / NCO frequency tuning word: f_out = f_in x word / 2^N.
//
// The word is the top N bits of a fast normalised trial division of f_out by
// f_in (64-bit operands, two or three passes, no 128-bit division, no floating
// point), truncated. It is NOT floor(f_out / f_in x 2^N): for some ratios the
// division ends one or a few units short of the exact quotient (f_in / 8 gives
// 2^(N-3) - 1) and for others it settles on the rounded-up quotient (one above
// the floor). The words on the wire depend on that, bit for bit.
#pragma once

#include <cstdint>

#include "foundation/vltypes.h"

struct FTW {
  uint32_t width;  // N: 24, 32 or 48 in this system
  vlfreq in;       // f_in, the DDS clock
  vlfreq out;      // f_out, the wanted output
  uint64_t ftw;    // the last computed word; only its low N bits count
};

// Stores N, zeroes both frequencies, computes the word (0).
void FTW_init(FTW* rec, uint32_t width);
// Store frequencies and compute the word.
void FTW_setIn(FTW* rec, vlfreq in);
void FTW_setOut(FTW* rec, vlfreq out);
void FTW_set(FTW* rec, vlfreq in, vlfreq out);
// Store one frequency without computing.
void FTW_presetIn(FTW* rec, vlfreq in);
void FTW_presetOut(FTW* rec, vlfreq out);
void FTW_getIn(vlfreq* dst, const FTW* rec);
void FTW_getOut(vlfreq* dst, const FTW* rec);

// Computes the word from the stored frequencies and stores it.
void FTW_calcFtwFast(FTW* rec);
void FTW_calcFTW(FTW* rec);
void FTW_calcPreset(FTW* rec);

// Nearest multiple of 2^n, ties down. n = 0 (and n >= 64) leaves the word.
void FTW_round(uint64_t* word, unsigned n);
// Nearest value whose low n bits equal pattern, ties up (mod 2^64).
// n >= 64 leaves the word.
void FTW_roundToPattern(uint64_t* word, unsigned n, uint64_t pattern);

// dst = f x word / 2^48, each of the four 16-bit terms truncated (width unused).
void FTW_calcRealFout(const FTW* rec, const vlfreq* f, vlfreq* dst);
// dst = f x 2^N / word, truncated (N <= 63). A word of 0 gives 0 Hz.
void FTW_calcRealFin(const FTW* rec, const vlfreq* f, vlfreq* dst);
// dst = (f x 2^32, lowest 32 fraction bits dropped) x factor / 2^shift,
// rounded on the highest bit shifted out; low 64 bits. A negative shift
// shifts left.
void FTW_calcFtwLut(vlfreq f, uint64_t factor, uint64_t* dst, int16_t shift);
uint64_t FTW_calcFtwLut_highres(uint64_t value);

// "value: " and the 64 bits, bit 63 first, then a newline (standard output).
void printBinary64(uint64_t value);
// "freq: ", the 64 bits of whole, a blank, the 64 bits of frac, a newline.
void printBinary(vlfreq f);
// Upper 64 bits of the 128-bit product.
uint64_t mulQuotientDivisor(uint64_t a, uint64_t b);
