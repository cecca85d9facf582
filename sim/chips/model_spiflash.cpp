/*
 * Emulates a SPI NOR flash whose array is a file accessed with pread and pwrite. A transaction
 * runs select, write calls that buffer the host's bytes in cmd_, read calls answered at once from
 * cmd_[0], and deselect, which decodes the buffered command; program, erase and register writes
 * there also start a busy period. The entry points defined here, apart from the constructor and
 * destructor, take m_, and the private helpers run with it held.
 */
#include "sim/chips/model_spiflash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/fsroot.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// Creates each directory prefix, searching from index 1 so a leading '/' gives no empty name;
// mkdir errors are ignored.
void makeParents(const std::string& file) {
  for (size_t p = file.find('/', 1); p != std::string::npos; p = file.find('/', p + 1))
    ::mkdir(file.substr(0, p).c_str(), 0755);
}

bool fullWrite(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

}  // namespace

// The file is kept only when its size equals the geometry's; otherwise it is refilled with 0xFF,
// so it starts erased. If open fails, fd_ stays negative, reads give 0xFF and writes are dropped.
SpiFlashModel::SpiFlashModel(SpiFlashGeometry g, const std::string& path) : g_(std::move(g)) {
  const std::string file = fsroot_path(path);
  makeParents(file);
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  struct stat st{};
  if (::fstat(fd_, &st) == 0 && uint64_t(st.st_size) == g_.size) return;
  if (::ftruncate(fd_, 0) != 0) return;
  std::vector<uint8_t> ff(65536, 0xFF);
  for (uint32_t a = 0; a < g_.size; a += uint32_t(ff.size()))
    fullWrite(fd_, ff.data(), std::min<size_t>(ff.size(), g_.size - a), off_t(a));
}

SpiFlashModel::~SpiFlashModel() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- transaction ----

void SpiFlashModel::select(const SpiXfer&) {
  Guard g(m_);
  inTxn_ = true;
  cmd_.clear();
  readPos_ = 0;
}

void SpiFlashModel::write(const SpiXfer&, const uint8_t* wire, size_t n) {
  Guard g(m_);
  if (!linked_) {
    ++dropped_;
    return;
  }
  cmd_.insert(cmd_.end(), wire, wire + n);
}

// The 0xFF prefill answers unknown opcodes, an unlinked chip and an empty command as an idle line.
void SpiFlashModel::read(const SpiXfer&, uint8_t* wire, size_t n) {
  Guard g(m_);
  std::fill_n(wire, n, 0xFF);
  if (!linked_ || cmd_.empty()) return;
  const uint8_t op = cmd_[0];
  // Served even while busy. Each status read call samples busy and then spends one poll, so with
  // polls set to 2 and no time, the first two report busy and the third ready.
  if (op == 0x05) {
    ++statusReads_;
    const bool b = busyLocked();
    if (busyPollsLeft_ > 0) --busyPollsLeft_;
    std::fill_n(wire, n, uint8_t((sr1_ & 0xFC) | (wel_ ? 2 : 0) | (b ? 1 : 0)));
    return;
  }
  if (busyLocked()) {
    ++busyViolations_;
    return;
  }
  const uint8_t readOp = g_.s25fl ? 0x13 : 0x03;
  if (op == 0x35) {
    std::fill_n(wire, n, g_.s25fl ? cr_ : sr2_);
  } else if (op == 0x15 && !g_.s25fl) {
    std::fill_n(wire, n, sr3_);
  } else if (op == 0x9F && g_.s25fl) {
    for (size_t i = 0; i < n; ++i, ++readPos_)
      wire[i] = readPos_ < g_.id.size() ? g_.id[readPos_] : 0xFF;
  } else if (op == 0x90 && !g_.s25fl && cmd_.size() >= 4 && g_.id.size() >= 2) {
    for (size_t i = 0; i < n; ++i, ++readPos_) wire[i] = g_.id[readPos_ % 2];
  } else if (op == readOp && cmd_.size() >= 1 + g_.addressBytes) {
    uint32_t a = (addressOf(1) + readPos_) % g_.size;
    for (size_t done = 0; done < n;) {
      const uint32_t k = uint32_t(std::min<size_t>(n - done, g_.size - a));
      readBytes(a, wire + done, k);
      done += k;
      a = (a + k) % g_.size;
    }
    readPos_ += uint32_t(n);
  }
}

