// The voltages a VCO under test sees: the DUT tune output of the ALG board
// that drives it (board A first) and supply output 1, as the board models
// decode what the firmware wrote.
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/dut/dut.h"
#include "sim/wiring.h"

namespace {
constexpr unsigned kAlgBase[2] = {160, 176};
}

void sim_vcoDrive(double* tuneVolts, double* supplyVolts) {
  double tune = 0.0;
  for (unsigned base : kAlgBase) {
    double v = 0.0;
    if (const auto* m3 = sim_chipAt<Alg3BoardModel>(base))
      v = m3->path().dutTuneVolts;
    else if (const auto* m = sim_chipAt<AlgBoardModel>(base))
      v = m->dutTuneVolts();
    if (v != 0.0) {
      tune = v;
      break;
    }
  }
  const DutSupplyModel* supply = sim_dutSupply();
  *tuneVolts = tune;
  *supplyVolts = supply ? supply->voltage(1) : 0.0;
}
