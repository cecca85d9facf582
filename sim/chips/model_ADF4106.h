// ADF4106 integer-N PLL with dual-modulus prescaler P/P+1:
// N = B x P + A (N latch bits 2-7 A, 8-20 B; function latch bits 22-23 P).
#pragma once

#include "sim/chips/model_ADF4002.h"

class ADF4106Model : public IntegerNPllModel {
 public:
  unsigned A() const;
  unsigned B() const;
  unsigned prescaler() const;  // 8, 16, 32 or 64
  unsigned N() const;
  double pfd(double fRef) const;
  double lockedFrequency(double fRef) const;  // the RF input the loop locks to
};
