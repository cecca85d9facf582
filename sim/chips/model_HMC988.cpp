/*
 * Decodes the 16-bit divider frames into a 3-bit chip address, a 4-bit register and 9 bits of
 * data. Only frames that carry this part's address are stored in the 16-slot register file and
 * counted. The getters read fields from that file through reg(), which locks the mutex.
 */
#include "sim/chips/model_HMC988.h"

void HMC988Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != 2) return;
  const unsigned w = static_cast<unsigned>(wireValue(wire));
  // Frames for other chip addresses, and frames that are not two bytes long, leave the registers
  // and writes_ untouched.
  if ((w & 7) != chip_) return;
  const unsigned r = (w >> 3) & 0xF;
  const uint16_t data = static_cast<uint16_t>(w >> 7);
  // The old bit 0 is tested before the new data is stored, so only a 0-to-1 change counts as a
  // pulse.
  if (r == 6 && !(regs_[6] & 1) && (data & 1)) ++syncPulses_;
  regs_[r] = data;
  ++writes_;
}

uint16_t HMC988Model::reg(unsigned r) const {
  auto g = guard();
  return r < regs_.size() ? regs_[r] : 0;
}

bool HMC988Model::enabled() const { return (reg(1) & 0xF) == 0xF; }

unsigned HMC988Model::ratio() const {
  const unsigned code = reg(2) & 7;
  // Codes 0-5 give 1-32, so code 3 gives 8. Codes 6 and 7 give 0.
  return code <= 5 ? 1u << code : 0;
}

unsigned HMC988Model::swing() const { return (reg(3) >> 4) & 3; }
bool HMC988Model::rxDcBias() const { return reg(4) & (1u << 3); }
bool HMC988Model::syncPinEnabled() const { return reg(4) & (1u << 1); }
unsigned HMC988Model::gpo() const { return reg(5); }

int HMC988Model::syncPulses() const {
  auto g = guard();
  return syncPulses_;
}

int HMC988Model::writes() const {
  auto g = guard();
  return writes_;
}
