/*
 * Decodes the IS board's shift-register image into State in latched(), per version, and computes
 * the board's frequencies from that state together with the chips bind() found around base. The
 * ADC sources bind installs read the fault knobs, the conversion counter and the ADF5355's
 * calibration count at conversion time. sim_attachIsBoard binds the model its row built and
 * publishes it in an atomic slot per board for sim_isBoard.
 */
#include "sim/boards/model_IS.h"

#include <cmath>

#include "sim/boards/beat_physics.h"
#include "sim/wiring.h"

namespace {

// Versions in table order; the >= and < comparisons below rely on this order.
constexpr int k1B = 0, k2A = 1, k2B = 2, k2C = 3, k2D = 4, k2E = 5, k3A = 6, k3B = 7;

// Where the planners put the VCOs.
constexpr double kAdfVcoMin = 3.4e9, kAdfVcoMax = 6.9e9 + 1e3;  // d = 1 up to 6.9 GHz
constexpr double kAdfBandWindow = 0.05;
constexpr double kAdfPfdRef = 10e6;  // the band select runs at a 10 MHz PFD
constexpr double kVcoMin = 9.9e9, kVcoMax = 20.4e9 + 1e3;

constexpr int64_t kRefHealthy = 8000;
constexpr int64_t kVcoHealthy = 2500;
constexpr int64_t kMidScale = 8192;
constexpr int64_t kOverRange = 16383;

// A small steady wander, well inside the readiness window (|diff| < 100).
int64_t jitter(unsigned k) {
  // Ten offsets within plus or minus 5, stepped by the conversion count, so successive readings
  // differ.
  static constexpr int64_t kSteps[] = {0, 3, -2, 5, -4, 1, -1, 4, -3, 2};
  return kSteps[k % 10];
}

// Bit n is bit n % 8 of byte n / 8; bits past the image read as 0.
bool bitOf(const std::vector<uint8_t>& img, unsigned n) { return n / 8 < img.size() && ((img[n / 8] >> (n % 8)) & 1); }

// Seven consecutive bits from first; reversed puts the first bit at bit 6, so with only that bit
// set the field is 1 plain and 64 reversed.
unsigned field7(const std::vector<uint8_t>& img, unsigned first, bool reversed) {
  unsigned v = 0;
  for (unsigned i = 0; i < 7; ++i)
    if (bitOf(img, first + i)) v |= 1u << (reversed ? 6 - i : i);
  return v;
}

// Builds a mask at compile time: bits(18, 12, 3) is 0x41008.
constexpr uint32_t bits() { return 0; }
template <class... T>
constexpr uint32_t bits(unsigned b, T... rest) {
  return (1u << b) | bits(rest...);
}

struct Routing {
  int mode;
  uint32_t set, clear;  // bits 0-31 of the image
};

// Reference routings by their distinguishing bits (later boards).
constexpr Routing kRoutings[] = {
    {0, bits(18, 12, 3), bits(21, 11, 2, 19)},
    {1, bits(21, 18, 11), bits(12, 3, 2, 19)},
    {2, bits(), bits(21, 18, 12, 11, 3, 2, 19)},
    {3, bits(21, 18, 12, 3, 2, 19), bits(11)},
    {4, bits(21, 18, 12, 2, 19), bits(11, 3)},
};
// 1B's own two.
constexpr Routing kRoutings1B[] = {
    {0, bits(3, 10, 6, 11), bits(5)},
    {1, bits(5, 6), bits(3, 10, 11)},
};

// Bytes 0-3 form bits 0-31, byte 0 lowest. The first row whose set bits are all set and clear bits
// all clear wins; bits in neither mask are ignored; no match gives -1.
template <size_t N>
int routingMode(const std::vector<uint8_t>& img, const Routing (&table)[N]) {
  uint32_t low = 0;
  for (size_t i = 0; i < img.size() && i < 4; ++i) low |= uint32_t(img[i]) << (8 * i);
  for (const Routing& r : table)
    if ((low & r.set) == r.set && (low & r.clear) == 0) return r.mode;
  return -1;
}

std::atomic<IsBoardModel*> gBoards[2] = {nullptr, nullptr};

}  // namespace

