// ADF4106 integer-N PLL with dual-modulus prescaler: 24-bit R, N (A/B) and
// function latches, transfer mode 0, no I/O update.
#pragma once

#include <cstdint>

#include "foundation/vltypes.h"

struct ADF4106 {
  uint32_t address;
  uint32_t board;
  uint32_t R;
  uint32_t N;
  uint32_t A;
  uint32_t B;
  uint32_t prescaler;  // code: 0 8/9, 1 16/17, 2 32/33, 3 64/65 (8 after init)
  uint32_t rLatch;
  uint32_t nLatch;
  uint32_t funcLatch;
  vlfreq fRef;  // only the whole hertz are used
  vlfreq fRf;
};

void ADF4106_init(ADF4106* rec, uint32_t address, uint32_t board);
void ADF4106_setDefaultValues(ADF4106* rec);

void ADF4106_writeFuncLatch(ADF4106* rec);
void ADF4106_writeRCounter(ADF4106* rec);
void ADF4106_writeNCounter(ADF4106* rec);

void ADF4106_setRDivider(ADF4106* rec, uint32_t R);
void ADF4106_setNDivider(ADF4106* rec, uint32_t A, uint32_t B, uint32_t P);
void ADF4106_setManualRNConfig(ADF4106* rec, uint32_t R, uint32_t N);
// Store the frequency, ADF4106_calcValues, write N, R and function latch;
// the result of ADF4106_calcValues.
int ADF4106_setPLLRf(ADF4106* rec, vlfreq f);
int ADF4106_setPLLRef(ADF4106* rec, vlfreq f);
// Prescaler, R, A and B for the stored frequencies; latch images updated from
// the stored values either way (nothing written). 0 when new values were
// found; -221 when none fit (zero frequency or no R/A/B within the fields).
int ADF4106_calcValues(ADF4106* rec);

void ADF4106_powerUp(ADF4106* rec);
void ADF4106_powerDown(ADF4106* rec);
void ADF4106_setMUX(ADF4106* rec, uint32_t selection);
void ADF4106_setCPPolarity(ADF4106* rec, int flag);
void ADF4106_setCpPinThreeState(ADF4106* rec);
void ADF4106_setCpPinOutput(ADF4106* rec);

void ADF4106_printInfo(ADF4106* rec);
void ADF4106_printErrMsg(ADF4106* rec, const char* text);
