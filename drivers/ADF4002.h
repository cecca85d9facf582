// ADF4002 integer-N PLL: 24-bit latches (R, N, function, initialisation).
#pragma once

#include <cstdint>

#include "foundation/vltypes.h"

struct ADF4002 {
  uint32_t address;
  uint32_t board;
  int32_t mode;      // transfer mode of every latch write
  int32_t ioupdate;  // 1: Device_ioupdate after each latch write (not the ...Sync ones)
  uint32_t R;
  uint32_t N;
  uint32_t rLatch;
  uint32_t nLatch;
  uint32_t funcLatch;
  uint32_t initLatch;
  vlfreq fRef;  // only the whole hertz are used
  vlfreq fClk;
};

void ADF4002_initIoupdate(ADF4002* rec, uint32_t address, uint32_t board, int32_t mode, int32_t ioupdate);
void ADF4002_initSpiConf(ADF4002* rec, uint32_t address, uint32_t board, int32_t mode);
void ADF4002_init(ADF4002* rec, uint32_t address, uint32_t board);
void ADF4002_setDefaultValues(ADF4002* rec);
void ADF4002_setSpiClock(ADF4002* rec, uint32_t sel);

void ADF4002_writeFuncLatch(ADF4002* rec);
void ADF4002_writeFuncLatchSync(ADF4002* rec);
void ADF4002_writeRCounter(ADF4002* rec);
void ADF4002_writeNCounter(ADF4002* rec);
void ADF4002_writeInitLatch(ADF4002* rec);
int ADF4002_ioupdate(ADF4002* rec);

void ADF4002_setCounterOperationReset(ADF4002* rec);
void ADF4002_setCounterOperationNormal(ADF4002* rec);
void ADF4002_powerDown(ADF4002* rec);
void ADF4002_powerUp(ADF4002* rec);
void ADF4002_setMUX(ADF4002* rec, uint32_t selection);
void ADF4002_setCPPolarity(ADF4002* rec, int flag);
void ADF4002_enableCPThreeState(ADF4002* rec);
void ADF4002_disableCPThreeState(ADF4002* rec);
void ADF4002_disableCPThreeStateSync(ADF4002* rec);
void ADF4002_setCpCurrent(ADF4002* rec, uint32_t setting);

void ADF4002_setManualRNConfig(ADF4002* rec, uint32_t R, uint32_t N);
// Store the frequency, then ADF4002_calcNR; its result.
int ADF4002_setPLLRef(ADF4002* rec, vlfreq f);
int ADF4002_setPLLClk(ADF4002* rec, vlfreq f);
// R and N from f_ref and f_clk with at most 5 MHz at the phase detector.
// 0; -221 for a zero (or negative) frequency; -224 when R or N would not fit
// their latch fields (nothing changed or written then).
int ADF4002_calcNR(ADF4002* rec);
vlfreq* ADF4002_getPLLRef(ADF4002* rec);

void ADF4002_printInfo(ADF4002* rec);
void ADF4002_printErrMsg(ADF4002* rec, const char* text);
