/*
 * Models the AD9164 register port. write keeps a held select's mode-0 bytes so that answer can
 * stream reads from their instruction. frame passes a write's data bytes to store, and store logs
 * each byte and restores the setReg presets on a soft reset.
 */
#include "sim/chips/model_AD9164.h"

namespace {
constexpr unsigned kRegSpiConfig = 0x000;
constexpr uint8_t kSoftReset = 0x81;
constexpr unsigned kRegMask = 0x7FFF;
}  // namespace

void AD9164Model::select(const SpiXfer& x) {
  ChipModel::select(x);
  auto g = guard();
  // A new select starts a new instruction, and reads restart at its register.
  txn_.clear();
  readOffset_ = 0;
}

void AD9164Model::write(const SpiXfer& x, const uint8_t* wire, size_t n) {
  ChipModel::write(x, wire, n);
  // Bytes of other modes never form a read instruction.
  if (x.mode != 0) return;
  auto g = guard();
  txn_.insert(txn_.end(), wire, wire + n);
}

void AD9164Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() < 2) {
    ++bad_;
    return;
  }
  const unsigned instr = (unsigned(wire[0]) << 8) | wire[1];
  if (instr & 0x8000) return;  // a read: its data went out already
  unsigned r = instr & kRegMask;
  for (size_t i = 2; i < wire.size(); ++i) store(r--, wire[i]);
}

void AD9164Model::answer(const SpiXfer&, uint8_t* wire, size_t n) {
  if (txn_.size() < 2 || !(txn_[0] & 0x80)) return;  // no read instruction: the idle byte
  const unsigned top = ((unsigned(txn_[0]) << 8) | txn_[1]) & kRegMask;
  for (size_t i = 0; i < n; ++i) {
    // Registers count down from the instruction's register and wrap through the mask, so top 0x000
    // is followed by 0x7FFF; unwritten registers read 0.
    const unsigned r = (top - unsigned(readOffset_++)) & kRegMask;
    auto it = regs_.find(r);
    wire[i] = it == regs_.end() ? 0 : it->second;
  }
}

void AD9164Model::store(unsigned r, uint8_t v) {
  r &= kRegMask;
  log_.push({r, v});
  if (r == kRegSpiConfig && (v & kSoftReset)) {
    ++resets_;
    if (stuck_) {
      regs_[r] = v;
      return;
    }
    // A reset restores the preset map, not the power-up state, so values given by setReg survive
    // it.
    regs_ = preset_;
    regs_[r] = static_cast<uint8_t>(v & ~kSoftReset);
    return;
  }
  regs_[r] = v;
}

unsigned AD9164Model::reg(unsigned r) const {
  auto g = guard();
  auto it = regs_.find(r & kRegMask);
  return it == regs_.end() ? 0 : it->second;
}

void AD9164Model::setReg(unsigned r, uint8_t v) {
  auto g = guard();
  regs_[r & kRegMask] = v;
  preset_[r & kRegMask] = v;
}

uint64_t AD9164Model::regs(unsigned first, unsigned n) const {
  auto g = guard();
  uint64_t v = 0;
  // k runs from n-1 down so that register first lands in the low byte: 0x11C=0x34 and 0x11D=0x12
  // give regs(0x11C, 2) = 0x1234.
  for (unsigned k = n; k-- > 0;) {
    auto it = regs_.find((first + k) & kRegMask);
    v = (v << 8) | (it == regs_.end() ? 0 : it->second);
  }
  return v;
}

std::vector<std::pair<unsigned, uint8_t>> AD9164Model::writeLog() const {
  auto g = guard();
  return log_.snapshot();
}

void AD9164Model::clearWriteLog() {
  auto g = guard();
  log_.clear();
}

int AD9164Model::softResets() const {
  auto g = guard();
  return resets_;
}

void AD9164Model::setResetStuck(bool on) {
  auto g = guard();
  stuck_ = on;
}

int AD9164Model::badFrames() const {
  auto g = guard();
  return bad_;
}