void SpiFlashModel::deselect(const SpiXfer&) {
  Guard g(m_);
  if (!inTxn_) return;
  inTxn_ = false;
  if (!cmd_.empty()) decode();
  cmd_.clear();
}

// Big-endian from cmd_[at], reduced modulo the size; callers check that cmd_ holds addressBytes
// bytes there.
uint32_t SpiFlashModel::addressOf(size_t at) const {
  uint32_t a = 0;
  for (unsigned i = 0; i < g_.addressBytes; ++i) a = (a << 8) | cmd_[at + i];
  return a % g_.size;
}

// Read opcodes were answered during the transaction and end here. While busy, only the S25FL
// opcodes F0, 66 and 99 get past; anything else counts a busy violation.
void SpiFlashModel::decode() {
  const uint8_t op = cmd_[0];
  const bool isReset = g_.s25fl && (op == 0xF0 || op == 0x66 || op == 0x99);
  const bool isRead = op == 0x05 || op == 0x35 || op == 0x15 || op == 0x9F || op == 0x90 || op == 0x03 || op == 0x13;
  if (isRead) return;
  if (!isReset && busyLocked()) {
    ++busyViolations_;
    return;
  }
  const size_t withAddress = 1 + g_.addressBytes;
  const uint8_t programOp = g_.s25fl ? 0x12 : 0x02;
  const uint8_t sectorOp = g_.s25fl ? 0xDC : 0x20;
  // Consumes the enable: both latches clear whether the command is allowed or not. volatileOk lets
  // the S25FL's 0x50 latch stand in for 0x06.
  auto needWel = [&](bool volatileOk) {
    const bool ok = wel_ || (volatileOk && volatileWe_);
    if (!ok) ++welViolations_;
    wel_ = volatileWe_ = false;
    return ok;
  };
  switch (op) {
    case 0x06:
      wel_ = true;
      return;
    case 0x04:
      wel_ = false;
      return;
    case 0x50:
      if (g_.s25fl) volatileWe_ = true;
      return;
    case 0x01: {
      // Computed before needWel clears the latches: a write enabled only by 0x50 changes CR1 in
      // force but not its non-volatile copy. A write without a data byte returns before needWel,
      // keeping the enable.
      const bool volatileOnly = g_.s25fl && !wel_ && volatileWe_;
      if (cmd_.size() < 2 || !needWel(g_.s25fl)) return;
      sr1_ = cmd_[1] & 0xFC;
      if (cmd_.size() >= 3) {
        if (g_.s25fl) {
          cr_ = cmd_[2];
          if (!volatileOnly) crNv_ = cmd_[2];
        } else {
          sr2_ = cmd_[2];
        }
      }
      startBusy(Op::RegisterWrite);
      return;
    }
    case 0xC7:
    case 0x60:
      if (!needWel(false)) return;
      eraseUnit(op, 0, g_.size);
      startBusy(Op::ChipErase);
      return;
    case 0xF0:
    case 0x99:
      // 0x99 acts only after 0x66 armed it; commands falling through past the switch disarm it.
      // Reset reloads CR1 from its non-volatile copy and ends busy time and polls, but not
      // setBusyForever.
      if (!g_.s25fl || (op == 0x99 && !resetEnabled_)) break;
      ++resets_;
      resetEnabled_ = false;
      wel_ = volatileWe_ = false;
      cr_ = crNv_;
      busyUntil_ = 0;
      busyPollsLeft_ = 0;
      return;
    case 0x66:
      if (!g_.s25fl) break;
      resetEnabled_ = true;
      return;
    default:
      break;
  }
  resetEnabled_ = false;
  // Program needs at least one data byte after the address. Erases round down to their unit:
  // sector 4096 and address 0x12345 erase from 0x12000.
  if (op == programOp && cmd_.size() > withAddress) {
    if (!needWel(false)) return;
    program(addressOf(1), cmd_.data() + withAddress, cmd_.size() - withAddress);
    startBusy(Op::Program);
  } else if (op == sectorOp && cmd_.size() >= withAddress) {
    if (!needWel(false)) return;
    eraseUnit(op, addressOf(1) / g_.sector * g_.sector, g_.sector);
    startBusy(Op::SectorErase);
  } else if (op == 0xD8 && g_.block && cmd_.size() >= withAddress) {
    if (!needWel(false)) return;
    eraseUnit(op, addressOf(1) / g_.block * g_.block, g_.block);
    startBusy(Op::BlockErase);
  }
}

