/*
 * Decodes each transfer's bytes into commands by their first byte, appends them to a log, and
 * keeps a register file that long commands write and register reads answer. Every byte received is
 * also kept in order. All methods except setReadable take the one mutex, so a test can read the
 * log, the bytes and the registers while transfers arrive.
 */
#include "sim/boards/model_FsStream.h"
#include "foundation/scpi_errors.h"

namespace {
// The first byte's immediate flag; it is masked off before the kind is chosen, so immediate and
// buffered commands decode alike.
constexpr uint8_t kImm = 0x20;
}

void FsStreamModel::apply(const FsStreamCommand& c) {
  // Only long commands change registers: op 0 writes, 2 sets bits, 3 clears bits; other ops are
  // logged only. It runs under receive's lock.
  if (c.kind != FsStreamCommand::Long) return;
  uint64_t& r = regs_[c.reg];
  switch (c.op) {
    case 0: r = c.value; break;
    case 2: r |= c.value; break;
    case 3: r &= ~c.value; break;
    default: break;
  }
}

int FsStreamModel::receive(const uint8_t* b, uint32_t n, bool) {
  std::lock_guard<std::mutex> g(m_);
  wire_.insert(wire_.end(), b, b + n);
  uint32_t i = 0;
  while (i < n) {
    const uint8_t first = b[i];
    const uint8_t plain = first & ~kImm;
    FsStreamCommand c{FsStreamCommand::Unknown, (first & kImm) != 0, first, 0, 0, {}};
    uint32_t len = 1;
    // Long: the low nibble counts the data bytes after the op and register bytes, so 0xD2 spans 5
    // bytes and its value is the two data bytes, most significant first. A transfer ending early
    // shortens the command and missing op or register bytes read as 0.
    if ((plain & 0xF0) == 0xD0) {
      const uint32_t data = plain & 0xF;
      len = 3 + data;
      if (i + len > n) len = n - i;
      c.kind = FsStreamCommand::Long;
      c.op = i + 1 < n ? b[i + 1] : 0;
      c.reg = i + 2 < n ? b[i + 2] : 0;
      for (uint32_t k = 3; k < len; ++k) c.value = c.value << 8 | b[i + k];
    } else if ((plain & 0xF0) == 0xC0) {
      c.kind = FsStreamCommand::Short;
      c.immediate = false;
      c.op = first;
    } else if (plain == 0x8F) {
      c.kind = FsStreamCommand::SpiModule;
      len = 2;
      c.reg = i + 1 < n ? b[i + 1] : 0;
    } else if (plain == 0x84) {
      c.kind = FsStreamCommand::Deselect;
    } else if ((plain & 0xF0) == 0x90) {
      c.kind = FsStreamCommand::SpiChunk;
      // The low nibble plus one data bytes follow the first: 0x93 spans 5 bytes. Any first byte
      // not matched here stays a one-byte Unknown.
      len = 1 + (plain & 0xF) + 1;
    } else if ((plain & 0xF0) == 0x80) {
      c.kind = FsStreamCommand::SpiHeader;
      len = 3;
      c.value = i + 1 < n ? b[i + 1] : 0;
      c.reg = i + 2 < n ? b[i + 2] : 0;
    }
    // Clipping keeps bytes inside the transfer; a command is never joined across transfers.
    if (i + len > n) len = n - i;
    c.bytes.assign(b + i, b + i + len);
    apply(c);
    log_.push_back(std::move(c));
    i += len;
  }
  return 0;
}

int FsStreamModel::read(uint8_t reg, uint32_t, uint32_t* word) {
  std::lock_guard<std::mutex> g(m_);
  // With reads off, the default, *word is left unchanged. Unwritten registers read 0, and only the
  // low 32 bits of a value are returned.
  if (!readable_) return kScpiTimeOut;
  auto it = regs_.find(reg);
  *word = it == regs_.end() ? 0 : uint32_t(it->second);
  return 0;
}

void FsStreamModel::preset(uint8_t reg, uint64_t value) {
  std::lock_guard<std::mutex> g(m_);
  regs_[reg] = value;
}

uint64_t FsStreamModel::reg(uint8_t reg) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second;
}

std::vector<FsStreamCommand> FsStreamModel::log() const {
  std::lock_guard<std::mutex> g(m_);
  return log_;
}

// Log and wire are cleared together so they stay in step; registers are kept.
void FsStreamModel::clearLog() {
  std::lock_guard<std::mutex> g(m_);
  log_.clear();
  wire_.clear();
}

std::vector<uint8_t> FsStreamModel::wire() const {
  std::lock_guard<std::mutex> g(m_);
  return wire_;
}
