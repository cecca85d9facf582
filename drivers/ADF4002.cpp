/*
 * Keeps images of the chip's R, N, function and initialisation latches in the record, edits fields
 * in an image, then sends the whole latch through adfPllSendLatch in the record's transfer mode. A
 * failed send is only printed, so the setters return nothing. Each latch write is followed by
 * ADF4002_ioupdate, which calls Device_ioupdate only when ioupdate is 1; the ...Sync writes skip
 * that step. ADF4002_calcNR turns the stored reference and clock frequencies into R and N and
 * writes N before R.
 */
#include "drivers/ADF4002.h"

#include <cstdio>

#include "drivers/adf_pll.h"
#include "drivers/chipdriver.h"
#include "foundation/vlhooks.h"
#include "foundation/printd.h"
#include "foundation/vlmath.h"
#include "foundation/vlspi.h"

namespace {
// Mask of the N field. It also truncates manual N values and bounds N in ADF4002_calcNR.
constexpr uint32_t kNMax = 0x1FFF;  // bits 8-20
constexpr uint64_t kPfdMax = 5000000;

// Resets the latch images, sets both frequencies to 100 MHz and sets R = N = 1, without sending
// anything. Address, board, mode and ioupdate are left alone, and the caller picks the function
// latch default.
void setDefaults(ADF4002* rec, uint32_t func) {
  rec->rLatch = 0x000004;
  rec->initLatch = 0x000003;
  rec->fRef = vlfreq{100000000, 0};
  rec->fClk = vlfreq{100000000, 0};
  rec->funcLatch = func;
  rec->nLatch = 0x000101;
  rec->R = 1;
  rec->N = 1;
}

// A failure is printed, not returned, and the I/O update still follows when update is true.
void send(ADF4002* rec, uint32_t latch, const char* text, bool update) {
  if (adfPllSendLatch(rec->address, static_cast<uint32_t>(rec->mode), latch) != CHIP_OK)
    ADF4002_printErrMsg(rec, text);
  if (update) ADF4002_ioupdate(rec);
}

void setFuncBit(ADF4002* rec, uint32_t bit, bool on) {
  rec->funcLatch = chipWithBit(rec->funcLatch, bit, on);
  ADF4002_writeFuncLatch(rec);
}
}  // namespace

// The slave is registered before the first transfer. Function latch, R counter and N counter are
// then sent in that order, each followed by an I/O update when ioupdate is 1.
void ADF4002_initIoupdate(ADF4002* rec, uint32_t address, uint32_t board, int32_t mode, int32_t ioupdate) {
  vlspi_addSlave(address, "ADF4002");
  setDefaults(rec, 0x1F8006);
  rec->address = address;
  rec->board = board;
  rec->mode = mode;
  rec->ioupdate = ioupdate;
  ADF4002_writeFuncLatch(rec);
  ADF4002_writeRCounter(rec);
  ADF4002_writeNCounter(rec);
  // ADFPLL_RESET_BIT is then cleared and the function latch sent again, so this write follows both
  // counter writes.
  rec->funcLatch &= ~ADFPLL_RESET_BIT;
  ADF4002_writeFuncLatch(rec);
}

// ioupdate is 0 here, and ADF4002_init adds mode 0, so neither wrapper ever calls Device_ioupdate.
void ADF4002_initSpiConf(ADF4002* rec, uint32_t address, uint32_t board, int32_t mode) {
  ADF4002_initIoupdate(rec, address, board, mode, 0);
}

void ADF4002_init(ADF4002* rec, uint32_t address, uint32_t board) { ADF4002_initSpiConf(rec, address, board, 0); }

// Only the images and stored values change; nothing is sent until a write call.
void ADF4002_setDefaultValues(ADF4002* rec) { setDefaults(rec, 0x1F8002); }

