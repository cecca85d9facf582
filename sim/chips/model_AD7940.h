// AD7940 14-bit ADC: a 2-byte read (inverted clock polarity) answers
// value << 1. The default reading sits inside every lock window the boards
// check.
#pragma once

#include "sim/chips/model_serialadc.h"

class AD7940Model : public SerialAdcModel {
 public:
  explicit AD7940Model(uint16_t steady = 2000) : SerialAdcModel(1, steady, 0x3FFF, 1, 2) {}
};
