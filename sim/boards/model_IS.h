// Internal synthesizer board (IS board A or B) of every version: the board's
// serial-in shift register decoded into the board state, bound to the chips
// the board's wiring rows attached (sim/boards/is_wiring.cpp).
//
// What the model answers:
// - state(): path RF bits, the reference routing as a mode, the divider
//   fields M, N and R (R is wired bit-reversed), the 2A/2B output dividers and
//   the 1B multiplier, divider and DDS clock bits, as the register latched them.
// - ddsFrequency(): the DDS output as the I/O update latched its word.
// - pllFrequency(): the LO of the PLL paths from the latched chips and fields,
//   never from what the firmware meant:
//   2A/2B: L = DDS x A x B (the ADF5355 VCO runs at L x its output divider);
//   2C-3C: VCO = N x reference / R, the reference being the DDS (bit 22
//   clear) or the fixed reference (1 GHz on 2C, 3 GHz on 2D/2E/3A, 6 GHz on
//   3B/3C); LO = VCO / M. 0 unless loopLocked().
// - loopLocked(): the loop is on (bit 7), its reference runs and reaches it,
//   and the VCO lies where the planners put it: 2A/2B 3.4-6.9 GHz and within
//   5 % of the band the ADF5355 calibrated (at a 10 MHz PFD); 2C-3C
//   9.9-20.4 GHz.
// - loFrequency(): the LO at the board's output. The source follows the
//   path bits: paths 1 and 2 carry the PLL (2A/2B: L on path 1, 2L on path
//   2); path 0 the DDS (2A-2C: DDS on, bit 16, and not routed to the loop,
//   bit 13; from 2D: bit 1, the DDS when bit 13 is set, else the PLL). It
//   reaches the output on 2x while that path's bit is set; on 1B and 3x,
//   whose RF is switched by power, while the DDS is powered (3x without a
//   path bit: the DDS when bit 13 is set, else the PLL). 0 when none. A
//   3x loop on the fixed reference needs no DDS.
// - secondLoFrequency(): in the dual-IF and low-IF plans (a locked loop on
//   the fixed reference driving path 1 or 2 while the powered DDS reaches
//   path 0) the DDS's offset frequency, the second LO the IF is formed
//   with; 0 otherwise.
// - The ADCs: "ref" steady near 8000, "vco" near 2500 while the loop is
//   locked (0 otherwise); on 1B the tuning ADC (+1) converts the reference
//   tune line the channel's ALG board drives (sim_channelTuneVolts), the
//   others mid-scale.
// Fault knobs: setUnlockedCalibrations (the next n tunings of a 2A/2B
// board miss lock), setReferenceUnlocked (the "ref" reading follows the forcing DAC
// while it drives, 16383 once released), setVcoUnlocked (the "vco" reading
// sits at 0, outside every lock window).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5643.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_AD8402.h"
#include "sim/chips/model_AD9164.h"
#include "sim/chips/model_AD9912.h"
#include "sim/chips/model_AD9914.h"
#include "sim/chips/model_ADF5355.h"
#include "sim/chips/model_HMC988.h"
#include "sim/chips/model_ShiftRegisterIn.h"

// The 100 MHz reference's own tuning sensitivity (Hz/V). The factory writes
// it as both boards' VCO sensitivity ("/velmora/dev/vcosensa", "vcosensb").
inline constexpr double kSimReferenceHzPerVolt = 250.0;

class IsBoardModel : public ShiftRegisterInModel {
 public:
  IsBoardModel(int board, int version, unsigned registerBytes);
  int board() const { return board_; }
  int version() const { return version_; }
  unsigned base() const { return base_; }
  // Takes the chips the rows attached at base + 1..7.
  void bind(unsigned base);

