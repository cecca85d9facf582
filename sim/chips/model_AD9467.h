// AD9467 sampling ADC: the AD9268 model plus its reference and common-mode
// switches.
#pragma once

#include "sim/chips/model_AD9268.h"

class AD9467Model : public AD9268Model {
 public:
  bool internalVcm() const { return (reg(0x2C) & 0x04) == 0; }
  bool externalReference() const { return (reg(0x0F) & 0x80) != 0; }
  uint8_t analogInput() const { return reg(0x15); }
};
