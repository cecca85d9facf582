// AD5760 16-bit DAC: DAC, control, clearcode and software-control registers.
#pragma once

#include "sim/chips/model_chip.h"

class AD5760Model : public ChipModel {
 public:
  AD5760Model() : ChipModel({1}) {}
  unsigned dacRegister() const;  // code waiting in the DAC register
  unsigned output() const;       // code loaded to the output
  unsigned control() const;      // control register bits 0-19
  bool outputDriven() const;     // neither clamped to ground nor three-state
  int loads() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  static constexpr unsigned kControlReset = 0x0E;  // output clamped to ground, three-state
  unsigned dac_ = 0, out_ = 0, control_ = kControlReset, clearcode_ = 0;
  int loads_ = 0;
};
