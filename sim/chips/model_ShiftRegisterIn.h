// Serial-in, parallel-out shift register chain of `bytes` bytes. The outputs
// take the chain's contents when the select is released. image() is in the
// firmware's bit numbering: byte 0 holds bits 0-7 (the last byte clocked in).
#pragma once

#include "sim/chips/model_chip.h"

class ShiftRegisterInModel : public ChipModel {
 public:
  explicit ShiftRegisterInModel(unsigned bytes) : ChipModel({0}), chain_(bytes), image_(bytes) {}
  std::vector<uint8_t> image() const;
  bool bit(unsigned n) const;
  uint64_t value64() const;  // image bytes 0..7, byte 0 least significant

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;
  // Board models derive and decode the new outputs here (model mutex held).
  virtual void latched(const std::vector<uint8_t>& image) {}

 private:
  std::vector<uint8_t> chain_;  // wire order, the byte furthest from the input first
  std::vector<uint8_t> image_;
};
