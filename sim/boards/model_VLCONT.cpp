/*
 * Decodes the controller board's latched 3-byte images into its lines and keeps a bounded history
 * of them. The LF generator state, strobe edges and FCP transfers are rebuilt from that history on
 * request. sim_attachVlcont binds the pin words, the battery ADC on module 0 and the TPT driver to
 * the board model at the base.
 */
#include "sim/boards/model_VLCONT.h"

#include "foundation/vlspi.h"
#include "sim/boards/model_Tpt.h"
#include "sim/chips/model_AD5432.h"
#include "sim/chips/model_AD5932.h"
#include "sim/wiring.h"

namespace {
bool bitOf(uint32_t image, unsigned n) { return (image >> n) & 1; }
}  // namespace

VlcontLines sim_vlcontDecode(uint32_t v) {
  VlcontLines l{};
  l.lfgSquare = bitOf(v, 0);
  l.funcoutPath = bitOf(v, 1);
  l.pulmInternal = bitOf(v, 2);
  l.pulseOutput = bitOf(v, 3);
  l.lfgOff = bitOf(v, 4);
  l.lfgStrobe = bitOf(v, 6);
  l.rfOn = bitOf(v, 7);
  l.eattLine = ((v >> 9) & 7) | (bitOf(v, 8) ? 8u : 0u);
  l.dcdc = bitOf(v, 12);
  l.ledOut5 = bitOf(v, 13);
  l.umodamLfg = bitOf(v, 14);
  l.funcoutDac = bitOf(v, 15);
  l.ledReady = bitOf(v, 16);
  l.ledRemote = bitOf(v, 17);
  l.ledError = bitOf(v, 18);
  l.resetSelect = bitOf(v, 19);
  l.fan = bitOf(v, 20);
  l.ledOut2to4 = (v >> 21) & 7;
  return l;
}

void VlcontBatteryModel::read(const SpiXfer&, uint8_t* wire, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  ++reads_;
  // Raws {a, b} read as a, b, a and so on, and the cycle advances even on transfers too short to
  // receive the bytes; an empty list reads 0xFFFF.
  const uint16_t raw = raws_.empty() ? 0xFFFF : raws_[next_++ % raws_.size()];
  if (n >= 2) {
    wire[0] = uint8_t(raw >> 8);
    wire[1] = uint8_t(raw);
  }
}

void VlcontBatteryModel::setRaws(std::vector<uint16_t> raws) {
  std::lock_guard<std::mutex> g(m_);
  raws_ = std::move(raws);
  next_ = 0;
}

int VlcontBatteryModel::reads() const {
  std::lock_guard<std::mutex> g(m_);
  return reads_;
}

void VlcontBoardModel::latched(const std::vector<uint8_t>& image) {
  uint32_t v = 0;
  // image[0] is the least significant byte, so {0x01, 0x02, 0x03} gives 0x030201.
  for (size_t i = image.size(); i > 0; --i) v = (v << 8) | image[i - 1];
  history_.push_back(v);
  if (history_.size() > kHistory) history_.pop_front();
}

std::vector<uint32_t> VlcontBoardModel::history() const {
  auto g = guard();
  return {history_.begin(), history_.end()};
}

void VlcontBoardModel::clearHistory() {
  auto g = guard();
  history_.clear();
}

uint32_t VlcontBoardModel::pinWord(int request) const {
  switch (request) {
    case VLKO_PIN_STATUS:
      return status_;
    case VLKO_PIN_RESET:
      // Bit 19 of the current image chooses which of the two words this pin shows.
      return bit(19) ? reset_ : phstatus_;
    case VLKO_PIN_REF_LD:
      return refLd_;
    case VLKO_PIN_REF_LD_FILT:
      return refLdFilt_;
    default:
      return 0;
  }
}

std::vector<uint32_t> VlcontBoardModel::triggerWords() const {
  std::vector<uint32_t> out;
  for (const SpiLogEntry& e : sim_bus().log(VLKO_TRIGGER))
    if (e.result == 0 && !e.words.empty()) out.push_back(e.words[0]);
  return out;
}

VlcontLfgState VlcontBoardModel::lfg() const {
  VlcontLfgState s{};
  const VlcontLines l = lines();
  s.squareLine = l.lfgSquare;
  s.off = l.lfgOff;
  bool strobe = false;
  for (uint32_t image : history()) {
    const bool now = (image >> 6) & 1;
    // Counting starts from a low strobe, so a history that begins with bit 6 set counts one edge
    // there.
    s.strobes += now && !strobe;
    strobe = now;
  }
  if (const auto* dds = sim_chipAt<AD5932Model>(base_ + 4)) {
    constexpr double kClock = 10e6;
    s.dacOn = dds->dacOn();
    s.shape = dds->msbout() ? 2 : dds->sine() ? 0 : 1;
    // The frequency is the start word over 2^24 of the 10 MHz clock, so 0x100000 gives 625 kHz.
    s.frequency = dds->startWord() * kClock / 16777216.0;
  }
  if (const auto* dac = sim_chipAt<AD5432Model>(base_ + 5)) s.code = dac->code();
  s.running = s.dacOn && !s.off;
  return s;
}

std::vector<uint32_t> VlcontBoardModel::fcpWords(int mode) const {
  std::vector<uint32_t> out;
  for (uint32_t image : history())
    out.push_back(mode == 16 ? (image & 0x1FFu) | ((image >> 1) & 0x1FE00u) : image & 0x1FFu);
  return out;
}

std::vector<FcpTransfer> VlcontBoardModel::fcpTransfers(int mode) const {
  const std::vector<uint32_t> words = fcpWords(mode);
  std::vector<FcpTransfer> out;
  const unsigned addressBits = mode == 16 ? 8 : 4;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    // A word with bit 0 set must be followed at once by the same word with bit 0 clear.
    if (!(words[i] & 1) || words[i + 1] != (words[i] & ~1u)) continue;
    const uint32_t w = words[i] >> 1;
    // In mode 8, words 0xA7 then 0xA6 give 0xA7 >> 1 = 0x53, which is address 3 and data 5.
    out.push_back({w & ((1u << addressBits) - 1), w >> addressBits});
  }
  return out;
}

void sim_attachVlcont(unsigned base, int, int) {
  VlcontBoardModel* m = sim_chipAt<VlcontBoardModel>(base);
  // Without a board model at base, nothing is bound and the driver is not registered.
  if (!m) return;
  m->setBase(base);
  SpiBus& bus = sim_bus();
  for (int request : {VLKO_PIN_STATUS, VLKO_PIN_RESET, VLKO_PIN_REF_LD, VLKO_PIN_REF_LD_FILT})
    bus.setPinSource(request, [m, request] { return m->pinWord(request); });
  bus.setModule0(&m->battery());
  sim_attachTptDriver();
}
