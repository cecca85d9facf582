// AD5643 dual 14-bit DAC: input and DAC registers per channel.
#pragma once

#include "sim/chips/model_chip.h"

class AD5643Model : public ChipModel {
 public:
  AD5643Model() : ChipModel({1}) {}
  unsigned input(unsigned ch) const;
  unsigned dac(unsigned ch) const;      // the code at the output
  unsigned powerDown(unsigned ch) const;  // 0 normal, 1..3 power-down modes
  bool internalReference() const;
  int resets() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  unsigned input_[2] = {0, 0}, dac_[2] = {0, 0}, pd_[2] = {0, 0};
  bool ref_ = false;
  int resets_ = 0;
};
