/*
 * Decodes each image latched into a family-1 ALG board's shift register (1B to 2D) into its
 * switches, and from those switches, the chips bound at the board's base and the virtual DUT it
 * derives the carrier the mixer and counter see, the counter path, the analog path state and the
 * codes its AD7940s convert. sim_attachAlgBoard must run after the board's rows are attached: it
 * binds the chips and installs the ADC sources, and sends versions above 5 to the 3A-3C model. The
 * decoded switches, the latch count and the tune override are read and written under the model's
 * guard.
 */
#include "sim/boards/model_ALG.h"

#include <array>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/boards/beat_physics.h"
#include "sim/boards/model_ALG3.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5760.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_ADF4106.h"
#include "sim/chips/model_HMC624.h"
#include "sim/dut/dut.h"
#include "sim/wiring.h"

namespace {

// Bit n of the image, LSB first within byte n / 8; for example bit 33 is bit 1 of byte 4. A bit
// beyond the image reads as clear.
bool bitOf(const std::vector<uint8_t>& image, unsigned n) {
  return n / 8 < image.size() && ((image[n / 8] >> (n % 8)) & 1);
}

// Where the roles sit on each register layout.
struct Layout {
  // Register bit numbers of the roles that sit at different places on 1B/1C and 2A-2D.
  unsigned dividerPower, selA, selB, counterPower, vga1, vga2;
  std::array<unsigned, 4> caps;  // IN1..IN4
};
// k1B serves versions 0 and 1, k2x versions 2 to 5; caps are listed IN1 to IN4.
constexpr Layout k1B = {1, 2, 3, 21, 30, 31, {26, 27, 28, 29}};
constexpr Layout k2x = {0, 1, 2, 4, 16, 18, {42, 40, 39, 41}};

// Neither select gives 1, both give 2, A alone 8 and B alone 4.
unsigned ratioOf(bool a, bool b) {
  if (!a && !b) return 1;
  if (a && b) return 2;
  return a ? 8 : 4;
}

// A version outside 0..5 gets default switches. The shared roles are decoded first; 1B/1C then
// return early, and the rest reads the 2A-2D map, where several bit numbers mean different things
// on 2A.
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

