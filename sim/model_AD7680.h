// AD7680 16-bit ADC: a 3-byte read answers value << 5.
#pragma once

#include "model_chip.h"

class AD7680Model : public ChipModel {
 public:
  // The steady reading defaults to mid-scale 0x8000, and ChipModel receives {0}.
  explicit AD7680Model(uint16_t steady = 0x8000) : ChipModel({0}), value_(steady) {}
  void setValue(uint16_t v);
  void queue(std::initializer_list<int64_t> values);
  void setSource(std::function<int64_t()> f);
  int conversions() const;

 protected:
  void answer(const SpiXfer& x, uint8_t* wire, size_t n) override;

 private:
  ScriptedValue value_;
  // Read under guard() by conversions(), and incremented on each answer.
  int conversions_ = 0;
};
