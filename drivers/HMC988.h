// HMC988 programmable clock divider: 16-bit frames
// data (9 bits) << 7 | register (4 bits) << 3 | chip address (3 bits).
#pragma once

#include <cstdint>

#include "foundation/vlspi.h"

struct HMC988 {
  uint32_t address;
  uint32_t chip;   // chip address on the shared select, 3 bits
  uint32_t board;
  uint16_t reg[6];  // registers 1 to 6 (reg[0] is register 1)
  uint16_t reg7;    // seventh register word
  VlspiInvalidationListener listener;
};

void HMC988_init(HMC988* rec, uint32_t address, uint32_t chip, uint32_t board);
void HMC988_setSpiClock(HMC988* rec, uint32_t sel);
// Results: 0, -200 failed transfer, -224 bad argument.
int HMC988_writeRegister(HMC988* rec, uint32_t reg, uint32_t data);
int HMC988_powerUp(HMC988* rec);
int HMC988_powerDown(HMC988* rec);
int HMC988_isPoweredUp(HMC988* rec);
// Invalidation callback: the divider then counts as powered down.
void HMC988_invalidate(HMC988* rec);
int HMC988_setDivider(HMC988* rec, uint32_t ratio);
int HMC988_setTransmitBufferSwing(HMC988* rec, uint32_t swing);
int HMC988_enableRxBufferDcBias(HMC988* rec);
int HMC988_disableRxBufferDcBias(HMC988* rec);
int HMC988_enableExternalSyncPin(HMC988* rec);
int HMC988_disableExternalSyncPin(HMC988* rec);
int HMC988_selectGpo(HMC988* rec, uint32_t selection);
int HMC988_sync(HMC988* rec);
void HMC988_printInfo(HMC988* rec);