// ---- array ----

void SpiFlashModel::readBytes(uint32_t address, uint8_t* out, uint32_t n) const {
  std::fill_n(out, n, 0xFF);
  if (fd_ < 0) return;
  for (uint32_t done = 0; done < n;) {
    ssize_t r = ::pread(fd_, out + done, n - done, off_t(address) + done);
    if (r <= 0) break;
    done += uint32_t(r);
  }
}

void SpiFlashModel::writeBytes(uint32_t address, const uint8_t* in, uint32_t n) {
  if (fd_ >= 0) fullWrite(fd_, in, n, off_t(address));
}

// Logs the erase, fills the unit with 0xFF, then rewrites each stuck-at-0 byte in it with its mask
// cleared: mask 0x81 leaves 0x7E.
void SpiFlashModel::eraseUnit(uint8_t op, uint32_t start, uint32_t n) {
  erases_.push({op, start});
  std::vector<uint8_t> ff(std::min<uint32_t>(n, 65536), 0xFF);
  for (uint32_t a = start; a < start + n; a += uint32_t(ff.size()))
    writeBytes(a, ff.data(), std::min<uint32_t>(uint32_t(ff.size()), start + n - a));
  for (auto [a, mask] : stuck0_)
    if (a >= start && a - start < n) {
      uint8_t v = uint8_t(0xFF & ~mask);
      writeBytes(a, &v, 1);
    }
}

// Counted per page base before a pending failPrograms entry can swallow it. The data fills a page
// latch at offsets wrapping inside the page, and each touched byte is ANDed with its latch byte,
// so bits only fall to 0; stuck-at-1 bits are ORed into the latch. E.g. page 256, address 0x1F0
// and 32 bytes put bytes 16 to 31 at offsets 0 to 15 of page 0x100.
void SpiFlashModel::program(uint32_t address, const uint8_t* data, size_t n) {
  const uint32_t base = address / g_.page * g_.page;
  ++programs_[base];
  ++programCount_;
  auto fail = failPrograms_.find(base);
  if (fail != failPrograms_.end() && fail->second > 0) {
    --fail->second;
    return;
  }
  // The page buffer: bytes past the page end wrap to its start.
  std::vector<uint8_t> latch(g_.page, 0xFF);
  std::vector<bool> touched(g_.page, false);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t off = uint32_t((address - base + i) % g_.page);
    latch[off] = data[i];
    touched[off] = true;
  }
  std::vector<uint8_t> cur(g_.page);
  readBytes(base, cur.data(), g_.page);
  for (uint32_t off = 0; off < g_.page; ++off) {
    if (!touched[off]) continue;
    auto s1 = stuck1_.find(base + off);
    const uint8_t keep = s1 == stuck1_.end() ? 0 : s1->second;
    cur[off] &= uint8_t(latch[off] | keep);
  }
  writeBytes(base, cur.data(), g_.page);
}

// ---- busy ----

