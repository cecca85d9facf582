// AD5293 10-bit digital potentiometer; several may share one chip select in a
// daisy chain.
#pragma once

#include <cstdint>

struct AD5293 {
  uint32_t wiper;    // 0..1023
  uint32_t address;
  uint32_t nominal;  // ohms
  AD5293* prev;
  AD5293* next;
};

inline constexpr unsigned AD5293_MAX_CHAIN = 32;

void AD5293_init(AD5293* rec, uint32_t address, int kind);
void AD5293_daisyChain(AD5293* first, AD5293* second);
int AD5293_sendCommand(AD5293* rec, uint16_t word);
int AD5293_setWiper(AD5293* rec, uint32_t wiper);
int AD5293_enableSpiControl(AD5293* rec);
int AD5293_setShutdownMode(AD5293* rec);
int AD5293_setNormalMode(AD5293* rec);
int AD5293_setWBResistance(AD5293* rec, uint32_t ohms);
int AD5293_setWAResistance(AD5293* rec, uint32_t ohms);
void AD5293_printInfo(AD5293* rec);