void ADF4002_setSpiClock(ADF4002* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void ADF4002_writeFuncLatch(ADF4002* rec) { send(rec, rec->funcLatch, "writing FUNCTION latch failed for", true); }
void ADF4002_writeFuncLatchSync(ADF4002* rec) {
  send(rec, rec->funcLatch, "writing FUNCTION latch failed for", false);
}
void ADF4002_writeRCounter(ADF4002* rec) { send(rec, rec->rLatch, "writing R counter failed for", true); }
void ADF4002_writeNCounter(ADF4002* rec) { send(rec, rec->nLatch, "writing N counter failed for", true); }
void ADF4002_writeInitLatch(ADF4002* rec) { send(rec, rec->initLatch, "writing INIT latch failed for", true); }

// Always returns 0, whether or not an update was issued.
int ADF4002_ioupdate(ADF4002* rec) {
  if (rec->ioupdate == 1) Device_ioupdate();
  return 0;
}

void ADF4002_setCounterOperationReset(ADF4002* rec) { setFuncBit(rec, ADFPLL_RESET_BIT, true); }
void ADF4002_setCounterOperationNormal(ADF4002* rec) { setFuncBit(rec, ADFPLL_RESET_BIT, false); }
void ADF4002_powerDown(ADF4002* rec) { setFuncBit(rec, ADFPLL_POWER_DOWN_BIT, true); }
void ADF4002_powerUp(ADF4002* rec) { setFuncBit(rec, ADFPLL_POWER_DOWN_BIT, false); }

void ADF4002_setMUX(ADF4002* rec, uint32_t selection) {
  rec->funcLatch = chipWithField(rec->funcLatch, ADFPLL_MUX_SHIFT, 7, selection);
  ADF4002_writeFuncLatch(rec);
}

void ADF4002_setCPPolarity(ADF4002* rec, int flag) { setFuncBit(rec, ADFPLL_POLARITY_BIT, flag != 0); }
void ADF4002_enableCPThreeState(ADF4002* rec) { setFuncBit(rec, ADFPLL_THREE_STATE_BIT, true); }
void ADF4002_disableCPThreeState(ADF4002* rec) { setFuncBit(rec, ADFPLL_THREE_STATE_BIT, false); }

void ADF4002_disableCPThreeStateSync(ADF4002* rec) {
  rec->funcLatch &= ~ADFPLL_THREE_STATE_BIT;
  ADF4002_writeFuncLatchSync(rec);
}

// The same setting goes into both 3-bit fields, at bits 15 and 18.
void ADF4002_setCpCurrent(ADF4002* rec, uint32_t setting) {
  rec->funcLatch = chipWithField(rec->funcLatch, 15, 7, setting);
  rec->funcLatch = chipWithField(rec->funcLatch, 18, 7, setting);
  ADF4002_writeFuncLatch(rec);
}

// Out-of-range values are cut by masking rather than rejected, e.g. N = 0x2005 becomes 5. N is
// sent before R.
void ADF4002_setManualRNConfig(ADF4002* rec, uint32_t R, uint32_t N) {
  rec->R = R & ADFPLL_R_MAX;
  rec->N = N & kNMax;
  rec->rLatch = chipWithField(rec->rLatch, ADFPLL_R_SHIFT, ADFPLL_R_MAX, rec->R);
  rec->nLatch = chipWithField(rec->nLatch, 8, kNMax, rec->N);
  ADF4002_writeNCounter(rec);
  ADF4002_writeRCounter(rec);
}

int ADF4002_setPLLRef(ADF4002* rec, vlfreq f) {
  rec->fRef = f;
  return ADF4002_calcNR(rec);
}

int ADF4002_setPLLClk(ADF4002* rec, vlfreq f) {
  rec->fClk = f;
  return ADF4002_calcNR(rec);
}

int ADF4002_calcNR(ADF4002* rec) {
  if (rec->fRef.whole <= 0 || rec->fClk.whole <= 0) {
    printf("ADF4002_calcNR() warning: zero REF of VCO clock, can not calculate N and R\n");
    return CHIP_ERR_STATE;
  }
  const uint64_t fRef = static_cast<uint64_t>(rec->fRef.whole);
  const uint64_t fClk = static_cast<uint64_t>(rec->fClk.whole);
  printd("ADF4002_calcNR(): f_clk %lld, f_ref %lld\n", static_cast<long long>(fClk), static_cast<long long>(fRef));

  // R = f_ref / g and N = f_clk / g are the lcm's quotients without forming
  // the product, which would not fit 64 bits for GHz inputs.
  uint64_t R = 1, N = 1;
  if (fRef != fClk) {
    const uint64_t g = vlmath_gcd(fRef, fClk);
    R = fRef / g;
    N = fClk / g;
  }
  // Doubling both keeps N/R = f_clk/f_ref while lowering the detector rate. Example: f_ref 10 MHz
  // and f_clk 100 MHz give g = 10 MHz, R = 1, N = 10. That puts 10 MHz at the detector, which is
  // too high, so the loop sets R = 2, N = 20, and both inputs then give 5 MHz.
  while (fRef / R > kPfdMax || fClk / N > kPfdMax) {
    // Leaves the loop once a field is exceeded. The check below then fails, so 0 is returned only
    // when both rates are within 5 MHz and both values fit.
    if (R > ADFPLL_R_MAX || N > kNMax) break;
    R *= 2;
    N *= 2;
  }
  if (R > ADFPLL_R_MAX || N > kNMax) return CHIP_ERR_ARG;

  rec->R = static_cast<uint32_t>(R);
  rec->N = static_cast<uint32_t>(N);
  rec->rLatch = chipWithField(rec->rLatch, ADFPLL_R_SHIFT, ADFPLL_R_MAX, rec->R);
  rec->nLatch = chipWithField(rec->nLatch, 8, kNMax, rec->N);
  printd("ADF4002_calcNR(): N %d, R %d, N bitfield %d, R bitfield %d\n", static_cast<int>(rec->N),
         static_cast<int>(rec->R), static_cast<int>(rec->nLatch), static_cast<int>(rec->rLatch));
  // N is sent before R, as in ADF4002_setManualRNConfig.
  ADF4002_writeNCounter(rec);
  ADF4002_writeRCounter(rec);
  return 0;
}

// Points into the record, so it stays valid as long as rec does.
vlfreq* ADF4002_getPLLRef(ADF4002* rec) { return &rec->fRef; }

void ADF4002_printInfo(ADF4002* rec) {
  chipPrintInfoHead("ADF4002", rec, rec->address, rec->board);
  printf("\tf_ref = %llu\n", static_cast<unsigned long long>(rec->fRef.whole));
  printf("\tf_clk = %llu\n", static_cast<unsigned long long>(rec->fClk.whole));
  printf("\tR = %u\tN = %u\n", rec->R, rec->N);
  adfPllPrintLatches(rec->rLatch, rec->nLatch, rec->funcLatch);
  chipPrintInfoEnd();
}

void ADF4002_printErrMsg(ADF4002* rec, const char* text) {
  chipPrintErr("ADF4002", rec, text, rec->address, rec->board);
}