IsBoardModel::IsBoardModel(int board, int version, unsigned registerBytes)
    : ShiftRegisterInModel(registerBytes), board_(board), version_(version) {}

void IsBoardModel::bind(unsigned base) {
  base_ = base;
  // On 1B this ADC converts the tune line at each read; on later versions it is fixed at
  // mid-scale.
  if (AD7940Model* adc = sim_chipAt<AD7940Model>(base + 1)) {
    if (version_ == k1B)
      adc->setSource([this] { return tuneReading(); });
    else
      adc->setValue(kMidScale);  // 2A/2B "pd": read by nothing that checks it
  }
  if (version_ != k1B) {
    refAdc_ = sim_chipAt<AD7940Model>(base + 3);
    vcoAdc_ = sim_chipAt<AD7940Model>(base + 5);
    if (refAdc_) refAdc_->setSource([this] { return refReading(); });
    if (vcoAdc_) vcoAdc_->setSource([this] { return vcoReading(); });
  }
  // Several chip types share +2, +3, +4 and +6; the pointers of chips the version lacks stay null.
  refDac_ = sim_chipAt<AD5640Model>(base + 4);
  dualDac_ = sim_chipAt<AD5643Model>(base + 4);
  pot_ = sim_chipAt<AD8402Model>(base + 2);
  ad9912_ = sim_chipAt<AD9912Model>(base + 6);
  ad9914_ = sim_chipAt<AD9914Model>(base + 2);
  ad9164_ = sim_chipAt<AD9164Model>(base + 6);
  hmc988_ = sim_chipAt<HMC988Model>(base + 3);
  adf5355_ = sim_chipAt<ADF5355Model>(base + 2);
}

int64_t IsBoardModel::refReading() {
  // ref and vco conversions share one counter, so they step through the same jitter sequence.
  const unsigned k = conversions_++;
  if (!refUnlocked_) return kRefHealthy + jitter(k);
  // Unlocked: the tune line is wherever the forcing DAC drives it, else at the rail.
  if (dualDac_) return dualDac_->powerDown(1) == 0 ? dualDac_->dac(1) : kOverRange;
  if (refDac_) return refDac_->powerDown() == 0 ? refDac_->code() : kOverRange;
  return kOverRange;
}

// The line from the ALG board: the loop's output or the calibration
// driver's, whichever the ALG board switched to it.
int64_t IsBoardModel::tuneReading() const { return sim_isTuneCode(sim_channelTuneVolts(board_)); }

void IsBoardModel::setUnlockedCalibrations(int n) {
  // The loop locks from n + 1 calibrations beyond the current count: at count 4 with n = 2 the
  // target is 7, so calibrations 5 and 6 miss and 7 locks. With no ADF5355 it is 0 and never
  // misses.
  lockFromCalibration_ = adf5355_ ? adf5355_->calibrations() + n + 1 : 0;
}

int64_t IsBoardModel::vcoReading() {
  const unsigned k = conversions_++;
  const bool calibrationMissed = adf5355_ && adf5355_->calibrations() < lockFromCalibration_;
  return vcoUnlocked_ || calibrationMissed || !loopLocked() ? 0 : kVcoHealthy + jitter(k);
}

