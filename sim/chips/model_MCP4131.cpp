/*
 * Accepts only two-byte wiper writes, with address 0 and command 00, and clamps the data to full
 * scale. Every other frame is counted as an error.
 */
#include "sim/chips/model_MCP4131.h"

void MCP4131Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  // Frames of other lengths never reach wireValue(), and they fail the check below.
  unsigned w = wire.size() == 2 ? unsigned(wireValue(wire)) : 0xFFFF;
  if (wire.size() != 2 || (w >> 12) != 0 || ((w >> 10) & 3) != 0) {
    ++errors_;
    return;
  }
  unsigned d = w & 0x1FF;
  // The nine data bits reach 511, so values such as 0x1FF clamp to 128.
  wiper_ = d > 128 ? 128 : d;
}

unsigned MCP4131Model::wiper() const {
  auto g = guard();
  return wiper_;
}

int MCP4131Model::commandErrors() const {
  auto g = guard();
  return errors_;
}
