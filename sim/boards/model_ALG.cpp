#include "sim/boards/model_ALG.h"

#include <array>


namespace {

bool bitOf(const std::vector<uint8_t>& image, unsigned n) {
  return n / 8 < image.size() && ((image[n / 8] >> (n % 8)) & 1);
}

// Where the roles sit on each register layout.
struct Layout {
  unsigned dividerPower, selA, selB, counterPower, vga1, vga2;
  std::array<unsigned, 4> caps;  // IN1..IN4
};
constexpr Layout k1B = {1, 2, 3, 21, 30, 31, {26, 27, 28, 29}};
constexpr Layout k2x = {0, 1, 2, 4, 16, 18, {42, 40, 39, 41}};

unsigned ratioOf(bool a, bool b) {
  if (!a && !b) return 1;
  if (a && b) return 2;
  return a ? 8 : 4;
}

AlgSwitches decode(int version, const std::vector<uint8_t>& im) {
  AlgSwitches s;
  if (version < 0 || version > 5) return s;
  auto bit = [&](unsigned n) { return bitOf(im, n); };
  const bool oneBC = version <= 1, twoA = version == 2, twoD = version == 5;
  const Layout& L = oneBC ? k1B : k2x;
  s.dividerPower = bit(L.dividerPower);
  s.dividerRatio = ratioOf(bit(L.selA), bit(L.selB));
  s.counterPower = bit(L.counterPower);
  s.vga1 = bit(L.vga1);
  s.vga2 = bit(L.vga2);
  for (unsigned i = 0; i < 4; ++i)
    if (bit(L.caps[i])) s.loopCapSwitches |= 1u << i;

  if (oneBC) {
    for (unsigned n : {4u, 5u, 6u, 7u, 9u})
      if (bit(n)) s.dutInputBits |= 1u << n;
    s.counterRangeUHF = bit(22);
    s.dutDetector = bit(24);
    s.tuneSourceCal = bit(32);
    s.tuneSourceLoop = bit(33);
    s.tuneLoadExt = bit(34);
    s.tuneLoadInt = bit(35);
    const bool b37 = bit(37), b38 = bit(38), b39 = bit(39);
    if (!b37 && b38 && !b39)
      s.reference = AlgSwitches::Ref::Internal;
    else if (!b37 && !b38 && !b39)
      s.reference = AlgSwitches::Ref::ExternalDirect;
    else if (b37 && !b38 && b39)
      s.reference = AlgSwitches::Ref::ExternalAttAmp;
    return s;
  }

  s.dutMux = (bit(8) ? 2u : 0u) | (bit(10) ? 1u : 0u);
  s.ifCounterMux = bit(15);
  s.ifFilterSelect = (bit(13) ? 2u : 0u) | (bit(14) ? 1u : 0u);
  s.acCoupling = bit(20);
  s.filter5MDisabled = bit(22);
  s.filterSection = bit(23);
  s.filter50M = bit(24);
  s.filter20M = bit(25);
  s.ifMuxSelect = (bit(26) ? 2u : 0u) | (bit(27) ? 1u : 0u);
  s.ifMuxEnabled = bit(28);
  s.basebandAmpDisabled = bit(29);
  s.refMux = bit(31);
  s.bit12 = bit(12);
  for (unsigned n = 34; n <= 38; ++n)
    if (bit(n)) s.detectorSelects |= 1u << (n - 34);
  s.tuneLoopInt = bit(43);
  s.tuneLoopExt = bit(44);
  s.tuneCalExt = bit(45);
  s.tuneCalInt = bit(46);
  s.dutTuneOutput = bit(47);

  // Counter stages /4, /16, /64 are in the path when their bit is clear; the
  // extra stage of 2B-2D when its bit is set.
  if (!twoA && bit(11))
    s.counterDivider = twoD ? 512 : 256;
  else if (!bit(9))
    s.counterDivider = 64;
  else if (!bit(7))
    s.counterDivider = 16;
  else if (!bit(6))
    s.counterDivider = 4;
  else
    s.counterDivider = 1;

  if (twoA) {
    s.preamp2A = bit(5);
    s.lo2 = bit(11);
    s.fmDiscriminator = bit(17);
    s.externalLo = bit(33);
    s.dutDetector = bit(35);
  } else {
    s.subBand = bit(5);
    s.counterMuxDut = bit(3);
    s.preampPath0 = bit(32);
    s.counterOn = bit(38);
  }
  if (twoD) {
    s.pulseGain0dB = bit(17);
    s.pulseFilter = bit(19);
    s.pulseEnable = bit(33);
  }
  return s;
}

}  // namespace

AlgBoardModel::AlgBoardModel(int board, int version, unsigned registerBytes)
    : ShiftRegisterInModel(registerBytes), board_(board), version_(version) {}

AlgSwitches AlgBoardModel::switches() const {
  auto g = guard();
  return sw_;
}

int AlgBoardModel::latches() const {
  auto g = guard();
  return latches_;
}

void AlgBoardModel::latched(const std::vector<uint8_t>& image) {
  sw_ = decode(version_, image);
  ++latches_;
}
