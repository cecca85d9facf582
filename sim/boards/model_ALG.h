// ALG front-end board (boards A and B, one per channel): the control shift
// register decoded into the board's switches. Its wiring row builds it at the
// board's base; the chips are the table's (sim/boards/alg_wiring.cpp).
//
// The decode uses this model's own bit map, written from the board's bit-map
// tables and not shared with the firmware, so a wrong driver entry shows up
// as a wrong switch. Versions: 0 1B, 1 1C, 2 2A, 3 2B, 4 2C, 5 2D, 6-8 3A-3C
// (the 3A-3C register is kept as an image; its decode comes with those
// boards).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/chips/model_ShiftRegisterIn.h"

class ADF4106Model;
class AD5293Model;
class AD5640Model;
class AD5760Model;
class StepAttenuatorModel;

// The switches of a family-1 board (1B-2D) as the register sets them. Fields
// a version does not have stay at their zero value.
struct AlgSwitches {
  // DUT input
  bool dividerPower = false;
  unsigned dividerRatio = 1;   // 1, 2, 4 or 8 from the ratio selects A and B
  unsigned dutInputBits = 0;   // 1B/1C path selects: register bits 4, 5, 6, 7, 9 as a mask of those bit numbers
  unsigned dutMux = 0;         // 2A-2D input multiplexer: A1 (bit 8) x 2 + A0 (bit 10)
  bool preamp2A = false;       // 2A preamplifier (bit 5)
  bool subBand = false;        // 2B-2D sub-band select of DUT path 1 (bit 5)
  bool preampPath0 = false;    // 2B-2D preamplifier of path 0 (bit 32)
  bool externalLo = false;     // 2A external LO path (bit 33)
  bool lo2 = false;            // 2A external LO select (bit 11): LO2 when set
  // counter
  bool counterPower = false;
  unsigned counterDivider = 0;  // 2A-2D: 1, 4, 16, 64, 256 (2B/2C) or 512 (2D); 0 on 1B/1C (PLL divider)
  bool counterRangeUHF = false; // 1B/1C bit 22
  bool counterMuxDut = false;   // 2B-2D bit 3: counter fed from the DUT side
  bool ifCounterMux = false;    // 2A-2D bit 15
  bool counterOn = false;       // 2B-2D bit 38
  // IF
  bool vga1 = false, vga2 = false;
  unsigned ifFilterSelect = 0;  // A1 (bit 13) x 2 + A0 (bit 14)
  bool acCoupling = false;      // bit 20
  bool filter5MDisabled = false, filterSection = false, filter50M = false, filter20M = false;
  unsigned ifMuxSelect = 0;     // A1 (bit 26) x 2 + A0 (bit 27)
  bool ifMuxEnabled = false;    // bit 28
  bool basebandAmpDisabled = false;  // bit 29
  bool fmDiscriminator = false; // 2A bit 17
  // reference
  enum class Ref { Internal, ExternalDirect, ExternalAttAmp, Undefined };
  Ref reference = Ref::Undefined;  // 1B/1C bits 37-39
  bool refMux = false;             // 2B-2D bit 31 (2A: internal reference divided)
  // loop and tune routing
  unsigned loopCapSwitches = 0;    // IN1 = 1, IN2 = 2, IN3 = 4, IN4 = 8
  bool tuneSourceCal = false, tuneSourceLoop = false, tuneLoadExt = false, tuneLoadInt = false;  // 1B/1C
  bool tuneLoopInt = false, tuneLoopExt = false, tuneCalExt = false, tuneCalInt = false;         // 2A-2D
  bool dutTuneOutput = false;      // 2B-2D bit 47 (2A: tune ADC multiplexer on the tune voltage)
  // detectors and pulse
  bool dutDetector = false;        // 1B/1C bit 24, 2A bit 35
  unsigned detectorSelects = 0;    // 2A-2D bits 34-38 as a mask (bit 0 = register bit 34)
  bool pulseEnable = false, pulseFilter = false, pulseGain0dB = false;  // 2D bits 33, 19, 17
  bool bit12 = false;              // 2A-2D: set at start-up, meaning unknown
  // DUT divider in the signal path (its power on and the input routed
  // through it); the ratio the mixer and counter see, 1 when it is not.
  bool dividerInUse = false;
  unsigned prescaler = 1;
};

// The analog state of a family-1 board the signal physics needs, decoded
// from its register and chips.
struct AlgPathState {
  int ifGainDb = 0;
  bool preamplifier = false;     // 2A bit 5, 2B-2D path-0 preamplifier, 1B/1C amplifier input path
  unsigned attenuationSteps = 0; // 1B/1C DUT attenuator, 0.5 dB each
  double r1 = 0, r2 = 0, r3 = 0; // loop resistors, wiper to terminal A, ohm
  int capacitor = -1;            // 0 none, 1-4 the capacitor switched in, -1 no valid setting
  double dutLevelDbm = 0;        // DUT power at the mixer (no DUT: -inf)
};

