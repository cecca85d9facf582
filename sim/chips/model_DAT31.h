// DAT31 6-bit step attenuator, wired for latch enable (mode 2) or chip select (mode 0).
#pragma once

#include "sim/chips/model_StepAttenuator.h"

class DAT31Model : public StepAttenuatorModel {
 public:
  explicit DAT31Model(bool latchEnable = true)
      : StepAttenuatorModel({latchEnable ? 2u : 0u}, 6, false, 63) {}
};
