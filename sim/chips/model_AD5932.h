// AD5932 frequency scan generator: 16-bit words, register in bits 15-12
// (0 control, 2/3 increment low/high, 0xC/0xD start frequency low/high, 12
// bits each). Output frequency = start word x MCLK / 2^24 while the DAC is on.
#pragma once

#include "sim/chips/model_chip.h"

class AD5932Model : public ChipModel {
 public:
  explicit AD5932Model(uint32_t mode = 1) : ChipModel({mode}) {}
  uint16_t control() const {
    auto g = guard();
    return ctrl_;
  }
  uint32_t startWord() const {
    auto g = guard();
    return start_;
  }
  uint32_t deltaWord() const {
    auto g = guard();
    return delta_;
  }
  bool dacOn() const { return (control() >> 10) & 1; }
  bool sine() const { return (control() >> 9) & 1; }
  bool msbout() const { return (control() >> 8) & 1; }
  // Hz for the master clock mclk; 0 with the DAC off.
  double frequency(double mclk) const { return dacOn() ? startWord() * mclk / 16777216.0 : 0.0; }

 protected:
  void frame(const SpiXfer&, const std::vector<uint8_t>& wire) override {
    for (size_t i = 0; i + 1 < wire.size(); i += 2) {
      const uint16_t w = uint16_t((wire[i] << 8) | wire[i + 1]);
      const uint32_t v = w & 0xFFF;
      switch (w >> 12) {
        case 0x0: ctrl_ = uint16_t(v); break;
        case 0x2: delta_ = (delta_ & 0xFFF000) | v; break;
        case 0x3: delta_ = (delta_ & 0xFFF) | (v << 12); break;
        case 0xC: start_ = (start_ & 0xFFF000) | v; break;
        case 0xD: start_ = (start_ & 0xFFF) | (v << 12); break;
        default: break;
      }
    }
  }

 private:
  uint16_t ctrl_ = 0;
  uint32_t start_ = 0, delta_ = 0;
};
