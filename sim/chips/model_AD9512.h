// AD9512 clock distributor: the register port of model_adispi.h with the
// update register 0x5A; what each output does with the registers in force.
#pragma once

#include "sim/chips/model_adispi.h"

class AD9512Model : public AdiSpiModel {
 public:
  AD9512Model()
      : AdiSpiModel(0x5A, {{0x00, 0x10}, {0x3D, 0x08}, {0x3E, 0x08}, {0x3F, 0x08}, {0x40, 0x02}, {0x41, 0x02},
                           {0x45, 0x01}, {0x4A, 0x00}, {0x4C, 0x11}, {0x4E, 0x33}, {0x50, 0x00}, {0x52, 0x11}}) {}

  // Input division of output n: 1 when bypassed, else (high + 1) + (low + 1).
  unsigned divideRatio(unsigned n) const {
    if (reg(0x4B + 2 * n) & 0x80) return 1;
    const uint8_t a = reg(0x4A + 2 * n);
    return (a & 0xF) + 1 + (a >> 4) + 1;
  }
  // Duty: high cycles of the divided clock.
  unsigned highCycles(unsigned n) const { return (reg(0x4A + 2 * n) & 0xF) + 1; }
  // Output n switched off: LVPECL outputs 0-2 in a power-down state (bits 1-0
  // not 0), LVDS/CMOS outputs 3-4 bit 0.
  bool poweredDown(unsigned n) const { return n < 3 ? (reg(0x3D + n) & 3) != 0 : (reg(0x3D + n) & 1) != 0; }
  unsigned level(unsigned n) const { return n < 3 ? (reg(0x3D + n) >> 2) & 3 : (reg(0x3D + n) >> 1) & 3; }
  unsigned clockInput() const { return reg(0x45) & 1; }
};
