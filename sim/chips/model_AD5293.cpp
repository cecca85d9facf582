/*
 * Models a daisy chain of AD5293 chips. frame shifts each byte of a transfer through a queue that
 * is two bytes per chip long, then decodes every chip's 16-bit word from its slot. The accessors
 * read the results under the guard.
 */
#include "sim/chips/model_AD5293.h"

// Zero chips becomes one chip.
AD5293Model::AD5293Model(unsigned chips) : ChipModel({1}), chips_(chips ? chips : 1), chain_(2 * chips_.size()) {}

void AD5293Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  // Bits shift through the chain; after the release each chip holds the last
  // 16 bits that reached it.
  for (uint8_t b : wire) {
    chain_.erase(chain_.begin());
    chain_.push_back(b);
  }
  size_t n = chips_.size();
  for (size_t k = 0; k < n; ++k) {
    // With two chips and bytes b0 to b3 sent, chip 1 decodes b0b1 and chip 0 decodes b2b3.
    size_t at = 2 * (n - 1 - k);
    unsigned word = (unsigned(chain_[at]) << 8) | chain_[at + 1];
    unsigned cmd = (word >> 10) & 0xF, data = word & 0x3FF;
    Chip& c = chips_[k];
    switch (cmd) {
      case 1:
        if (c.spiControl) c.wiper = data;
        break;
      case 4:
        c = Chip{};
        break;
      case 6:
        c.spiControl = (data & 2) != 0;
        break;
      case 8:
        c.shutdown = (data & 1) != 0;
        break;
      default:
        break;
    }
  }
}

unsigned AD5293Model::wiper(unsigned chip) const {
  auto g = guard();
  return chip < chips_.size() ? chips_[chip].wiper : 0;
}

bool AD5293Model::spiControl(unsigned chip) const {
  auto g = guard();
  return chip < chips_.size() && chips_[chip].spiControl;
}

bool AD5293Model::shutdown(unsigned chip) const {
  auto g = guard();
  return chip < chips_.size() && chips_[chip].shutdown;
}
