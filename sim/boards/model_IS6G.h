// 6 GHz synthesizer board model: two identical paths of eight slaves each
// (path 0 at 0-7, path 1 at 8-15). Each path decodes its two control
// registers; its LO is the latched DDS output on the DDS route, or DDS x loop
// divider / output divider on the VCO route, and is there only while that
// route's output amplifier is on. The VCO tune ADC reads inside the lock
// window only while the loop DAC is three-stated and the VCO sits in its
// 3-6 GHz range; a fault knob forces it out.
#pragma once

#include <array>
#include <atomic>

#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_AD9912.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/chips/model_ShiftRegisterOut.h"

class Is6gPathModel {
 public:
  static constexpr double kDdsClock = 1e9;
  static constexpr uint16_t kLockedVtune = 7000;  // about 6.6 V
  static constexpr uint16_t kOcxoTune = 8000;

  Is6gPathModel();
  Is6gPathModel(const Is6gPathModel&) = delete;
  Is6gPathModel& operator=(const Is6gPathModel&) = delete;

  // Decoded control registers.
  unsigned loopDivider() const;    // 12, 16, 24, 32
  unsigned outputDivider() const;  // 1, 2, 4, 8
  bool vcoRoute() const;           // "6GHz Extension" on
  bool outputOn() const;           // the active route's output amplifier
  bool ocxoOn() const;
  // Latched DDS output (0 while powered down), VCO frequency, LO (0 while the
  // route's amplifier is off), all in Hz.
  double ddsFrequency() const;
  double vcoFrequency() const;
  double lo() const;
  bool locked() const;
  // Forces the loop out of lock.
  void setForceUnlock(bool on) { forceUnlock_ = on; }

  // Chips, for tests and the attach table.
  ShiftRegisterInModel control1{1};  // +0
  ShiftRegisterInModel control2{1};  // +1
  AD7940Model vcoAdc;                // +2
  AD5640Model loopDac;               // +3
  AD9912Model dds;                   // +4
  AD7940Model ocxoAdc;               // +5
  ShiftRegisterOutModel status1;     // +6
  ShiftRegisterOutModel status2;     // +7

 private:
  std::atomic<bool> forceUnlock_{false};
};

struct Is6gBoardModel {
  std::array<Is6gPathModel, 2> path;
};

// Where each chip of a path sits, relative to the path's base.
enum class Is6gChip { Control1, Control2, VcoAdc, LoopDac, Dds, OcxoAdc, Status1, Status2 };
struct Is6gSlot {
  unsigned offset;
  Is6gChip chip;
};
inline constexpr std::array<Is6gSlot, 8> kIs6gSlots = {{{0, Is6gChip::Control1},
                                                         {1, Is6gChip::Control2},
                                                         {2, Is6gChip::VcoAdc},
                                                         {3, Is6gChip::LoopDac},
                                                         {4, Is6gChip::Dds},
                                                         {5, Is6gChip::OcxoAdc},
                                                         {6, Is6gChip::Status1},
                                                         {7, Is6gChip::Status2}}};
inline constexpr std::array<unsigned, 2> kIs6gPathBase = {0, 8};

SpiModel* sim_is6gChip(Is6gPathModel& path, Is6gChip chip);
// Attaches both paths to sim_bus(). Null: a board owned by the bus.
Is6gBoardModel* sim_attachIs6gBoard(Is6gBoardModel* board = nullptr);
