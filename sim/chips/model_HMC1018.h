// HMC1018 5-bit 1 dB attenuator (inverted data).
#pragma once

#include "sim/chips/model_StepAttenuator.h"

class HMC1018Model : public StepAttenuatorModel {
 public:
  HMC1018Model() : StepAttenuatorModel({0}, 5, true, 31) {}
};
