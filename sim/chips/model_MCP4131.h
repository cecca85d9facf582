// MCP4131 7-bit potentiometer: 16-bit command, address 15-12, command 11-10
// (00 write), data 8-0 (0..128, 128 = full scale).
#pragma once

#include "sim/chips/model_chip.h"

class MCP4131Model : public ChipModel {
 public:
  MCP4131Model() : ChipModel({0}) {}
  unsigned wiper() const;
  int commandErrors() const;  // frames that were not a wiper write

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  unsigned wiper_ = 64;
  int errors_ = 0;
};
