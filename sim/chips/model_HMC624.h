// HMC624 6-bit 0.5 dB attenuator (inverted data), chip select (mode 0) or inverted LE (mode 2).
#pragma once

#include "sim/chips/model_StepAttenuator.h"

class HMC624Model : public StepAttenuatorModel {
 public:
  explicit HMC624Model(bool invertedLE = false)
      : StepAttenuatorModel({invertedLE ? 2u : 0u}, 6, true, 63) {}
};
