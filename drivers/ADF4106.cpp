/*
 * Drives a dual-modulus PLL from images of its R, N and function latches held in the record. Each
 * write sends one latch in plain transfer mode with no I/O update, and a failed send is only
 * printed. The divider is split as N = B·P + A, with A and B in the N latch and the prescaler code
 * in bits 22-23 of the function latch. Every divider setter ends in writeNRF, which sends the N
 * latch, R latch and function latch in that order. ADF4106_calcValues picks the prescaler from the
 * stored frequencies and searches for R, A and B.
 */
#include "drivers/ADF4106.h"

#include <cstdio>

#include "drivers/adf_pll.h"
#include "drivers/chipdriver.h"
#include "foundation/vlmath.h"

namespace {
// Field masks: B is 13 bits at bit 8 and A is 6 bits at bit 2 of the N latch.
constexpr uint32_t kBMax = 0x1FFF;
constexpr uint32_t kAMax = 0x3F;
// Highest RF input per prescaler modulus P that is accepted when the prescaler is picked.
constexpr uint64_t kRfPerPrescalerMax = 324999999;

// Fills the images and stored values only; nothing is sent.
void setDefaults(ADF4106* rec, uint32_t func) {
  rec->nLatch = 0x000401;
  rec->A = 0;
  rec->B = 4;
  rec->R = 1;
  rec->prescaler = 8;
  rec->fRef = vlfreq{1000000000, 0};
  rec->fRf = vlfreq{1000000000, 0};
  rec->funcLatch = func;
  rec->rLatch = 0x000004;
}

void send(ADF4106* rec, uint32_t latch, const char* text) {
  if (adfPllSendLatch(rec->address, CHIP_MODE_PLAIN, latch) != CHIP_OK) ADF4106_printErrMsg(rec, text);
}

void writeNRF(ADF4106* rec) {
  ADF4106_writeNCounter(rec);
  ADF4106_writeRCounter(rec);
  ADF4106_writeFuncLatch(rec);
}

void setFuncBit(ADF4106* rec, uint32_t bit, bool on) {
  rec->funcLatch = chipWithBit(rec->funcLatch, bit, on);
  ADF4106_writeFuncLatch(rec);
}

// Copies the stored R, A, B and prescaler code into the latch images without sending. N itself has
// no field.
void updateLatches(ADF4106* rec) {
  rec->rLatch = chipWithField(rec->rLatch, ADFPLL_R_SHIFT, ADFPLL_R_MAX, rec->R);
  rec->nLatch = chipWithField(rec->nLatch, 2, kAMax, rec->A);
  rec->nLatch = chipWithField(rec->nLatch, 8, kBMax, rec->B);
  rec->funcLatch = chipWithField(rec->funcLatch, 22, 3, rec->prescaler);
}
}  // namespace

void ADF4106_init(ADF4106* rec, uint32_t address, uint32_t board) {
  rec->address = address;
  rec->board = board;
  setDefaults(rec, 0x1F8006);
  ADF4106_writeFuncLatch(rec);
  ADF4106_writeRCounter(rec);
  ADF4106_writeNCounter(rec);
  rec->funcLatch &= ~ADFPLL_RESET_BIT;
  ADF4106_writeFuncLatch(rec);
}

void ADF4106_setDefaultValues(ADF4106* rec) { setDefaults(rec, 0x1F8002); }

void ADF4106_writeFuncLatch(ADF4106* rec) { send(rec, rec->funcLatch, "writing FUNCTION latch failed for"); }
void ADF4106_writeRCounter(ADF4106* rec) { send(rec, rec->rLatch, "writing R counter failed for"); }
void ADF4106_writeNCounter(ADF4106* rec) { send(rec, rec->nLatch, "writing N counter failed for"); }

void ADF4106_setRDivider(ADF4106* rec, uint32_t R) {
  rec->R = R & ADFPLL_R_MAX;
  rec->rLatch = chipWithField(rec->rLatch, ADFPLL_R_SHIFT, ADFPLL_R_MAX, rec->R);
  writeNRF(rec);
}

// P of 16, 32 or 64 selects codes 1 to 3; any other value, including 8, gives code 0. A and B are
// masked, not checked.
void ADF4106_setNDivider(ADF4106* rec, uint32_t A, uint32_t B, uint32_t P) {
  uint32_t code = 0;
  if (P == 16) code = 1;
  else if (P == 32) code = 2;
  else if (P == 64) code = 3;
  rec->A = A & kAMax;
  rec->B = B & kBMax;
  rec->prescaler = code;
  rec->nLatch = chipWithField(rec->nLatch, 2, kAMax, rec->A);
  rec->nLatch = chipWithField(rec->nLatch, 8, kBMax, rec->B);
  rec->funcLatch = chipWithField(rec->funcLatch, 22, 3, code);
  writeNRF(rec);
}

