/*
 * Takes the low 14 or 16 bits of a frame as the code and the next two bits as the power-down mode;
 * AD5640 word 0x4001 gives code 1, mode 1.
 */
#include "sim/chips/model_AD5640.h"

void AD5640Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != (wide_ ? 3u : 2u)) return;
  unsigned w = unsigned(wireValue(wire));
  unsigned bits = wide_ ? 16 : 14;
  code_ = w & ((1u << bits) - 1);
  pd_ = (w >> bits) & 3;
}

unsigned AD5640Model::code() const {
  auto g = guard();
  return code_;
}

unsigned AD5640Model::powerDown() const {
  auto g = guard();
  return pd_;
}
