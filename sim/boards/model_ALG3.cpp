/*
 * Models the 3A-3C ALG boards on top of the family-1 model. Each latch keeps the raw image and its
 * decode into an Alg3Path, and path() adds to that snapshot what the bound chips give (loop
 * resistors, clamp voltages, DUT tune output, attenuators) and the DUT level at the mixer. bind()
 * sets the detector and tune ADCs to read detectorCode and tuneCode. Register bits 50-52 pick the
 * tune multiplexer channel: channels 0, 3, 4 and 7 are computed from the path and the beat
 * physics, and the others return fixed codes set through a knob.
 */
#include "sim/boards/model_ALG3.h"

#include <algorithm>
#include <cmath>

#include "sim/boards/beat_physics.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5760.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_StepAttenuator.h"
#include "sim/dut/dut.h"
#include "sim/wiring.h"

namespace {

// 3B is version 7, between these two.
constexpr int kVersion3A = 6, kVersion3C = 8;
constexpr double kPotOhms = 100000.0;

bool bitOf(const std::vector<uint8_t>& image, unsigned n) {
  return n / 8 < image.size() && ((image[n / 8] >> (n % 8)) & 1);
}

// NaN gives 0; the value is clamped to 0..16383 and then truncated, so callers round first.
uint16_t code14(double c) { return static_cast<uint16_t>(std::clamp(std::isnan(c) ? 0.0 : c, 0.0, 16383.0)); }

// The checks run in priority order. Bit 27 with bit 0 clear is baseband. Bit 36 alone is the 100
// MHz band-pass, and 36 with 37 is DC unless bit 35 is set. With 37 alone, bits 35-32 pick 1000
// for 5 MHz (the Kphi DC variant with bit 45), 1110 for 20 MHz and 1101 for 50 MHz. Anything else
// is None.
Alg3Filter filterOf(const std::vector<uint8_t>& im) {
  auto bit = [&](unsigned n) { return bitOf(im, n); };
  if (bit(27) && !bit(0)) return Alg3Filter::Baseband;
  const bool b36 = bit(36), b37 = bit(37);
  if (b36 && !b37) return Alg3Filter::BP100M;
  if (b36 && b37) return bit(35) ? Alg3Filter::None : Alg3Filter::DC;
  if (!b37) return Alg3Filter::None;
  if (bit(35) && !bit(34) && !bit(33) && !bit(32)) return bit(45) ? Alg3Filter::KphiDC5M : Alg3Filter::BP5M;
  if (bit(35) && bit(34) && bit(33) && !bit(32)) return Alg3Filter::BP20M;
  if (bit(35) && bit(34) && !bit(33) && bit(32)) return Alg3Filter::BP50M;
  return Alg3Filter::None;
}

// A band-pass filter adds 20 dB of IF gain in decode.
bool bandPass(Alg3Filter f) {
  return f == Alg3Filter::BP5M || f == Alg3Filter::BP20M || f == Alg3Filter::BP50M || f == Alg3Filter::BP100M;
}

// Bits 65-71 form the UXN code, used as the ratio only while the UXN is on and the code is
// nonzero; for example code 5 gives a ratio of 5. The counter divider takes the first clear bit
// among 44, 43 and 42 (64, 16, 4), else 1.
Alg3Path decode(int version, const std::vector<uint8_t>& im) {
  auto bit = [&](unsigned n) { return bitOf(im, n); };
  const bool a = version == kVersion3A, c = version == kVersion3C;
  Alg3Path p;
  p.uxnOn = bit(55);
  for (unsigned i = 0; i < 7; ++i)
    if (bit(65 + i)) p.uxnCode |= 1u << i;
  p.uxnRatio = p.uxnOn && p.uxnCode ? p.uxnCode : 1;
  p.counterPower = bit(53);
  p.counterDivider = !bit(44) ? 64 : !bit(43) ? 16 : !bit(42) ? 4 : 1;

  p.filter = filterOf(im);
  // Bit 25 adds 12 dB on 3A and 10 dB on the others, bit 24 adds 24 dB or 20 dB. A 3B with both
  // bits and a 20 MHz band-pass gives 50 dB.
  p.ifGainDb = (bit(25) ? (a ? 12 : 10) : 0) + (bit(24) ? (a ? 24 : 20) : 0) + (bandPass(p.filter) ? 20 : 0);

  if (c) {
    p.lsb1 = bit(31);
    p.lsb2 = bit(20);
    p.usb1 = bit(4) || bit(5);
    p.usb2Div1 = bit(55) && bit(40) && bit(61);
  } else {
    // The preamplifier counts only on the low band (bit 54 clear).
    p.preamp = bit(17) && !bit(54);
  }

  // Capacitances in farads, summed over every switch that is in; all four in on 3C gives 11.657
  // µF.
  constexpr double k3AB[4] = {10e-9, 200e-9, 940e-9, 3.3e-6};
  constexpr double k3C[4] = {10e-9, 47e-9, 2.2e-6, 9.4e-6};
  constexpr unsigned kCapBit[4] = {10, 8, 9, 11};  // capacitor n+1 is in while its bit is clear
  for (unsigned i = 0; i < 4; ++i)
    if (!bit(kCapBit[i])) p.capacitor += c ? k3C[i] : k3AB[i];

  p.tuneFromClamps = bit(12);
  const int loads = int(bit(13)) + int(bit(14)) + int(bit(15));
  // More than one load bit gives -1; otherwise bit 14 maps to 1, bit 13 to 2, bit 15 to 3, and
  // none to 0.
  p.tuneLoad = loads > 1 ? -1 : bit(14) ? 1 : bit(13) ? 2 : bit(15) ? 3 : 0;
  p.dutTuneOn = bit(26);
  return p;
}

// Wiper 1023 gives -6.94 V, and wiper 0 gives 21.80 V on 3A or 23.04 V on 3B/3C.
double clampVolts(int version, unsigned wiper) {
  const double d = version == kVersion3A ? -28.74 : -29.98;
  return (double(wiper) - 1023) * d / 1023 - 6.94;
}

}  // namespace

