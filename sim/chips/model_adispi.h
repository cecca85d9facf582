// Register model of the parts with the 3-wire register port shared by the
// sampling ADCs and the clock distributor: a 16-bit instruction (bit 15 read,
// bits 14-13 byte count - 1, bits 12-0 register), then data bytes for the
// named register and the next lower ones. Register writes wait in a buffer
// until the transfer register's bit 0 is written; register 0x00 (port
// configuration) acts at once, and its soft-reset bits (5 and 2) restore the
// defaults.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/bus/log_ring.h"
#include "sim/chips/model_chip.h"

class AdiSpiModel : public ChipModel {
 public:
  struct Write {
    unsigned reg;
    uint8_t value;
    uint64_t ns;  // process clock at the frame
  };
  AdiSpiModel(unsigned transferReg, std::map<unsigned, uint8_t> defaults)
      : ChipModel({0}), transferReg_(transferReg), defaults_(std::move(defaults)), active_(defaults_) {}

  uint8_t reg(unsigned r) const;      // in force
  uint8_t pending(unsigned r) const;  // written, in force after the transfer
  int transfers() const;
  int softResets() const;
  std::vector<Write> writeLog() const;
  int readFrames() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;
  uint8_t regLocked(unsigned r) const;

 private:
  unsigned transferReg_;
  std::map<unsigned, uint8_t> defaults_, active_, pending_;
  SimLogRing<Write> log_;
  int transfers_ = 0, softResets_ = 0, reads_ = 0;
};
