// The sampling board at 248: control register (written) and status register
// (read) at +0, clock chips at +1 and the ADCs at +2 (routed by the control
// image), the command channel at +3 and +6, the flash at +4 and +5 (reached
// through the link bit). The board model owns them all.
#include "sim/sampling/sampling_board.h"
#include "sim/wiring.h"

namespace {
using P = DeviceConfigPredicate;
}  // namespace

const SimBoardTable& sim_samplingWiring() {
  static const SimBoardTable t{
      "sampling",
      {248},
      {
          {"2A", 3, {P::usesTAVO_ADFPGA_2A}, {}},
          {"1E", 2, {P::usesTAVO_ADFPGA_1E}, {}},
          {"1D", 1, {P::usesTAVO_ADFPGA_1D}, {}},
          {"1C", 0, {P::usesTAVO_ADFPGA}, {}},
      },
      // Every endpoint and the RTDM device are the board model's: its
      // control image routes the shared selects.
      [](unsigned, int, int version) { sim_attachSamplingBoard(version); },
      "SamplingBoard",
      {0, 1, 2, 3, 4, 5, 6},
  };
  return t;
}
