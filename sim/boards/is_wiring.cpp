// The two IS synthesizer boards (A at 96, B at 112) and the 6 GHz
// synthesizer board that replaces them.
#include "sim/boards/model_IS.h"
#include "sim/boards/model_IS6G.h"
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
#include "sim/chips/model_ShiftRegisterOut.h"
#include "sim/wiring.h"

namespace {
using P = DeviceConfigPredicate;

// Rows of a 2-series IS board: the board model with an srBytes register at offset 0, AD7940s at 3
// and 5, an AD5640 at 4 and an AD9912 at 6. pd adds an AD7940 at 1 and an ADF5355 at 2, pll adds
// an AD8402 at 2, and any non-null dac7 adds an AD5640 at 7.
std::vector<SimChipRow> is2x(unsigned srBytes, bool pll, bool pd, const char* dac7) {
  std::vector<SimChipRow> rows{SIM_BOARD(0, IsBoard, srBytes), SIM_CHIP(3, AD7940), SIM_CHIP(4, AD5640),
                               SIM_CHIP(5, AD7940), SIM_CHIP(6, AD9912)};
  if (pd) {
    rows.push_back(SIM_CHIP(1, AD7940));
    rows.push_back(SIM_CHIP(2, ADF5355));
  }
  if (pll) rows.push_back(SIM_CHIP(2, AD8402));
  if (dac7) rows.push_back(SIM_CHIP(7, AD5640));
  return rows;
}

// 3A-3C share one row list: a 7-byte register with the AD9164 in place of the AD9912 and an AD5643
// at 4.
std::vector<SimChipRow> is3x() {
  return {SIM_BOARD(0, IsBoard, 7u), SIM_CHIP(2, AD8402), SIM_CHIP(3, AD7940), SIM_CHIP(4, AD5643),
          SIM_CHIP(5, AD7940), SIM_CHIP(6, AD9164)};
}
}  // namespace

// Built once on first call. Each row gives the version name, its index, the predicate that selects
// it and its chips; A and B are laid out alike at 96 and 112.
const SimBoardTable& sim_isWiring() {
  static const SimBoardTable t{
      "IS",
      {96, 112},
      {
          {"1B", 0, {P::usesTAVO_IS},
           {SIM_BOARD(0, IsBoard, 3u), SIM_CHIP(1, AD7940), SIM_CHIP(2, AD9914), SIM_CHIP(3, HMC988, 1u)}},
          {"2A", 1, {P::usesTAVO_IS_2A}, is2x(3, false, true, "vco")},
          {"2B", 2, {P::usesTAVO_IS_2B}, is2x(3, false, true, "vco")},
          {"2C", 3, {P::usesTAVO_IS_2C}, is2x(6, false, false, "div")},
          {"2D", 4, {P::usesTAVO_IS_2D}, is2x(6, true, false, nullptr)},
          {"2E", 5, {P::usesTAVO_IS_2E}, is2x(6, true, false, nullptr)},
          {"3A", 6, {P::usesTAVO_IS_3A}, is3x()},
          {"3B", 7, {P::usesTAVO_IS_3B}, is3x()},
          {"3C", 8, {P::usesTAVO_IS_3C}, is3x()},
      },
      sim_attachIsBoard,
  };
  return t;
}

// Two paths at 0 and 8: shift registers at +0 and +1 (1 byte each), status
// registers at +6 and +7, DDS +4, tune ADCs +2 (VCO) and +5 (OCXO), loop DAC
// +3. The shift and status registers share no address.
const SimBoardTable& sim_is6gWiring() {
  // The single 6G row is laid out at each path base, 0 and 8, giving the second path offsets 8 to
  // 15.
  static const SimBoardTable t{
      "IS6G",
      {0, 8},
      {
          {"6G", 0, {P::usesTAVO_IS6G},
           {SIM_CHIP(0, ShiftRegisterIn, 1u), SIM_CHIP(1, ShiftRegisterIn, 1u), SIM_CHIP(2, AD7940),
            SIM_CHIP(3, AD5640), SIM_CHIP(4, AD9912), SIM_CHIP(5, AD7940), SIM_CHIP(6, ShiftRegisterOut),
            SIM_CHIP(7, ShiftRegisterOut)}},
      },
      sim_attachIs6gPath,
  };
  return t;
}
