// What the ADF4002 and ADF4106 integer-N PLLs share: 24-bit latches with the
// same R counter field and the same function-latch switches.
#pragma once

#include <cstdint>
#include <cstdio>

#include "drivers/chipdriver.h"

inline constexpr uint32_t ADFPLL_RESET_BIT = 1u << 2;
inline constexpr uint32_t ADFPLL_POWER_DOWN_BIT = 1u << 3;
inline constexpr uint32_t ADFPLL_POLARITY_BIT = 1u << 7;
inline constexpr uint32_t ADFPLL_THREE_STATE_BIT = 1u << 8;
inline constexpr unsigned ADFPLL_MUX_SHIFT = 4;  // 3-bit MUXOUT selection
inline constexpr unsigned ADFPLL_R_SHIFT = 2;
inline constexpr uint32_t ADFPLL_R_MAX = 0x3FFF;

// One latch as a 3-byte frame; 0 or CHIP_ERR_TRANSFER.
inline int adfPllSendLatch(uint32_t address, uint32_t mode, uint32_t latch) {
  return chipSendFrame(address, 3, mode, latch & 0xFFFFFF);
}

// The latch-image lines of print-info.
inline void adfPllPrintLatches(uint32_t rLatch, uint32_t nLatch, uint32_t funcLatch) {
  printf("\tr_counter = 0x%X\n", rLatch);
  printf("\tn_counter = 0x%X\n", nLatch);
  printf("\tfunc_latch = 0x%X\n", funcLatch);
}
