// AD7680 16-bit ADC: a 3-byte read answers value << 5.
#pragma once

#include "sim/chips/model_serialadc.h"

class AD7680Model : public SerialAdcModel {
 public:
  explicit AD7680Model(uint16_t steady = 0x8000) : SerialAdcModel(0, steady, 0xFFFF, 5, 3) {}
};
