/*
 * Decodes 2-byte AD5432 frames: command 1 loads bits 11-2 as the code, so 0x1FFC gives 0x3FF, and
 * command 9 clears the code.
 */
#include "sim/chips/model_AD5432.h"

void AD5432Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != 2) return;
  unsigned w = unsigned(wireValue(wire));
  switch (w >> 12) {
    case 0x1:  // load and update
      code_ = (w >> 2) & 0x3FF;
      break;
    case 0x9:  // reset
      code_ = 0;
      break;
    default:
      break;
  }
}

unsigned AD5432Model::code() const {
  auto g = guard();
  return code_;
}