// Always uses the 64/65 prescaler (code 3), with B = N / 64 and A = N mod 64. Example: N = 1000
// gives B = 15, A = 40. Above 0x7FFFF, B is held at 8191 and A capped at 63, so the stored N
// becomes 524287.
void ADF4106_setManualRNConfig(ADF4106* rec, uint32_t R, uint32_t N) {
  uint32_t B = N > 0x7FFFF ? kBMax : N >> 6;
  uint32_t A = N - 64 * B;
  if (A > 63) A = 63;
  rec->R = R & ADFPLL_R_MAX;
  rec->A = A;
  rec->B = B;
  rec->N = 64 * B + A;
  rec->prescaler = 3;
  updateLatches(rec);
  writeNRF(rec);
}

// The latches are written even when the calculation fails, and they then carry the previous R, A,
// B and prescaler.
int ADF4106_setPLLRf(ADF4106* rec, vlfreq f) {
  rec->fRf = f;
  int rc = ADF4106_calcValues(rec);
  writeNRF(rec);
  return rc;
}

int ADF4106_setPLLRef(ADF4106* rec, vlfreq f) {
  rec->fRef = f;
  int rc = ADF4106_calcValues(rec);
  writeNRF(rec);
  return rc;
}

int ADF4106_calcValues(ADF4106* rec) {
  int rc = CHIP_ERR_STATE;
  if (rec->fRf.whole > 0 && rec->fRef.whole > 0) {
    const uint64_t fRf = static_cast<uint64_t>(rec->fRf.whole);
    const uint64_t fRef = static_cast<uint64_t>(rec->fRef.whole);
    uint32_t code = 3;
    // Picks the smallest P = 8·2^c for which f_rf/P is within the limit, or code 3 (P = 64) if
    // none is. Example: 3 GHz fails with P = 8 (375 MHz) and passes with P = 16, giving code 1.
    for (uint32_t c = 0; c < 4; ++c) {
      if (fRf / (8u << c) <= kRfPerPrescalerMax) {
        code = c;
        break;
      }
    }
    const unsigned shift = 3 + code;
    const uint64_t P = uint64_t{1} << shift;
    // The lcm's quotients without the product; N doubles with R, so it is
    // kept wide.
    const uint64_t g = vlmath_gcd(fRf, fRef);
    uint64_t R = fRef / g;
    unsigned __int128 N = fRf / g;
    // R and N are doubled together, keeping their ratio, until A and B fit. An accepted R is never
    // above 16382.
    while (R <= 16382) {
      const uint64_t A = static_cast<uint64_t>(N & (P - 1));
      const unsigned __int128 B = N >> shift;
      // A is N mod P and B is N / P. Example: f_ref 10 MHz, f_rf 1 GHz and P = 8 give R = 1 and N
      // = 100, so A = 4 and B = 12. All of these are in range, so R = 1 is taken.
      if (A <= 62 && B > 3 && B <= 8190 && B >= A) {
        rec->R = static_cast<uint32_t>(R);
        rec->A = static_cast<uint32_t>(A);
        rec->B = static_cast<uint32_t>(B);
        rec->N = static_cast<uint32_t>(N);
        rec->prescaler = code;
        rc = 0;
        break;
      }
      R *= 2;
      N *= 2;
    }
  }
  updateLatches(rec);
  return rc;
}

void ADF4106_powerUp(ADF4106* rec) { setFuncBit(rec, ADFPLL_POWER_DOWN_BIT, false); }
void ADF4106_powerDown(ADF4106* rec) { setFuncBit(rec, ADFPLL_POWER_DOWN_BIT, true); }

void ADF4106_setMUX(ADF4106* rec, uint32_t selection) {
  rec->funcLatch = chipWithField(rec->funcLatch, ADFPLL_MUX_SHIFT, 7, selection);
  ADF4106_writeFuncLatch(rec);
}

void ADF4106_setCPPolarity(ADF4106* rec, int flag) { setFuncBit(rec, ADFPLL_POLARITY_BIT, flag != 0); }
void ADF4106_setCpPinThreeState(ADF4106* rec) { setFuncBit(rec, ADFPLL_THREE_STATE_BIT, true); }
void ADF4106_setCpPinOutput(ADF4106* rec) { setFuncBit(rec, ADFPLL_THREE_STATE_BIT, false); }

// P shows the stored prescaler code, not the modulus.
void ADF4106_printInfo(ADF4106* rec) {
  chipPrintInfoHead("ADF4106", rec, rec->address, rec->board);
  printf("\tf_ref = %llu\n", static_cast<unsigned long long>(rec->fRef.whole));
  printf("\tf_rf = %llu\n", static_cast<unsigned long long>(rec->fRf.whole));
  printf("\tR = %u\tA = %u\tB = %u\tP = %u\t(N=BP+A)\n", rec->R, rec->A, rec->B, rec->prescaler);
  adfPllPrintLatches(rec->rLatch, rec->nLatch, rec->funcLatch);
  chipPrintInfoEnd();
}

void ADF4106_printErrMsg(ADF4106* rec, const char* text) {
  chipPrintErr("ADF4106", rec, text, rec->address, rec->board);
}
