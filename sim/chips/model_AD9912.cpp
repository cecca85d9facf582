/*
 * Models the AD9912 port. frame splits a transaction into instructions and hands each data byte to
 * store, which either soft-resets, latches, sets an immediate register or queues a pending one in
 * LatchedRegisters. The output getters read the latched side under the guard, and the pending
 * getters read the queued side.
 */
#include "sim/chips/model_AD9912.h"

namespace {
constexpr unsigned kRegSpiConfig = 0x0000;
constexpr unsigned kRegUpdate = 0x0005;
constexpr unsigned kRegPower = 0x0010;
constexpr unsigned kRegFtwTop = 0x01AB;
constexpr unsigned kRegPhaseTop = 0x01AD;
constexpr unsigned kRegFscTop = 0x040C;
constexpr uint8_t kSoftReset = 0x24;
}  // namespace

void AD9912Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  size_t i = 0;
  while (i + 2 <= wire.size()) {
    const unsigned instr = (unsigned(wire[i]) << 8) | wire[i + 1];
    i += 2;
    if (instr & 0x8000) {  // reads are not modelled
      ++bad_;
      return;
    }
    const unsigned count = (instr >> 13) & 3;
    unsigned r = instr & 0x1FFF;
    // Counts 0-2 mean 1-3 bytes; count 3 streams the rest of the frame, so no instruction can
    // follow it.
    const size_t n = count == 3 ? wire.size() - i : count + 1;
    // A count cut short by the end of the frame is counted bad, yet the bytes that are present are
    // still stored.
    if (i + n > wire.size()) ++bad_;
    for (size_t k = 0; k < n && i < wire.size(); ++k, ++i) store(r--, wire[i]);
  }
  // A lone leftover byte, too short for an instruction, counts as bad.
  if (i != wire.size()) ++bad_;
}

void AD9912Model::store(unsigned r, uint8_t v) {
  r &= 0x1FFF;
  if (r == kRegSpiConfig && (v & kSoftReset)) {
    ++resets_;
    regs_ = LatchedRegisters{};
    direct_.clear();
    return;
  }
  if (r == kRegUpdate) {
    if (v & 1) latchLocked();
    // Register 0x0005 is never stored; only its bit 0 acts.
    return;  // self-clearing
  }
  if (r < kRegUpdate)
    direct_[r] = v;
  else
    regs_.write(r, v);
}

void AD9912Model::latchLocked() {
  regs_.latch();
  ++updates_;
}

void AD9912Model::ioUpdate() {
  auto g = guard();
  latchLocked();
}

uint64_t AD9912Model::bytesLocked(unsigned top, unsigned n, bool pending) const {
  uint64_t v = 0;
  // Bytes run from top down, so top is the most significant: ftw() takes 0x01AB as the high byte
  // and 0x01A6 as the low one.
  for (unsigned k = 0; k < n; ++k) v = (v << 8) | (pending ? regs_.pending(top - k) : regs_.active(top - k));
  return v;
}

uint64_t AD9912Model::ftw() const {
  auto g = guard();
  return bytesLocked(kRegFtwTop, 6, false);
}

unsigned AD9912Model::phase() const {
  auto g = guard();
  return unsigned(bytesLocked(kRegPhaseTop, 2, false)) & 0x3FFF;
}

unsigned AD9912Model::fsc() const {
  auto g = guard();
  return unsigned(bytesLocked(kRegFscTop, 2, false)) & 0x3FF;
}

unsigned AD9912Model::power() const {
  auto g = guard();
  return unsigned(regs_.active(kRegPower));
}

bool AD9912Model::poweredDown() const { return (power() & 0x03) != 0; }

double AD9912Model::outputFrequency(double fsys) const {
  if (poweredDown()) return 0.0;
  // Scaled by 2^48: ftw 0x800000000000 at fsys 1 GHz gives 500 MHz.
  return fsys * double(ftw()) / 281474976710656.0;
}

uint64_t AD9912Model::pendingFtw() const {
  auto g = guard();
  return bytesLocked(kRegFtwTop, 6, true);
}

unsigned AD9912Model::pendingPower() const {
  auto g = guard();
  return unsigned(regs_.pending(kRegPower));
}

bool AD9912Model::hasPending() const {
  auto g = guard();
  return regs_.hasPending();
}

unsigned AD9912Model::reg(unsigned r) const {
  auto g = guard();
  if (r < kRegUpdate) {
    auto it = direct_.find(r);
    return it == direct_.end() ? 0 : it->second;
  }
  return unsigned(regs_.active(r));
}

int AD9912Model::updates() const {
  auto g = guard();
  return updates_;
}

int AD9912Model::softResets() const {
  auto g = guard();
  return resets_;
}

int AD9912Model::badFrames() const {
  auto g = guard();
  return bad_;
}