bool SpiFlashModel::busyLocked() const {
  return busyForever_ || busyPollsLeft_ > 0 || platform_clock_ns() < busyUntil_;
}

// Without a setting for op, time and polls are zero and the chip is ready at once; each start
// replaces what remained.
void SpiFlashModel::startBusy(Op op) {
  const Busy b = busyCfg_.count(op) ? busyCfg_.at(op) : Busy{};
  busyUntil_ = b.ns ? platform_clock_ns() + b.ns : 0;
  busyPollsLeft_ = b.polls;
}

void SpiFlashModel::setBusyTime(Op op, uint64_t ns) {
  Guard g(m_);
  busyCfg_[op].ns = ns;
}
void SpiFlashModel::setBusyPolls(Op op, int reads) {
  Guard g(m_);
  busyCfg_[op].polls = reads;
}
void SpiFlashModel::setBusyForever(bool on) {
  Guard g(m_);
  busyForever_ = on;
}
void SpiFlashModel::setLinked(bool on) {
  Guard g(m_);
  linked_ = on;
}
// Masks accumulate by OR at the wrapped address; stuck-at-1 acts at the next program and
// stuck-at-0 at the next erase, leaving present contents as they are.
void SpiFlashModel::stuckAtOne(uint32_t address, uint8_t mask) {
  Guard g(m_);
  stuck1_[address % g_.size] |= mask;
}
void SpiFlashModel::stuckAtZero(uint32_t address, uint8_t mask) {
  Guard g(m_);
  stuck0_[address % g_.size] |= mask;
}
void SpiFlashModel::failPrograms(uint32_t address, int k) {
  Guard g(m_);
  // Keyed by page base, as program() counts: page 256 and address 0x1234 set page 0x1200; k
  // replaces any count left.
  failPrograms_[address % g_.size / g_.page * g_.page] = k;
}
void SpiFlashModel::setId(std::vector<uint8_t> id) {
  Guard g(m_);
  g_.id = std::move(id);
}

std::vector<uint8_t> SpiFlashModel::contents(uint32_t address, uint32_t n) const {
  Guard g(m_);
  std::vector<uint8_t> out(n);
  readBytes(address, out.data(), n);
  return out;
}
// Writes the file directly: no write enable, no bit ANDing, no stuck bits and no busy.
void SpiFlashModel::load(uint32_t address, const std::vector<uint8_t>& bytes) {
  Guard g(m_);
  writeBytes(address, bytes.data(), uint32_t(bytes.size()));
}

// Same byte as a status read, without spending a poll or counting a read.
uint8_t SpiFlashModel::status1() const {
  Guard g(m_);
  return uint8_t((sr1_ & 0xFC) | (wel_ ? 2 : 0) | (busyLocked() ? 1 : 0));
}
uint8_t SpiFlashModel::config() const {
  Guard g(m_);
  return g_.s25fl ? cr_ : sr2_;
}
bool SpiFlashModel::busy() const {
  Guard g(m_);
  return busyLocked();
}
std::vector<SpiFlashModel::Erase> SpiFlashModel::erases() const {
  Guard g(m_);
  return erases_.snapshot();
}
int SpiFlashModel::programs(uint32_t pageAddress) const {
  Guard g(m_);
  auto it = programs_.find(pageAddress);
  return it == programs_.end() ? 0 : it->second;
}
int SpiFlashModel::programCount() const {
  Guard g(m_);
  return programCount_;
}
int SpiFlashModel::welViolations() const {
  Guard g(m_);
  return welViolations_;
}
int SpiFlashModel::busyViolations() const {
  Guard g(m_);
  return busyViolations_;
}
int SpiFlashModel::resets() const {
  Guard g(m_);
  return resets_;
}
int SpiFlashModel::statusReads() const {
  Guard g(m_);
  return statusReads_;
}
int SpiFlashModel::droppedUnlinked() const {
  Guard g(m_);
  return dropped_;
}
