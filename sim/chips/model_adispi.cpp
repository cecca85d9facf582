/*
 * Models the register port, where writes wait in a pending map until the transfer bit moves them
 * into the active map. Register 0x00 changes at once and can soft-reset. Each written byte is
 * logged with the process clock. The getters lock the mutex, and regLocked() serves callers that
 * already hold it.
 */
#include "sim/chips/model_adispi.h"

#include <algorithm>

#include "platform/clock.h"

void AdiSpiModel::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  // At least the two instruction bytes and one data byte are needed, otherwise the frame is
  // ignored.
  if (wire.size() < 3) return;
  const unsigned instr = (unsigned(wire[0]) << 8) | wire[1];
  if (instr & 0x8000) {
    // A read frame is only counted. It changes no register and is not logged.
    ++reads_;
    return;
  }
  const unsigned w = (instr >> 13) & 3;
  // Counts 0-2 mean 1-3 bytes, limited by the data actually sent, and 3 streams every remaining
  // byte. For example, instruction 0x2010 writes two bytes, to 0x10 and then 0x0F.
  const size_t count = w == 3 ? wire.size() - 2 : std::min<size_t>(w + 1, wire.size() - 2);
  const unsigned first = instr & 0x1FFF;
  const uint64_t now = platform_clock_ns();
  // Addresses descend. The check i <= first stops at register 0, so the unsigned subtraction never
  // wraps.
  for (size_t i = 0; i < count && i <= first; ++i) {
    const unsigned r = first - unsigned(i);
    const uint8_t v = wire[2 + i];
    log_.push({r, v, now});
    if (r == 0x00) {
      // The soft-reset bits restore the defaults and discard pending writes, and register 0x00
      // then keeps the written value with those bits cleared.
      if (v & 0x24) {
        active_ = defaults_;
        pending_.clear();
        ++softResets_;
      }
      active_[0x00] = uint8_t(v & ~0x24);
    } else if (r == transferReg_) {
      if (v & 1) {
        for (auto [k, pv] : pending_) active_[k] = pv;
        pending_.clear();
        ++transfers_;
      }
    } else {
      pending_[r] = v;
    }
  }
}

// The caller must hold guard(). Registers with no entry read as 0.
uint8_t AdiSpiModel::regLocked(unsigned r) const {
  auto it = active_.find(r);
  return it == active_.end() ? 0 : it->second;
}

uint8_t AdiSpiModel::reg(unsigned r) const {
  auto g = guard();
  return regLocked(r);
}

uint8_t AdiSpiModel::pending(unsigned r) const {
  auto g = guard();
  auto it = pending_.find(r);
  // Registers with nothing pending read as the value in force.
  return it == pending_.end() ? regLocked(r) : it->second;
}

int AdiSpiModel::transfers() const {
  auto g = guard();
  return transfers_;
}

int AdiSpiModel::softResets() const {
  auto g = guard();
  return softResets_;
}

std::vector<AdiSpiModel::Write> AdiSpiModel::writeLog() const {
  auto g = guard();
  return log_.snapshot();
}

int AdiSpiModel::readFrames() const {
  auto g = guard();
  return reads_;
}
