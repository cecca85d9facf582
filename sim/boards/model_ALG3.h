// ALG front-end board, family 3 (3A, 3B, 3C): the 9-byte control register
// decoded into the board's path state, and the board's ADC answers.
//
// The register decode uses this model's own reading of the board's bit map
// (not the firmware's), so a wrong driver bit shows up as a wrong switch:
//   - divider path: the UXN prescaler is in use while bit 55 is set, its
//     ratio the code in bits 65-71 (0 counts as 1);
//   - counter divider: bit 44 clear 64, else bit 43 clear 16, else bit 42
//     clear 4, else 1; the counter is powered while bit 53 is set;
//   - IF gain: the two stages (bit 25: 12 dB on 3A, 10 dB on 3B/3C; bit 24:
//     24 dB or 20 dB) plus 20 dB while a band-pass filter is in the path.
//
// Once sim_attachAlg3Board has bound it to the board's chips, it answers:
//   - the DUT detector ADC (+1): the family-3 detector law (sim_alg3DetectorCode)
//     of the DUT power, while the register selects the low-band detector
//     (54, 22 clear; 23, 41 set) or the high-band one (54, 22, 23 set); the
//     3A reference detector (56 set) reads the law of kAlg3ReferenceDbm;
//     any other selection reads 0;
//   - the tune ADC (+6), by the multiplexer channel in bits 50-52, with the
//     device layer's 3x tune conversion inverted (sim_alg3TuneCode):
//     channel 0 the reference tune voltage (the positive clamp while the
//     clamps drive the line, bit 12; else the loop voltage, from the loop
//     physics or as a test set it, held between the clamps), 3 and 7 the negative and positive clamp
//     voltages from the clamp potentiometers, 4 the DUT tune voltage from
//     the AD5760; channels 1, 2, 5, 6 fixed codes.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/boards/model_ALG.h"

class AD5293Model;
class AD5760Model;
class AD7940Model;
class StepAttenuatorModel;

// The detector law shared by the model and the test calibration tables:
// V = code x 5 / 16384 and P = V / 0.0195 - 65 dBm: unrounded, and the
// ADC's code clamped to 14 bits.
double sim_alg3DetectorLaw(double dBm);
uint16_t sim_alg3DetectorCode(double dBm);
double sim_alg3DetectorDbm(uint16_t code);
// The 3x tune ADC code of a voltage: the inverse of
// V = (n x 4.096 / 16384 - 0.04) x 30 / 4.01 - 7.04, clamped to 14 bits.
uint16_t sim_alg3TuneCode(double volts);
inline constexpr double kAlg3ReferenceDbm = 7.0;

enum class Alg3Filter { None, DC, KphiDC5M, BP5M, BP20M, BP50M, BP100M, Baseband };

struct Alg3Path {
  // DUT input
  int dutPath = -1;        // 0, 2, 3, 4 from the path selects; -1 undecided
  bool uxnOn = false;      // bit 55
  unsigned uxnCode = 0;    // bits 65-71
  unsigned uxnRatio = 1;   // divider ratio in the path (1 while the UXN is off)
  // counter
  bool counterPower = false;
  unsigned counterDivider = 64;
  // IF
  Alg3Filter filter = Alg3Filter::None;
  int ifGainDb = 0;
  // 3C preamplifier stages as the register switches them
  bool lsb1 = false, lsb2 = false, usb1 = false, usb2Div1 = false;
  bool preamp = false;  // 3A/3B DUT preamplifier (path 0, bit 17)
  // 3C attenuators (dB) from the attenuator chips
  double dat31Db = 0.0, hmc1018Db = 0.0;
  // loop
  double r1 = 0.0, r2 = 0.0, r3 = 0.0;  // ohms, W-A of pots 1-3
  double capacitor = 0.0;               // farads; 0 with every switch open
  bool tuneFromClamps = false;          // bit 12
  int tuneLoad = 0;                     // 0 none, 1 internal (14), 2 external (13), 3 high current (15); -1 several
  double clampPos = 0.0, clampNeg = 0.0;
  bool dutTuneOn = false;               // bit 26
  double dutTuneVolts = 0.0;            // AD5760 output while bit 26 is set, else 0
  // the DUT at the mixer, after the attenuator of the active path
  double dutLevelDbm = 0.0;
};

class Alg3BoardModel : public AlgBoardModel {
 public:
  Alg3BoardModel(int board, int version, unsigned registerBytes);
  // The decoded state, with the chip-derived fields once bound.
  Alg3Path path() const;
  // Frequencies the board makes of a DUT at f Hz.
  double mixerFrequency(double fDut) const;
  double counterInput(double fDut) const;
  AlgCounterPath counterPath() const override;
  // The reference tune voltage the loop would settle at (loop source); a
  // test's value replaces the loop physics (sim/boards/beat_physics.h).
  void setLoopTuneVoltage(double volts);
  // A fixed tune ADC channel's code (1, 2, 5, 6).
  void setFixedTuneChannel(unsigned channel, uint16_t code);
  // The voltage on the tune ADC's channel now.
  double tuneChannelVolts(unsigned channel) const;

  // Binds to the board's chips at base (sim_attachAlg3Board).
  void bind(unsigned base);

 protected:
  void latched(const std::vector<uint8_t>& image) override;

 private:
  struct Chips {
    AD7940Model* detector = nullptr;
    AD7940Model* tune = nullptr;
    AD5293Model* loop = nullptr;    // pots 1, 2
    AD5293Model* acq = nullptr;     // pots 3, 4
    AD5293Model* clamp = nullptr;   // pots 5, 6
    AD5760Model* dutTune = nullptr;
    StepAttenuatorModel* dat31 = nullptr;
    StepAttenuatorModel* hmc1018 = nullptr;
  };
  Alg3Path withChips(Alg3Path p) const;
  uint16_t detectorCode() const;
  uint16_t tuneCode() const;

  Chips chips_;
  std::vector<uint8_t> image_;
  Alg3Path decoded_;
  double loopVolts_ = std::numeric_limits<double>::quiet_NaN();  // NaN: the loop physics
  std::array<uint16_t, 8> fixed_{};
};

// The ALG table's board model: binds a family-3 board to its chips; nothing
// for family 1.
void sim_attachAlg3Board(unsigned base, int board, int version);
