/*
 * Inverted parts complement the byte before masking. For example, an HMC1018 sent 0xE0 gets 31
 * steps.
 */
#include "sim/chips/model_StepAttenuator.h"

void StepAttenuatorModel::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != 1) return;
  unsigned b = wire[0];
  steps_ = (inverted_ ? ~b : b) & mask_;
}

unsigned StepAttenuatorModel::steps() const {
  auto g = guard();
  return steps_;
}