void IsBoardModel::latched(const std::vector<uint8_t>& img) {
  // A fresh State each latch, so fields the version does not decode keep their defaults.
  State s;
  if (version_ == k1B) {
    s.referenceMode = routingMode(img, kRoutings1B);
    const bool x2 = bitOf(img, 1), x4 = bitOf(img, 9);
    // Bit 9 without bit 1 is unused and gives 0.
    s.ddsMultiplier = !x2 && !x4 ? 1 : (x2 && !x4 ? 2 : (x2 && x4 ? 4 : 0));
    s.ddsDivider = bitOf(img, 7);
    const bool clk3G = bitOf(img, 8), clk500M = bitOf(img, 4);
    // Exactly one clock bit must be set; both or neither give 0.
    s.ddsClock = clk3G && !clk500M ? 3e9 : (!clk3G && clk500M ? 5e8 : 0.0);
    s.ocxoOutput = bitOf(img, 0);
  } else {
    s.referenceMode = routingMode(img, kRoutings);
    s.pllOn = bitOf(img, 7);
    // From 2D bits 1, 13 and 16 are separate switches.
    if (version_ >= k2D) {
      s.rf[0] = bitOf(img, 1);
      s.path0Dds = bitOf(img, 13);
      s.ddsToLoop = bitOf(img, 16);
    } else {
      // Bit 16 turns the DDS on; bit 13 sends it to the loop instead of path 0.
      s.rf[0] = bitOf(img, 16) && !bitOf(img, 13);
      s.path0Dds = true;
      s.ddsToLoop = bitOf(img, 16) && bitOf(img, 13);
    }
    s.fixedReference = version_ >= k2C && bitOf(img, 22);
    s.rf[1] = bitOf(img, 5);
    s.rf[2] = bitOf(img, 14);
    s.refOut = version_ >= k2E && bitOf(img, 20);
  }
  // Bits 8, 9 and 1 turn on in that order; other combinations leave A at 0, which pllFrequency
  // treats as off. B is 1 + bit 23 + 2 x bit 22, so 1..4.
  if (version_ == k2A || version_ == k2B) {
    const bool a8 = bitOf(img, 8), a9 = bitOf(img, 9), a1 = bitOf(img, 1);
    if (!a8 && !a9 && !a1)
      s.outputDividerA = 1;
    else if (a8 && !a9 && !a1)
      s.outputDividerA = 2;
    else if (a8 && a9 && !a1)
      s.outputDividerA = 4;
    else if (a8 && a9 && a1)
      s.outputDividerA = 8;
    s.outputDividerB = 1 + (bitOf(img, 23) ? 1 : 0) + (bitOf(img, 22) ? 2 : 0);
  }
  if (version_ >= k2C) {
    // The three 7-bit fields sit 8 bits apart, from bit 33 on 3x and bit 25 on 2C-2E.
    const unsigned first = version_ >= k3A ? 33 : 25;
    s.m = field7(img, first, false);
    s.n = field7(img, first + 8, false);
    s.r = field7(img, first + 16, true);
  }
  state_ = s;
}

IsBoardModel::State IsBoardModel::state() const {
  auto g = guard();
  return state_;
}

double IsBoardModel::ddsFrequency() const {
  if (ad9914_) return ad9914_->poweredDown() ? 0.0 : ad9914_->outputFrequency(state().ddsClock);
  // The first chip present wins. AD9164: word x clock / 2^48, the clock 3 GHz on 3A and 6 GHz
  // after; a word of 2^44 on 3B gives 375 MHz.
  if (ad9164_) return static_cast<double>(ad9164_->ftw()) * (version_ == k3A ? 3e9 : 6e9) / std::ldexp(1.0, 48);
  if (ad9912_) return ad9912_->outputFrequency(1e9);
  return 0.0;
}

