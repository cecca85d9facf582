// The sampling board at 248: control register (written) and status register
// (read) behind one select at +0, clock chips at +1, the ADC at +2. The
// board model answers the command channel (+3, +6). The flash (+4, +5), the
// clock chips that share +1 on 1D/1E (AD9512 and ADF4002, chosen by control
// bit 0) and the two AD9467 of 2A at +2 need the board model: they come with
// it.
#include "sim/chips/model_AD9268.h"
#include "sim/chips/model_AD9512.h"
#include "sim/chips/model_LTC6950.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/chips/model_ShiftRegisterOut.h"
#include "sim/sampling/sampling_board.h"
#include "sim/wiring.h"

namespace {
using P = DeviceConfigPredicate;

struct ControlStatusRegs {
  ShiftRegisterInModel control{3};
  ShiftRegisterOutModel status;
};

// Writes shift into the control register, reads out of the status register.
class ControlStatus : private ControlStatusRegs, public SpiDirectionRouter {
 public:
  ControlStatus() : SpiDirectionRouter(&control, &status) {}
};
using ControlStatusModel = ControlStatus;
}  // namespace

const SimBoardTable& sim_samplingWiring() {
  static const SimBoardTable t{
      "sampling",
      {248},
      {
          {"2A", 3, {P::usesTAVO_ADFPGA_2A}, {SIM_CHIP(0, ControlStatus), SIM_CHIP(1, LTC6950)}},
          {"1E", 2, {P::usesTAVO_ADFPGA_1E}, {SIM_CHIP(0, ControlStatus), SIM_CHIP(2, AD9268)}},
          {"1D", 1, {P::usesTAVO_ADFPGA_1D}, {SIM_CHIP(0, ControlStatus), SIM_CHIP(2, AD9268)}},
          {"1C", 0, {P::usesTAVO_ADFPGA},
           {SIM_CHIP(0, ControlStatus), SIM_CHIP(1, AD9512), SIM_CHIP(2, AD9268)}},
      },
      // The command channel (251, 254) and the board's RTDM device.
      [](unsigned, int, int version) { sim_attachSamplingBoard(version); },
      "SamplingBoard",
      {3, 6},
  };
  return t;
}