// What a family-1 board passes on from the virtual DUT's carrier.
struct AlgSignal {
  bool present = false;         // a carrier at the input
  double dutHz = 0;
  unsigned prescaler = 1;       // DUT divider ratio in the path
  unsigned counterDivider = 0;  // 0: none decodable (1B/1C counter PLL missing)
  double mixerHz = 0;           // f_DUT / prescaler
  double counterHz = 0;         // f_DUT / (prescaler x counter divider); 0 without a carrier or divider
};

// The frequency-counter path of a board as its frames set it: whether it
// reaches the counter output, which DUT input it taps, the division in front
// of the counter and the gain of the stages it passes.
//   - 1B/1C: the counter PLL always runs (no operation switches its power);
//     it divides the mixer path by R (HF range) or N (UHF), input-independent.
//   - 2A: powered by bit 4 with bit 15 clear; one input, so the DUT relay does
//     not choose for it.
//   - 2B-2D: bits 4 and 38 set, bit 15 clear; the counter multiplexer (bit 3)
//     takes the high-band input when set, the low-band input when clear.
//   - 3A-3C: bit 53 set, 28 clear; the UXN chain (bit 55) taps the high-band
//     input, the low-band counter (bit 41, UXN off) the low-band input.
// The DUT relay puts the carrier on the low-band input (relay low) or on the
// high-band input (high), so a tap sees it only in the matching position.
struct AlgCounterPath {
  bool powered = false;
  bool relayIndependent = false;
  bool tapsLowBand = false;
  double divide = 0;  // prescaler x counter divider; 0: nothing decodable
  double gainDb = 0;  // preamplifier gain less the attenuation before the tap
};
inline constexpr double kSimAlgPreampGainDb = 20.0;

class AlgBoardModel : public ShiftRegisterInModel {
 public:
  AlgBoardModel(int board, int version, unsigned registerBytes);
  int board() const { return board_; }
  int version() const { return version_; }
  // The switches after the last latched image.
  AlgSwitches switches() const;
  // Images latched so far.
  int latches() const;
  // The virtual DUT's carrier through the decoded divider and counter
  // stages (1B/1C: the board's ADF4106 model, R on the HF range, N on UHF).
  AlgSignal signal() const;
  virtual AlgCounterPath counterPath() const;

  // Binds the board's chips (after its rows are attached at `base`).
  void bindChips(unsigned base);
  AlgPathState pathState() const;
  // Codes the board's AD7940s convert: the DUT detector (floor when no
  // detector is selected or no DUT is present) and the tune / offset input.
  uint16_t detectorCode() const;
  uint16_t tuneCode() const;
  // Regulator output from pot 6 and the calibration driver from pot 5.
  double loopSupplyVolts() const;
  double calibrationDriverVolts() const;
  // Voltage at the DUT tune output (2B-2D; 0 while it is switched off), and
  // the frequency the virtual DUT's tuning curve gives for it (0 without one).
  double dutTuneVolts() const;
  double dutTunedHz() const;
  // Test knob: the tune ADC converts this code whatever the board routes to
  // it; a negative code gives the board's own input back.
  void setTuneAdcCode(int code);

 protected:
  // The knob's code, or -1 while the board's own input is converted.
  int tuneAdcOverride() const;
  void latched(const std::vector<uint8_t>& image) override;

 private:
  int board_, version_;
  AlgSwitches sw_;
  int latches_ = 0;
  int tuneAdcCode_ = -1;
  ADF4106Model* pll_ = nullptr;
  AD5293Model *pots12_ = nullptr, *pots34_ = nullptr, *pot5_ = nullptr, *pot6_ = nullptr;
  StepAttenuatorModel* dutAtt_ = nullptr;
  AD5640Model* dac7_ = nullptr;
  AD5760Model* dac8_ = nullptr;
};

// Inverse of the instrument's default detector conversion (code 0 is
// -125 dBm, each code 10 / 16384 / 0.0195 dB): the law unrounded, and the
// code the ADC gives, clamped to 0..16383.
double sim_algDetectorLaw(double dbm);
uint16_t sim_algDetectorCode(double dbm);
// Inverse of the 2A-2D tune conversion (V = code x 20 / 16384), clamped.
uint16_t sim_algTuneCode(double volts);
// The ALG table's board model hook: binds the chips and feeds the ADCs.
void sim_attachAlgBoard(unsigned base, int board, int version);
