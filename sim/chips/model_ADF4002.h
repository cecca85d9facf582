// ADF4002 integer-N PLL: 24-bit latches, control bits 1-0 (00 R, 01 N,
// 10 function, 11 initialisation). Latches take effect when the select is
// released. The ADF4106 model shares the decoding (model_ADF4106.h).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bus/log_ring.h"
#include "sim/chips/model_chip.h"

class IntegerNPllModel : public ChipModel {
 public:
  IntegerNPllModel() : ChipModel({0}) {}
  uint32_t rLatch() const;
  uint32_t nLatch() const;
  uint32_t funcLatch() const;
  uint32_t initLatch() const;
  unsigned R() const;  // bits 2-15 of the R latch
  bool counterReset() const;
  bool poweredDown() const;
  unsigned mux() const;
  bool cpPolarityPositive() const;
  bool cpThreeState() const;
  // Every latch word received, in order.
  std::vector<uint32_t> history() const;
  // Frames that were not 3 bytes long (ignored).
  int badFrames() const;

 protected:
  void frame(const SpiXfer& x, const std::vector<uint8_t>& wire) override;
  uint32_t latch_[4] = {0, 0, 0, 0};  // by control bits

 private:
  SimLogRing<uint32_t> history_;
  int bad_ = 0;
};

class ADF4002Model : public IntegerNPllModel {
 public:
  unsigned N() const;  // bits 8-20 of the N latch
  unsigned cpCurrent1() const;
  unsigned cpCurrent2() const;
  // Phase-detector and locked clock frequency for a reference (0 when R is 0).
  double pfd(double fRef) const;
  double lockedFrequency(double fRef) const;
};
