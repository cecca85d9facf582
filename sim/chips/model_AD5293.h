// AD5293 potentiometers sharing one chip select as a daisy chain of n chips.
// Chip 0 is the one wired to the master: its word arrives last.
#pragma once

#include <vector>

#include "sim/chips/model_chip.h"

class AD5293Model : public ChipModel {
 public:
  explicit AD5293Model(unsigned chips = 1);
  // RDAC of chip k; writes take effect only after SPI control is enabled.
  unsigned wiper(unsigned chip) const;
  bool spiControl(unsigned chip) const;
  bool shutdown(unsigned chip) const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;

 private:
  struct Chip {
    unsigned wiper = 512;  // midscale at power-up
    bool spiControl = false;
    bool shutdown = false;
  };
  std::vector<Chip> chips_;
  std::vector<uint8_t> chain_;  // the chain's shift registers, wire order
};
