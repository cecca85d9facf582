/*
 * Stores 8-bit codes from 2-byte frames: word 0x01FF sets channel 1 to 0xFF, and addresses 2 and 3
 * are ignored.
 */
#include "sim/chips/model_AD8402.h"

void AD8402Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != 2) return;
  unsigned w = unsigned(wireValue(wire)) & 0x3FF;  // the chip keeps the last 10 bits
  unsigned a = w >> 8;
  if (a < 2) rdac_[a] = w & 0xFF;
}

unsigned AD8402Model::rdac(unsigned ch) const {
  auto g = guard();
  return ch < 2 ? rdac_[ch] : 0;
}
