// AD7940 14-bit ADC: a 2-byte read answers value << 1. The default reading
// sits inside every lock window the boards check.
#pragma once

#include "model_chip.h"

class AD7940Model : public ChipModel {
 public:
  explicit AD7940Model(uint16_t steady = 2000) : ChipModel({1}), value_(steady) {}
  void setValue(uint16_t v);
  // One value per conversion, before the steady value or source again.
  void queue(std::initializer_list<int64_t> values);
  void setSource(std::function<int64_t()> f);
  int conversions() const;

 protected:
  void answer(const SpiXfer& x, uint8_t* wire, size_t n) override;

 private:
  ScriptedValue value_;
  int conversions_ = 0;
};
