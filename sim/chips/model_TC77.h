// TC77 temperature sensor: 13-bit two's complement temperature in bits 15-3
// (0.0625 degC per count), bit 2 set once a conversion has completed.
#pragma once

#include "sim/chips/model_chip.h"

class TC77Model : public ChipModel {
 public:
  explicit TC77Model(double celsius = 25.0) : ChipModel({0}), celsius_(celsius) {}
  void setTemperature(double celsius);

 protected:
  void answer(const SpiXfer& x, uint8_t* wire, size_t n) override;

 private:
  double celsius_;
};