  // dutInputBits keeps bits 4, 5, 6, 7 and 9 at their own positions, so pathState can compare
  // against a mask of bit numbers. The divider is in the path only with its power on, bits 4-7 set
  // and bit 9 clear.
  if (oneBC) {
    for (unsigned n : {4u, 5u, 6u, 7u, 9u})
      if (bit(n)) s.dutInputBits |= 1u << n;
    s.dividerInUse = s.dividerPower && bit(4) && bit(5) && bit(6) && bit(7) && !bit(9);
    s.prescaler = s.dividerInUse ? s.dividerRatio : 1;
    s.counterRangeUHF = bit(22);
    s.dutDetector = bit(24);
    s.tuneSourceCal = bit(32);
    s.tuneSourceLoop = bit(33);
    s.tuneLoadExt = bit(34);
    s.tuneLoadInt = bit(35);
    const bool b37 = bit(37), b38 = bit(38), b39 = bit(39);
    // Only three patterns of bits 37-39 name a reference; any other leaves it Undefined.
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
  // Register bits 34..38 become mask bits 0..4.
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

  // The sense of bit 10 (also A0 of the input multiplexer) is inverted on 2A: clear routes the DUT
  // through the divider there, set does on 2B-2D.
  s.dividerInUse = s.dividerPower && (twoA ? !bit(10) : bit(10));
  s.prescaler = s.dividerInUse ? s.dividerRatio : 1;

  // Bit 5 is the preamplifier on 2A and the sub-band select elsewhere; bit 11 selects LO2 on 2A,
  // while on 2B-2D the counter decode above read it as the extra stage.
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

// Each new image replaces the decoded switches wholesale and is counted.
void AlgBoardModel::latched(const std::vector<uint8_t>& image) {
  sw_ = decode(version_, image);
  ++latches_;
}

// On 1B/1C the counter division is the PLL's N on the UHF range and R on HF, or 0 without a PLL
// model, which leaves counterHz at 0. Without a carrier only the dividers are filled. Example: 1
// GHz with prescaler 4 gives 250 MHz at the mixer, and counter divider 64 gives 3.90625 MHz.
AlgSignal AlgBoardModel::signal() const {
  const AlgSwitches s = switches();
  AlgSignal out;
  out.prescaler = s.prescaler;
  out.counterDivider = s.counterDivider;
  if (version_ <= 1) out.counterDivider = pll_ ? (s.counterRangeUHF ? pll_->N() : pll_->R()) : 0;
  Dut& dut = sim_dut();
  out.present = dut.present();
  if (!out.present) return out;
  out.dutHz = dut.frequencyHz();
  out.mixerHz = out.dutHz / out.prescaler;
  if (out.counterDivider) out.counterHz = out.mixerHz / out.counterDivider;
  return out;
}

AlgCounterPath AlgBoardModel::counterPath() const {
  const AlgSwitches s = switches();
  const AlgSignal sig = signal();
  const AlgPathState p = pathState();
  AlgCounterPath c;
  c.divide = double(sig.prescaler) * sig.counterDivider;
  // Gain is 20 dB with the preamplifier, less 0.5 dB per attenuator step; with 6 steps that is 17
  // dB.
  c.gainDb = (p.preamplifier ? kSimAlgPreampGainDb : 0.0) - 0.5 * p.attenuationSteps;
  if (version_ <= 1) {
    c.powered = true;
    c.relayIndependent = true;
  } else if (version_ == 2) {
    c.powered = s.counterPower && !s.ifCounterMux;
    c.relayIndependent = true;
  } else {
    // 2B-2D leave relayIndependent false: the multiplexer picks an input, and with bit 3 clear it
    // taps the low band.
    c.powered = s.counterPower && s.counterOn && !s.ifCounterMux;
    c.tapsLowBand = !s.counterMuxDut;
  }
  return c;
}

// ---- analog state ----------------------------------------------------------------

namespace {
// AD5293 full scale. The resistance from wiper to terminal A is (1024 - wiper) / 1024 of it, so
// wiper 256 gives 75 kΩ; with no chip it is 0.
constexpr double kPotOhms = 100000;
double wiperToA(const AD5293Model* pots, unsigned chip) {
  return pots ? (1024.0 - pots->wiper(chip)) * kPotOhms / 1024 : 0;
}
// NaN and non-positive values give 0, values from 16383 up give 16383, and the rest are rounded to
// the nearest code.
uint16_t clampCode(double code) {
  if (!(code > 0)) return 0;
  return code >= 16383 ? 16383 : static_cast<uint16_t>(std::lround(code));
}
}  // namespace

// 31.9488 codes per dB above -125 dBm; for example -25 dBm gives 3194.88, converted as 3195.
double sim_algDetectorLaw(double dbm) { return (dbm + 125.0) * 0.0195 * 16384 / 10; }
uint16_t sim_algDetectorCode(double dbm) { return clampCode(sim_algDetectorLaw(dbm)); }
// 819.2 codes per volt; 7.2 V gives 5898.
uint16_t sim_algTuneCode(double volts) { return clampCode(volts * 16384 / 20); }

// 1B/1C carry the PLL at +4, the DUT attenuator at +1 and the pots at +8..+11; 2A-2D carry the
// pots at +3..+6 and DAC7 at +7. Both look for the AD5760 at +8. A chip that is not there binds as
// null.
void AlgBoardModel::bindChips(unsigned base) {
  // Looked up before taking the model's lock: the bus locks itself before a
  // model during transfers.
  const bool oneBC = version_ <= 1;
  ADF4106Model* pll = oneBC ? sim_chipAt<ADF4106Model>(base + 4) : nullptr;
  StepAttenuatorModel* dutAtt = oneBC ? sim_chipAt<HMC624Model>(base + 1) : nullptr;
  AD5293Model* pots12 = sim_chipAt<AD5293Model>(base + (oneBC ? 8 : 3));
  AD5293Model* pots34 = sim_chipAt<AD5293Model>(base + (oneBC ? 9 : 4));
  AD5293Model* pot5 = sim_chipAt<AD5293Model>(base + (oneBC ? 10 : 5));
  AD5293Model* pot6 = sim_chipAt<AD5293Model>(base + (oneBC ? 11 : 6));
  AD5640Model* dac7 = oneBC ? nullptr : sim_chipAt<AD5640Model>(base + 7);
  AD5760Model* dac8 = sim_chipAt<AD5760Model>(base + 8);
  auto g = guard();
  pll_ = pll;
  dutAtt_ = dutAtt;
  pots12_ = pots12;
  pots34_ = pots34;
  pot5_ = pot5;
  pot6_ = pot6;
  dac7_ = dac7;
  dac8_ = dac8;
}

AlgPathState AlgBoardModel::pathState() const {
  const AlgSwitches s = switches();
  AlgPathState p;
  const bool oneBC = version_ <= 1;
  if (oneBC) {
    // 1B/1C: the DC filter is bit 12 clear with 13 set, any other a band-pass.
    const std::vector<uint8_t> im = image();
    const bool dc = !bitOf(im, 12) && bitOf(im, 13);
    const int vga1 = version_ == 0 ? 26 : 20;
    // Band-pass adds 26 dB and VGA1 adds 26 dB on 1B or 20 dB on 1C; a 1C band-pass filter with
    // VGA1 gives 46 dB.
    p.ifGainDb = (dc ? 0 : 26) + (s.vga1 ? vga1 : 0);
    // Only the exact pattern of bits 5, 6 and 9 set, with 4 and 7 clear, counts as the amplifier
    // path.
    p.preamplifier = s.dutInputBits == ((1u << 5) | (1u << 6) | (1u << 9));
    p.attenuationSteps = dutAtt_ ? dutAtt_->steps() : 0;
  } else {
    // 2D: bit 17 takes the filter section's gain out (set for low gains).
    const bool sectionGain = s.filterSection && !(version_ == 5 && s.pulseGain0dB);
    // The filter section adds 20 dB, VGA2 12 dB and VGA1 24 dB, at most 56 dB.
    p.ifGainDb = (sectionGain ? 20 : 0) + (s.vga2 ? 12 : 0) + (s.vga1 ? 24 : 0);
    p.preamplifier = version_ == 2 ? s.preamp2A : s.preampPath0;
  }
  // Pot 1 and pot 3 are the first of their chains.
  p.r1 = wiperToA(pots12_, 0);
  p.r2 = wiperToA(pots12_, 1);
  p.r3 = wiperToA(pots34_, 0);
  // A capacitor is in while its switch bit is clear: all four set means none, and exactly one
  // clear picks capacitor 1 (IN2), 2 (IN3), 3 (IN4) or 4 (IN1). Any other pattern gives -1.
  switch (s.loopCapSwitches) {
    case 15: p.capacitor = 0; break;
    case 15 & ~2u: p.capacitor = 1; break;
    case 15 & ~4u: p.capacitor = 2; break;
    case 15 & ~8u: p.capacitor = 3; break;
    case 15 & ~1u: p.capacitor = 4; break;
    default: p.capacitor = -1;
  }
  Dut& dut = sim_dut();
  // On 2A-2D the step count stays 0, so the level is the DUT power itself.
  p.dutLevelDbm = dut.present() ? dut.power() - 0.5 * p.attenuationSteps : -std::numeric_limits<double>::infinity();
  return p;
}

// The detector counts as selected by bit 24 on 1B/1C, by bit 35 with bit 34 clear on 2A, and on
// 2B-2D by any of bits 34-37. An unselected detector or a missing DUT reads code 0.
uint16_t AlgBoardModel::detectorCode() const {
  const AlgSwitches s = switches();
  bool selected;
  if (version_ <= 1)
    selected = s.dutDetector;
  else if (version_ == 2)
    selected = s.dutDetector && !(s.detectorSelects & 1u);
  else
    selected = (s.detectorSelects & 0xFu) != 0;
  Dut& dut = sim_dut();
  if (!selected || !dut.present()) return 0;
  return sim_algDetectorCode(dut.power());
}

double AlgBoardModel::loopSupplyVolts() const {
  // Unlike the loop pots, this takes the wiper code itself as the resistance. Wiper 0, and also no
  // pot 6, give 1.189 x (1 + 10000 / 6800) ≈ 2.94 V.
  const double r = pot6_ ? pot6_->wiper(0) * kPotOhms / 1024 : 0;
  return 1.189 * (1 + (r + 10000) / 6800);
}

double AlgBoardModel::calibrationDriverVolts() const {
  // The output is the fraction (1024 - wiper) / 1024 of the loop supply; wiper 512 gives half of
  // it. Without pot 5 it is 0 V.
  return pot5_ ? loopSupplyVolts() * (1024.0 - pot5_->wiper(0)) / 1024 : 0;
}

void AlgBoardModel::setTuneAdcCode(int code) {
  auto g = guard();
  // Any negative code returns control to the board's own input; codes above 16383 are clamped.
  tuneAdcCode_ = code < 0 ? -1 : std::min(code, 16383);
}

int AlgBoardModel::tuneAdcOverride() const {
  auto g = guard();
  return tuneAdcCode_;
}

// The override wins first. On 2A with bit 47 clear the ADC sees the IF offset input, which reads
// mid-scale. The internal loop tap takes the line from the beat physics, either calibration tap
// takes the driver, and anything else reads mid-scale.
uint16_t AlgBoardModel::tuneCode() const {
  constexpr uint16_t kMidScale = 8192;
  if (const int code = tuneAdcOverride(); code >= 0) return static_cast<uint16_t>(code);
  const AlgSwitches s = switches();
  if (version_ == 2 && !s.dutTuneOutput) return kMidScale;  // 2A: the IF offset input
  if (s.tuneLoopInt) return sim_algTuneCode(sim_channelBeat(board_).tuneVolts);
  if (s.tuneCalExt || s.tuneCalInt) return sim_algTuneCode(calibrationDriverVolts());
  return kMidScale;
}

double AlgBoardModel::dutTuneVolts() const {
  const AlgSwitches s = switches();
  if (version_ < 3 || version_ > 5 || !s.dutTuneOutput) return 0;
  // 2D drives the output from the AD5760 while its output is driven: code 0 gives -5.25 V and
  // 65535 gives 21.0 V. 2B/2C scale the AD5640, where 16383 gives about 24.43 V.
  if (version_ == 5) return dac8_ && dac8_->outputDriven() ? dac8_->output() * 26.25 / 65535 - 5.25 : 0;
  return dac7_ ? dac7_->code() * 5.0 / 16383 * 3.9 * 1.252666667 : 0;
}

double AlgBoardModel::dutTunedHz() const {
  DutVco vco;
  if (!sim_dut().vco(&vco)) return 0;
  // Without a tuning curve on the DUT the result is 0 Hz, even with a tune voltage present.
  return vco.f0 + vco.kvco * dutTuneVolts();
}

// The detector ADC sits at +2 on 1B/1C and at +1 on 2A-2D; only 2A-2D get a tune ADC, at +2. A
// missing chip gets no source.
void sim_attachAlgBoard(unsigned base, int board, int version) {
  if (version > 5) return sim_attachAlg3Board(base, board, version);
  if (version < 0) return;
  AlgBoardModel* m = sim_chipAt<AlgBoardModel>(base);
  if (!m) return;
  m->bindChips(base);
  if (auto* det = sim_chipAt<AD7940Model>(base + (version <= 1 ? 2 : 1)))
    det->setSource([m] { return int64_t(m->detectorCode()); });
  if (version >= 2)
    if (auto* tune = sim_chipAt<AD7940Model>(base + 2)) tune->setSource([m] { return int64_t(m->tuneCode()); });
}
