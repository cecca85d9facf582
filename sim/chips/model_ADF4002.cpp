/*
 * Decodes the 24-bit latch words of the integer-N PLLs. frame() takes each three-byte word once
 * the select is released and files it under its control bits, and it mirrors an initialisation
 * word into the function latch. The latch accessors lock the model mutex, and the field getters
 * are built on top of them, so each getter locks only through them. ADF4002Model adds the N
 * counter and the charge-pump fields, and computes frequency as reference / R x N.
 */
#include "sim/chips/model_ADF4002.h"

// Every accepted word is exactly three bytes, most significant first. Any other length is counted
// in bad_ and dropped, so no latch changes.
void IntegerNPllModel::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != 3) {
    ++bad_;
    return;
  }
  const uint32_t w = static_cast<uint32_t>(wireValue(wire));
  // The control bits are the index, so it is always 0-3. The whole word is stored, control bits
  // included, and the getters shift past them. For example, 0x000A01 lands in the N latch and
  // gives N = 10.
  latch_[w & 3] = w;
  // The initialisation latch programs the function fields as well.
  if ((w & 3) == 3) latch_[2] = (w & ~3u) | 2u;
  // After the mirroring, an initialisation word is logged once, as received with control bits 11.
  history_.push(w);
}

uint32_t IntegerNPllModel::rLatch() const {
  auto g = guard();
  return latch_[0];
}
uint32_t IntegerNPllModel::nLatch() const {
  auto g = guard();
  return latch_[1];
}
uint32_t IntegerNPllModel::funcLatch() const {
  auto g = guard();
  return latch_[2];
}
uint32_t IntegerNPllModel::initLatch() const {
  auto g = guard();
  return latch_[3];
}
// Example: an R latch of 0x000028 gives (0x28 >> 2) & 0x3FFF = 10.
unsigned IntegerNPllModel::R() const { return (rLatch() >> 2) & 0x3FFF; }
bool IntegerNPllModel::counterReset() const { return funcLatch() & (1u << 2); }
bool IntegerNPllModel::poweredDown() const { return funcLatch() & (1u << 3); }
unsigned IntegerNPllModel::mux() const { return (funcLatch() >> 4) & 7; }
bool IntegerNPllModel::cpPolarityPositive() const { return funcLatch() & (1u << 7); }
bool IntegerNPllModel::cpThreeState() const { return funcLatch() & (1u << 8); }

std::vector<uint32_t> IntegerNPllModel::history() const {
  auto g = guard();
  return history_.snapshot();
}

int IntegerNPllModel::badFrames() const {
  auto g = guard();
  return bad_;
}

unsigned ADF4002Model::N() const { return (nLatch() >> 8) & 0x1FFF; }
unsigned ADF4002Model::cpCurrent1() const { return (funcLatch() >> 15) & 7; }
unsigned ADF4002Model::cpCurrent2() const { return (funcLatch() >> 18) & 7; }

// An R of 0 yields 0 rather than dividing by zero. With a 10 MHz reference and R = 10 this gives 1
// MHz, and lockedFrequency with N = 10 gives 10 MHz.
double ADF4002Model::pfd(double fRef) const {
  const unsigned r = R();
  return r == 0 ? 0.0 : fRef / r;
}

double ADF4002Model::lockedFrequency(double fRef) const { return pfd(fRef) * N(); }
