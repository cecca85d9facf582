// AD9268 sampling ADC (and the base of the AD9467 model): the register port
// of model_adispi.h with the transfer register 0xFF, and the output samples
// the test-mode register 0x0D makes of the converter's input.
#pragma once

#include "sim/chips/model_adispi.h"

class AD9268Model : public AdiSpiModel {
 public:
  AD9268Model() : AdiSpiModel(0xFF, {{0x00, 0x18}}) {}

  unsigned testMode() const { return reg(0x0D) & 7; }
  uint8_t outputMode() const { return reg(0x14); }
  bool twosComplement() const { return (reg(0x14) & 3) == 1; }
  // Output word n of the data port for a converted input: fixed patterns in
  // the test modes (1 midscale, 2 +full scale, 3 -full scale, 4 checkerboard
  // 0x5555/0xAAAA, 7 alternating 0x0000/0xFFFF), else the input.
  uint16_t sample(uint64_t n, uint16_t input) const {
    switch (testMode()) {
      case 1:
        return 0x8000;
      case 2:
        return 0xFFFF;
      case 3:
        return 0x0000;
      case 4:
        return (n & 1) ? 0xAAAA : 0x5555;
      case 7:
        return (n & 1) ? 0xFFFF : 0x0000;
      default:
        return input;
    }
  }
};