double IsBoardModel::pllFrequency(const State& s) const {
  if (version_ == k1B || !s.pllOn) return 0.0;
  if (version_ == k2A || version_ == k2B) {
    if (!adf5355_ || adf5355_->poweredDown() || !s.ddsToLoop || !s.outputDividerA) return 0.0;
    // E.g. DDS 500 MHz, A = 2, B = 1 gives L = 1 GHz; an output divider of 4 puts the VCO at 4
    // GHz, which must also lie within 5 % of the calibrated band.
    const double L = ddsFrequency() * s.outputDividerA * s.outputDividerB;
    const double vco = L * adf5355_->outputDivider();
    const double band = adf5355_->vco(kAdfPfdRef);
    if (vco < kAdfVcoMin || vco > kAdfVcoMax || std::fabs(band / vco - 1.0) > kAdfBandWindow) return 0.0;
    return L;
  }
  double reference = 0.0;
  if (s.fixedReference)
    reference = version_ == k2C ? 1e9 : (version_ >= k3B ? 6e9 : 3e9);
  else if (s.ddsToLoop)
    reference = ddsFrequency();
  // Zero fields count as unlocked and keep the division below from dividing by 0.
  if (reference <= 0.0 || s.r == 0 || s.n == 0 || s.m == 0) return 0.0;
  // E.g. 3 GHz reference, R = 3, N = 15 gives a 15 GHz VCO inside the window; M = 2 makes the LO
  // 7.5 GHz.
  const double vco = reference / s.r * s.n;
  if (vco < kVcoMin || vco > kVcoMax) return 0.0;
  return vco / s.m;
}

double IsBoardModel::pllFrequency() const { return pllFrequency(state()); }

bool IsBoardModel::loopLocked() const { return pllFrequency() > 0.0; }

double IsBoardModel::loFrequency() const {
  const State s = state();
  if (version_ == k1B) {
    // The OCXO bit gives 10 MHz whatever the DDS does.
    if (s.ocxoOutput) return 10e6;
    if (!ad9914_ || ad9914_->poweredDown()) return 0.0;
    double f = ad9914_->outputFrequency(s.ddsClock) * s.ddsMultiplier;
    if (s.ddsDivider) {
      // A selected divider with the HMC988 absent or disabled gives 0.
      const unsigned ratio = hmc988_ && hmc988_->enabled() ? hmc988_->ratio() : 0;
      f = ratio ? f / ratio : 0.0;
    }
    return f;
  }
  const bool twoAB = version_ == k2A || version_ == k2B;
  const double dds = ddsFrequency();
  if (version_ >= k3A && dds <= 0.0 && !s.fixedReference) return 0.0;  // RF off by power-down
  // On 2A/2B path 2 carries 2L.
  if (s.rf[2]) return pllFrequency(s) * (twoAB ? 2.0 : 1.0);
  if (s.rf[1]) return pllFrequency(s);
  if (s.rf[0]) return s.path0Dds ? dds : pllFrequency(s);
  if (version_ >= k3A) return s.path0Dds ? dds : pllFrequency(s);
  return 0.0;
}

double IsBoardModel::referenceSensitivity() const {
  const double set = refSensitivity_;
  // E.g. a 10 GHz LO moves 100 x 250 = 25 kHz per volt.
  return set > 0.0 ? set : loFrequency() / 100e6 * kSimReferenceHzPerVolt;
}

double IsBoardModel::secondLoFrequency() const {
  const State s = state();
  if (version_ < k2C || !s.fixedReference || !(s.rf[1] || s.rf[2])) return 0.0;
  if (!s.rf[0] || !s.path0Dds || pllFrequency(s) <= 0.0) return 0.0;
  // ddsFrequency does not check the AD9912's power, so it is checked here.
  if (ad9912_ && ad9912_->poweredDown()) return 0.0;
  return ddsFrequency();
}

uint16_t sim_isTuneCode(double volts) {
  // Full scale is 4.545 x 3.3 = 14.9985 V: 7.5 V gives 8192.8, rounded to 8193. Negative or NaN
  // volts give 0.
  const double code = volts * 16384 / (4.545 * 3.3);
  if (!(code > 0)) return 0;
  return code >= 16383 ? 16383 : static_cast<uint16_t>(std::lround(code));
}

void sim_attachIsBoard(unsigned base, int board, int version) {
  auto* m = sim_chipAt<IsBoardModel>(base);
  // Binds only a model of the matching board and version with board 0 or 1; otherwise nothing is
  // published.
  if (!m || m->board() != board || m->version() != version || board < 0 || board > 1) return;
  m->bind(base);
  gBoards[board] = m;
}

IsBoardModel* sim_isBoard(int board) { return board == 0 || board == 1 ? gBoards[board].load() : nullptr; }
