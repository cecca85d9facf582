// Serial ADCs that answer every read with one conversion: a scripted value
// (model_chip.h), masked to the converter's width and shifted to where the
// part puts it in its frame.
#pragma once

#include "sim/chips/model_chip.h"

class SerialAdcModel : public ChipModel {
 public:
  void setValue(uint16_t v);
  // One value per conversion, before the steady value or source again.
  void queue(std::initializer_list<int64_t> values);
  void setSource(std::function<int64_t()> f);
  int conversions() const;

 protected:
  SerialAdcModel(uint32_t mode, uint16_t steady, uint64_t mask, unsigned shift, size_t bytes)
      : ChipModel({mode}), value_(steady), mask_(mask), shift_(shift), bytes_(bytes) {}
  void answer(const SpiXfer& x, uint8_t* wire, size_t n) override;

 private:
  ScriptedValue value_;
  uint64_t mask_;
  unsigned shift_;
  size_t bytes_;
  int conversions_ = 0;
};
