// Parallel-in, serial-out register: a read shifts out the inputs, the most
// significant byte first (the firmware reads them as a little-endian number).
#pragma once

#include "sim/chips/model_chip.h"

class ShiftRegisterOutModel : public ChipModel {
 public:
  explicit ShiftRegisterOutModel(uint64_t inputs = 0) : ChipModel({0}), inputs_(int64_t(inputs)) {}
  void setInputs(uint64_t v);
  // Board models drive the inputs from their own state.
  void setSource(std::function<int64_t()> f);

 protected:
  void answer(const SpiXfer& x, uint8_t* wire, size_t n) override;

 private:
  ScriptedValue inputs_;
};
