// AD8402 dual 8-bit potentiometer: 10-bit word, address bits 9-8, code 7-0.
#pragma once

#include "sim/chips/model_chip.h"

class AD8402Model : public ChipModel {
 public:
  AD8402Model() : ChipModel({0}) {}
  unsigned rdac(unsigned ch) const;  // channel 0 or 1; midscale at power-up

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  unsigned rdac_[2] = {0x80, 0x80};
};
