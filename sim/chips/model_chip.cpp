/*
 * Runs the chip-select protocol shared by the models. select() starts a transaction. write()
 * gathers the bytes of accepted modes. read() answers at once through answer(). deselect() hands
 * the gathered bytes to frame(). Every step locks the model mutex. The file also holds the
 * latch-on-update register map, the scripted input value, and a router that splits one slave
 * address between a write model and a read model, selecting each of them only when it is first
 * used.
 */
#include "sim/chips/model_chip.h"

#include <algorithm>

void ChipModel::select(const SpiXfer& x) {
  auto g = guard();
  bytes_.clear();
  // Clearing wrote_ here means a transaction with only reads delivers no frame.
  wrote_ = false;
  first_ = x;
}

bool ChipModel::accepts(uint32_t mode) const {
  return modes_.empty() || std::find(modes_.begin(), modes_.end(), mode) != modes_.end();
}

void ChipModel::write(const SpiXfer& x, const uint8_t* wire, size_t n) {
  auto g = guard();
  if (!accepts(x.mode)) {
    ++wrongMode_;
    return;
  }
  // frame() receives the transfer word of the first accepted write, not of the select.
  if (!wrote_) first_ = x;
  wrote_ = true;
  // A zero-length write still sets wrote_, so deselect delivers an empty frame and counts it.
  bytes_.insert(bytes_.end(), wire, wire + n);
}

void ChipModel::read(const SpiXfer& x, uint8_t* wire, size_t n) {
  auto g = guard();
  if (!accepts(x.mode)) {
    ++wrongMode_;
    return;
  }
  // After a wrong-mode read the model leaves the caller's buffer untouched.
  answer(x, wire, n);
}

void ChipModel::deselect(const SpiXfer&) {
  auto g = guard();
  // Transactions in which nothing was accepted skip frame() and the frame count.
  if (!wrote_) return;
  wrote_ = false;
  ++frames_;
  std::vector<uint8_t> b;
  // Swapping out the bytes leaves the buffer empty before frame() runs.
  b.swap(bytes_);
  frame(first_, b);
}

int ChipModel::wrongModeFrames() const {
  auto g = guard();
  return wrongMode_;
}

int ChipModel::frames() const {
  auto g = guard();
  return frames_;
}

uint64_t ChipModel::wireValue(const uint8_t* wire, size_t n) {
  uint64_t v = 0;
  // For example, {0x12, 0x34} gives 0x1234. With more than 8 bytes, only the last 8 remain.
  for (size_t i = 0; i < n; ++i) v = (v << 8) | wire[i];
  return v;
}

void ChipModel::putWire(uint64_t value, uint8_t* wire, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    size_t shift = 8 * (n - 1 - i);
    // Shifting by 64 or more is undefined behaviour, so bytes more than 8 from the end are set to
    // 0. For example, 0x1234 with n = 3 gives 00 12 34.
    wire[i] = shift < 64 ? static_cast<uint8_t>(value >> shift) : 0;
  }
}

void LatchedRegisters::latch() {
  // The map holds one value per register, so the last write before the update wins.
  for (auto& [reg, v] : pending_) active_[reg] = v;
  pending_.clear();
}

uint64_t LatchedRegisters::active(unsigned reg, uint64_t dflt) const {
  auto it = active_.find(reg);
  return it == active_.end() ? dflt : it->second;
}

uint64_t LatchedRegisters::pending(unsigned reg, uint64_t dflt) const {
  auto it = pending_.find(reg);
  // Falls back to the active value, then to the default.
  return it == pending_.end() ? active(reg, dflt) : it->second;
}

int64_t ScriptedValue::next() {
  if (!queue_.empty()) {
    int64_t v = queue_.front();
    queue_.pop_front();
    return v;
  }
  // Each call consumes one queued value. Once the queue is empty, the source is called every time,
  // or the steady value is returned if no source is set.
  return source_ ? source_() : steady_;
}

void SpiDirectionRouter::join(SpiModel* m, const SpiXfer& x) {
  // A null model is skipped. A model is selected only on its first use in a transaction, so one
  // model serving both directions is selected once.
  if (!m || std::find(active_.begin(), active_.end(), m) != active_.end()) return;
  active_.push_back(m);
  m->select(x);
}

void SpiDirectionRouter::write(const SpiXfer& x, const uint8_t* wire, size_t n) {
  join(writes_, x);
  if (writes_) writes_->write(x, wire, n);
}

void SpiDirectionRouter::read(const SpiXfer& x, uint8_t* wire, size_t n) {
  join(reads_, x);
  if (reads_) reads_->read(x, wire, n);
}

void SpiDirectionRouter::deselect(const SpiXfer& x) {
  std::vector<SpiModel*> done;
  // Emptying active_ before calling out means the next transaction joins afresh, and each joined
  // model is deselected exactly once.
  done.swap(active_);
  for (SpiModel* m : done) m->deselect(x);
}

void SpiDirectionRouter::children(std::vector<SpiModel*>& out) const {
  if (writes_) out.push_back(writes_);
  // A model serving both directions is listed only once.
  if (reads_ && reads_ != writes_) out.push_back(reads_);
}
