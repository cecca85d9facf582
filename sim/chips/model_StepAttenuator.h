// Serially programmed step attenuators: DAT31 (6 bits, true level), HMC624
// (6 bits, inverted, 0.5 dB) and HMC1018 (5 bits, inverted, 1 dB).
#pragma once

#include "sim/chips/model_chip.h"

class StepAttenuatorModel : public ChipModel {
 public:
  unsigned steps() const;

 protected:
  StepAttenuatorModel(std::initializer_list<uint32_t> modes, unsigned bits, bool inverted, unsigned initial)
      : ChipModel(modes), mask_((1u << bits) - 1), inverted_(inverted), steps_(initial) {}
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  unsigned mask_;
  bool inverted_;
  unsigned steps_;
};