// Code 0 is -65 dBm with 63.8976 codes per dB, so -15 dBm converts to 3195; sim_alg3DetectorDbm is
// the inverse, without rounding.
double sim_alg3DetectorLaw(double dBm) { return (dBm + 65) * 0.0195 * 16384 / 5; }
uint16_t sim_alg3DetectorCode(double dBm) { return code14(std::round(sim_alg3DetectorLaw(dBm))); }
double sim_alg3DetectorDbm(uint16_t code) { return code * 5.0 / 16384 / 0.0195 - 65; }
// The line is scaled into a 4.096 V ADC at 4000 codes per volt. For example 7.2 V gives (14.24 x
// 4.01 / 30 + 0.04) x 4000 ≈ 7773.65, which converts as 7774.
uint16_t sim_alg3TuneCode(double volts) {
  return code14(std::round(((volts + 7.04) * 4.01 / 30 + 0.04) * 16384 / 4.096));
}

Alg3BoardModel::Alg3BoardModel(int board, int version, unsigned registerBytes)
    : AlgBoardModel(board, version, registerBytes) {
  // Codes returned for the tune channels that are not computed, one per multiplexer channel 0-7.
  fixed_ = {0, 1000, 1000, 0, 0, 8192, 1000, 0};
}

void Alg3BoardModel::latched(const std::vector<uint8_t>& image) {
  // The base decode runs first so its switches and latch count stay current, then the raw image
  // and the 3A-3C decode are stored.
  AlgBoardModel::latched(image);
  image_ = image;
  decoded_ = decode(version(), image);
}

