// AD5432 10-bit DAC.
#pragma once

#include "sim/chips/model_chip.h"

// Keeps the last loaded 10-bit code of an AD5432, which code() reads back under the guard.
class AD5432Model : public ChipModel {
 public:
  AD5432Model() : ChipModel({1}) {}
  unsigned code() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  unsigned code_ = 0;
};
