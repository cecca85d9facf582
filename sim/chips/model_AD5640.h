// AD5640 (14-bit, 16-bit frame) or AD5660 (16-bit, 24-bit frame) DAC.
#pragma once

#include "sim/chips/model_chip.h"

class AD5640Model : public ChipModel {
 public:
  explicit AD5640Model(bool ad5660 = false) : ChipModel({1}), wide_(ad5660) {}
  unsigned code() const;
  unsigned powerDown() const;  // 0 normal, 1..3 power-down modes

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  bool wide_;
  unsigned code_ = 0, pd_ = 0;
};