// Each value is overwritten only when its chip is bound. The DUT tune voltage is set only while
// bit 26 is on and the DAC drives its output: code 0 gives -5.27 V and 65535 gives 21.01 V. DAT31
// steps are 0.5 dB each and HMC1018 steps 1 dB each.
Alg3Path Alg3BoardModel::withChips(Alg3Path p) const {
  if (chips_.loop) {
    p.r1 = (1024.0 - chips_.loop->wiper(0)) / 1024 * kPotOhms;
    p.r2 = (1024.0 - chips_.loop->wiper(1)) / 1024 * kPotOhms;
  }
  if (chips_.acq) p.r3 = (1024.0 - chips_.acq->wiper(0)) / 1024 * kPotOhms;
  if (chips_.clamp) {
    p.clampPos = clampVolts(version(), chips_.clamp->wiper(0));
    p.clampNeg = clampVolts(version(), chips_.clamp->wiper(1));
  }
  if (chips_.dutTune && p.dutTuneOn && chips_.dutTune->outputDriven())
    p.dutTuneVolts = chips_.dutTune->output() * 26.28054 / 65535 - 5.26629;
  if (chips_.dat31) p.dat31Db = chips_.dat31->steps() * 0.5;
  if (chips_.hmc1018) p.hmc1018Db = chips_.hmc1018->steps();
  return p;
}

// The decode and the raw bits are copied under the guard, and the chips are read after it is
// released. On the low band (bit 54 clear) the loss is the DAT31's only while bit 18 routes
// through it.
Alg3Path Alg3BoardModel::path() const {
  Alg3Path p;
  bool lowBand, dat31InUse, usbChain;
  {
    auto g = guard();
    p = decoded_;
    lowBand = !bitOf(image_, 54);
    dat31InUse = bitOf(image_, 18);
    usbChain = bitOf(image_, 64) || bitOf(image_, 61);
  }
  p = withChips(p);
  // The HMC1018 is the attenuator of DUT paths 2 and 3 (their chain: bit 64,
  // or 61 on path 3 with the USB2-DIV1 stage); the divider path, which
  // clears both and never programs it, does not pass it.
  const double loss = lowBand ? (dat31InUse ? p.dat31Db : 0.0) : usbChain ? p.hmc1018Db : 0.0;
  p.dutLevelDbm = sim_dut().power() - loss;
  return p;
}

// For example 10 GHz with a UXN ratio of 4 gives 2.5 GHz.
double Alg3BoardModel::mixerFrequency(double fDut) const {
  auto g = guard();
  return fDut / decoded_.uxnRatio;
}

double Alg3BoardModel::counterInput(double fDut) const {
  auto g = guard();
  return fDut / (double(decoded_.uxnRatio) * decoded_.counterDivider);
}

// The counter is off with bit 53 clear or bit 28 set; otherwise it needs the UXN on or, with the
// UXN off, the low-band tap of bit 41. Gain is 20 dB if any preamplifier source is in, less the
// path loss, taken as DUT power minus the level at the mixer.
AlgCounterPath Alg3BoardModel::counterPath() const {
  bool off, lowTap;
  {
    auto g = guard();
    off = !decoded_.counterPower || bitOf(image_, 28);
    lowTap = !decoded_.uxnOn && bitOf(image_, 41);
  }
  const Alg3Path p = path();
  AlgCounterPath c;
  c.powered = !off && (p.uxnOn || lowTap);
  c.tapsLowBand = lowTap;
  c.divide = double(p.uxnRatio) * p.counterDivider;
  const bool preamp = p.preamp || p.lsb1 || p.lsb2 || p.usb1 || p.usb2Div1;
  c.gainDb = (preamp ? kSimAlgPreampGainDb : 0.0) - (sim_dut().power() - p.dutLevelDbm);
  return c;
}

// A NaN here hands channel 0 back to the beat physics.
void Alg3BoardModel::setLoopTuneVoltage(double volts) {
  auto g = guard();
  loopVolts_ = volts;
}

void Alg3BoardModel::setFixedTuneChannel(unsigned channel, uint16_t code) {
  auto g = guard();
  // A channel beyond the eight entries is ignored.
  if (channel < fixed_.size()) fixed_[channel] = code;
}

