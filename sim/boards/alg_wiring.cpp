// The two ALG front-end boards (A at 160, B at 176), families 1 (1B-2D) and
// 3 (3A-3C).
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5643.h"
#include "sim/chips/model_AD5760.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_ADF4106.h"
#include "sim/chips/model_DAT31.h"
#include "sim/chips/model_HMC1018.h"
#include "sim/chips/model_HMC624.h"
#include "sim/wiring.h"

namespace {
using P = DeviceConfigPredicate;

// Pots 1 and 2 (and 3 and 4) are one daisy chain behind one select.
std::vector<SimChipRow> alg1x() {
  // Slot 0 holds the board model, with HMC624s at slots 1 and 12 and AD5293 pots at slots 8 to 11.
  // The first two pots carry 2u.
  return {SIM_BOARD(0, AlgBoard, 5u), SIM_CHIP(1, HMC624), SIM_CHIP(2, AD7940), SIM_CHIP(4, ADF4106),
          SIM_CHIP(8, AD5293, 2u), SIM_CHIP(9, AD5293, 2u), SIM_CHIP(10, AD5293), SIM_CHIP(11, AD5293),
          SIM_CHIP(12, HMC624)};
}

std::vector<SimChipRow> alg2x(bool dutDac) {
  // Family 2 differs from alg1x: it has two AD7940s, its pots sit at slots 3 to 6 and an AD5640
  // sits at slot 7, and no HMC624 or ADF4106 appears.
  std::vector<SimChipRow> rows{SIM_BOARD(0, AlgBoard, 6u), SIM_CHIP(1, AD7940),      SIM_CHIP(2, AD7940),
                               SIM_CHIP(3, AD5293, 2u),          SIM_CHIP(4, AD5293, 2u), SIM_CHIP(5, AD5293),
                               SIM_CHIP(6, AD5293),              SIM_CHIP(7, AD5640)};
  // Only the 2D row passes true, so only 2D gets the AD5760 at slot 8.
  if (dutDac) rows.push_back(SIM_CHIP(8, AD5760));
  return rows;
}

// The family-3 board model, listed as the ALG board like family 1's.
SimChipRow alg3Board() {
  // Built by hand rather than with SIM_BOARD because the factory creates an Alg3BoardModel, while
  // the row keeps the name AlgBoard. Board and version pass through, with 9u as the third
  // argument.
  return {0, "AlgBoard", [](int board, int version) {
            return std::unique_ptr<SpiModel>(new Alg3BoardModel(board, version, 9u));
          }};
}

std::vector<SimChipRow> alg3x(bool c) {
  std::vector<SimChipRow> rows{alg3Board(), SIM_CHIP(1, AD7940),      SIM_CHIP(3, AD5293, 2u),
                               SIM_CHIP(4, AD5293, 2u),          SIM_CHIP(5, AD5293, 2u), SIM_CHIP(6, AD7940),
                               SIM_CHIP(7, AD5760)};
  // Only the 3C row passes true. Slot 2 then holds an AD5643 instead of an AD5640, and slots 8 and
  // 9 gain a DAT31 and an HMC1018. 3A and 3B leave slots 8 and 9 empty.
  if (c) {
    rows.push_back(SIM_CHIP(2, AD5643));
    rows.push_back(SIM_CHIP(8, DAT31, false));  // chip-select mode
    rows.push_back(SIM_CHIP(9, HMC1018));
  } else {
    rows.push_back(SIM_CHIP(2, AD5640));
  }
  return rows;
}
}  // namespace

const SimBoardTable& sim_algWiring() {
  // The table is a function-local static, so it is built once, on the first call, and the chip
  // lists are made only then. The second column numbers the variants 0 to 8, with 1C and 1B
  // sharing one chip list.
  static const SimBoardTable t{
      "ALG",
      {160, 176},
      {
          {"1C", 1, {P::usesTAVO_ALG_1C}, alg1x()},
          {"2A", 2, {P::usesTAVO_ALG_2A}, alg2x(false)},
          {"2B", 3, {P::usesTAVO_ALG_2B}, alg2x(false)},
          {"2C", 4, {P::usesTAVO_ALG_2C}, alg2x(false)},
          {"2D", 5, {P::usesTAVO_ALG_2D}, alg2x(true)},
          {"3A", 6, {P::usesTAVO_ALG_3A}, alg3x(false)},
          {"3B", 7, {P::usesTAVO_ALG_3B}, alg3x(false)},
          {"3C", 8, {P::usesTAVO_ALG_3C}, alg3x(true)},
          {"1B", 0, {}, alg1x()},  // none of the others
      },
      sim_attachAlgBoard,
  };
  return t;
}
