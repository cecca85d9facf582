/*
 * Decodes 3-byte AD5643 frames into each channel's input and DAC registers, power-down modes, the
 * reference bit and a reset count.
 */
#include "sim/chips/model_AD5643.h"

void AD5643Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != 3) return;
  unsigned f = unsigned(wireValue(wire));
  // Frame 0x18FFFC decodes to command 3, address 0 and data 0xFFFC, so channel A's input and DAC
  // registers both take code 0x3FFF.
  unsigned cmd = (f >> 19) & 7, addr = (f >> 16) & 7, data = f & 0xFFFF;
  unsigned code = (data >> 2) & 0x3FFF;
  // Address 7 selects both channels; addresses 2 to 6 select none.
  bool a = addr == 0 || addr == 7, b = addr == 1 || addr == 7;
  auto each = [&](auto fn) {
    if (a) fn(0);
    if (b) fn(1);
  };
  switch (cmd) {
    case 0:
      each([&](int c) { input_[c] = code; });
      break;
    case 1:
      each([&](int c) { dac_[c] = input_[c]; });
      break;
    case 2:
      each([&](int c) { input_[c] = code; });
      dac_[0] = input_[0];
      dac_[1] = input_[1];
      break;
    case 3:
      each([&](int c) { input_[c] = dac_[c] = code; });
      break;
    case 4:
      for (int c = 0; c < 2; ++c)
        if (data & (1u << c)) pd_[c] = (data >> 4) & 3;
      break;
    case 5:
      ++resets_;
      input_[0] = input_[1] = dac_[0] = dac_[1] = 0;
      // Only with data bit 0 set does the reset also clear power-down and the reference.
      if (data & 1) {
        pd_[0] = pd_[1] = 0;
        ref_ = false;
      }
      break;
    case 7:
      ref_ = (data & 1) != 0;
      break;
    default:
      break;
  }
}

unsigned AD5643Model::input(unsigned ch) const {
  auto g = guard();
  return ch < 2 ? input_[ch] : 0;
}

unsigned AD5643Model::dac(unsigned ch) const {
  auto g = guard();
  return ch < 2 ? dac_[ch] : 0;
}

unsigned AD5643Model::powerDown(unsigned ch) const {
  auto g = guard();
  return ch < 2 ? pd_[ch] : 0;
}

bool AD5643Model::internalReference() const {
  auto g = guard();
  return ref_;
}

int AD5643Model::resets() const {
  auto g = guard();
  return resets_;
}