// Channel 0 follows the positive clamp while the clamps drive the line; otherwise the loop voltage
// is limited to the span from the lower clamp to the positive one, so clamps of -5 V and 20 V turn
// 25 V into 20 V. Channels 3 and 7 are the clamps and 4 the DUT tune output; any other channel
// reads 0 V.
double Alg3BoardModel::tuneChannelVolts(unsigned channel) const {
  double loop;
  {
    auto g = guard();
    loop = loopVolts_;
  }
  const Alg3Path p = path();
  if (channel == 0 && !p.tuneFromClamps && std::isnan(loop)) loop = sim_channelBeat(board()).tuneVolts;
  switch (channel) {
    case 0:
      return p.tuneFromClamps ? p.clampPos : std::clamp(loop, std::min(p.clampNeg, p.clampPos), p.clampPos);
    case 3: return p.clampNeg;
    case 7: return p.clampPos;
    case 4: return p.dutTuneVolts;
    default: return 0.0;
  }
}

uint16_t Alg3BoardModel::detectorCode() const {
  std::vector<uint8_t> im;
  {
    auto g = guard();
    im = image_;
  }
  auto bit = [&](unsigned n) { return bitOf(im, n); };
  // On 3A, bit 56 switches the detector to the reference level.
  if (version() == kVersion3A && bit(56)) return sim_alg3DetectorCode(kAlg3ReferenceDbm);
  // Low path: bit 54 clear, 22 clear, 23 and 41 set. High path: 54, 22 and 23 set. Neither
  // pattern, or no DUT, gives code 0.
  const bool low = !bit(54) && !bit(22) && bit(23) && bit(41);
  const bool high = bit(54) && bit(22) && bit(23);
  if (!low && !high) return 0;
  Dut& dut = sim_dut();
  return dut.present() ? sim_alg3DetectorCode(dut.power()) : 0;
}

uint16_t Alg3BoardModel::tuneCode() const {
  // The override wins; otherwise bits 50-52 pick the channel, which is computed or takes its fixed
  // code.
  if (const int code = tuneAdcOverride(); code >= 0) return static_cast<uint16_t>(code);
  const DutReading reading;
  unsigned channel = 0;
  uint16_t fixed;
  {
    auto g = guard();
    for (unsigned i = 0; i < 3; ++i)
      if (bitOf(image_, 50 + i)) channel |= 1u << i;
    fixed = fixed_[channel];
  }
  if (channel == 0 || channel == 3 || channel == 4 || channel == 7) return sim_alg3TuneCode(tuneChannelVolts(channel));
  return fixed;
}

// Chip offsets from the base: detector ADC at +1, tune ADC at +6, loop pots at +5, acquisition pot
// at +4, clamp pots at +3, DUT tune DAC at +7, DAT31 at +8 and HMC1018 at +9. The ADC sources
// capture this model.
void Alg3BoardModel::bind(unsigned base) {
  chips_.detector = sim_chipAt<AD7940Model>(base + 1);
  chips_.tune = sim_chipAt<AD7940Model>(base + 6);
  chips_.loop = sim_chipAt<AD5293Model>(base + 5);
  chips_.acq = sim_chipAt<AD5293Model>(base + 4);
  chips_.clamp = sim_chipAt<AD5293Model>(base + 3);
  chips_.dutTune = sim_chipAt<AD5760Model>(base + 7);
  chips_.dat31 = sim_chipAt<StepAttenuatorModel>(base + 8);
  chips_.hmc1018 = sim_chipAt<StepAttenuatorModel>(base + 9);
  if (chips_.detector) chips_.detector->setSource([this] { return int64_t(detectorCode()); });
  if (chips_.tune) chips_.tune->setSource([this] { return int64_t(tuneCode()); });
}

// Versions below 6 are left to the family-1 hook, and a base without this model is ignored.
void sim_attachAlg3Board(unsigned base, int, int version) {
  if (version < 6) return;
  if (Alg3BoardModel* m = sim_chipAt<Alg3BoardModel>(base)) m->bind(base);
}