  struct State {
    bool rf[3] = {false, false, false};  // RF bits of paths 0 (DDS), 1 (lower PLL), 2 (upper PLL); 2x and 3x
    int referenceMode = -1;              // 0..4 from the routing bits, -1 no known routing
    bool refOut = false;                 // 2E and later, bit 20
    unsigned m = 0, n = 0, r = 0;        // 2C and later: raw 7-bit fields
    unsigned outputDividerA = 0;         // 2A/2B: 1, 2, 4, 8; 0 for an unused code
    unsigned outputDividerB = 0;         // 2A/2B: 1..4
    unsigned ddsMultiplier = 0;          // 1B: 1, 2, 4; 0 for an unused code
    bool ddsDivider = false;             // 1B bit 7: the HMC988 in the path
    double ddsClock = 0.0;               // 1B: 3e9 or 5e8 Hz; 0 when neither clock is selected
    bool ocxoOutput = false;             // 1B bit 0
    bool pllOn = false;                  // 2A and later, bit 7
    bool ddsToLoop = false;              // the DDS is the loop's reference input
    bool path0Dds = false;               // path 0 carries the DDS (else the PLL)
    bool fixedReference = false;         // 2C and later, bit 22: the loop runs from the fixed reference
  };
  State state() const;
  double ddsFrequency() const;
  bool loopLocked() const;
  double pllFrequency() const;
  double loFrequency() const;
  double secondLoFrequency() const;

  // How far the reference moves the LO per volt on the ALG board's tune
  // line (Hz/V): the LO is locked to the 100 MHz reference, so it moves
  // LO / 100 MHz times as far as the reference does
  // (kSimReferenceHzPerVolt); a value set here replaces that, 0 restores it.
  double referenceSensitivity() const;
  void setReferenceSensitivity(double hzPerVolt) { refSensitivity_ = hzPerVolt; }

  void setReferenceUnlocked(bool on) { refUnlocked_ = on; }
  void setVcoUnlocked(bool on) { vcoUnlocked_ = on; }
  // 2A/2B: the loop misses lock after each of the next n VCO band
  // calibrations of the ADF5355 and locks after the one that follows.
  void setUnlockedCalibrations(int n);

  // The version's chips (null where it has none).
  AD7940Model* refAdc() const { return refAdc_; }
  AD7940Model* vcoAdc() const { return vcoAdc_; }
  AD5640Model* refDac() const { return refDac_; }     // 2A-2E
  AD5643Model* dualDac() const { return dualDac_; }   // 3x
  AD8402Model* pot() const { return pot_; }
  AD9912Model* ad9912() const { return ad9912_; }
  AD9914Model* ad9914() const { return ad9914_; }
  AD9164Model* ad9164() const { return ad9164_; }
  HMC988Model* hmc988() const { return hmc988_; }
  ADF5355Model* adf5355() const { return adf5355_; }

 protected:
  void latched(const std::vector<uint8_t>& image) override;

 private:
  int64_t refReading();
  int64_t tuneReading() const;
  int64_t vcoReading();
  double pllFrequency(const State& s) const;

  int board_, version_;
  unsigned base_ = 0;
  State state_;
  AD7940Model* refAdc_ = nullptr;
  AD7940Model* vcoAdc_ = nullptr;
  AD5640Model* refDac_ = nullptr;
  AD5643Model* dualDac_ = nullptr;
  AD8402Model* pot_ = nullptr;
  AD9912Model* ad9912_ = nullptr;
  AD9914Model* ad9914_ = nullptr;
  AD9164Model* ad9164_ = nullptr;
  HMC988Model* hmc988_ = nullptr;
  ADF5355Model* adf5355_ = nullptr;
  std::atomic<bool> refUnlocked_{false}, vcoUnlocked_{false};
  std::atomic<int> lockFromCalibration_{0};  // the loop locks from this calibration count on
  std::atomic<double> refSensitivity_{0.0};
  std::atomic<unsigned> conversions_{0};
};

// Inverse of the 1B tuning ADC's conversion (V = code x 4.545 x 3.3 / 16384),
// clamped to the ADC's range.
uint16_t sim_isTuneCode(double volts);

// The IS table's attach: binds the board model its row built at `base`.
void sim_attachIsBoard(unsigned base, int board, int version);
// The model last attached for a board, null when none.
IsBoardModel* sim_isBoard(int board);
