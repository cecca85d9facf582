// The controller board at 240, its step attenuator module and the DUT
// supply board at 232.
#include "sim/boards/model_DutSupply.h"
#include "sim/boards/model_SSPE.h"
#include "sim/boards/model_VLCONT.h"
#include "sim/chips/model_AD5432.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5932.h"
#include "sim/chips/model_AD7680.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_MCP4131.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/chips/model_TC77.h"
#include "sim/wiring.h"

namespace {
using P = DeviceConfigPredicate;

// Fan potentiometer +1 from 1F on, user output DAC +3 from 1E on (the user
// input ADC before).
std::vector<SimChipRow> controller(bool fan, bool userDac) {
  std::vector<SimChipRow> rows{SIM_BOARD(0, VlcontBoard), SIM_CHIP(4, AD5932), SIM_CHIP(5, AD5432),
                               SIM_CHIP(6, TC77)};
  rows.push_back(userDac ? SIM_CHIP(3, AD5640) : SIM_CHIP(3, AD7680));
  if (fan) rows.push_back(SIM_CHIP(1, MCP4131));
  return rows;
}

// Both channels: supply DAC and current ADC (channel 1 at +3 and +4,
// channel 2 at +1 and +2), also on the relay-only board.
std::vector<SimChipRow> dutSupply() {
  return {SIM_CHIP(0, ShiftRegisterIn, 1u), SIM_CHIP(1, AD5640), SIM_CHIP(2, AD7940), SIM_CHIP(3, AD5640),
          SIM_CHIP(4, AD7940)};
}
}  // namespace

const SimBoardTable& sim_controllerWiring() {
  static const SimBoardTable t{
      "VLCONT",
      {240},
      {
          {"1F", 2, {P::usesVlcont_1ForNewer}, controller(true, true)},
          {"1E", 1, {P::usesVlcont_1EorNewer}, controller(false, true)},
          {"1D", 0, {}, controller(false, false)},
      },
      sim_attachVlcont,
  };
  return t;
}

// The step attenuator module at the controller (+2 of 240): a 2-byte shift
// register of its own, decoded to dB by the module model.
const SimBoardTable& sim_sspeWiring() {
  static const SimBoardTable t{
      "SSPE",
      {242},
      {
          {"12G", 0, {P::usesSspe12GAtCont}, {SIM_CHIP(0, Sspe, SspeKind::G12)}},
          {"40G", 2, {P::usesSspe40GAtCont}, {SIM_CHIP(0, Sspe, SspeKind::G40)}},
      },
  };
  return t;
}

// Versions by variant: 0 the 5.2 V / 0.5 A supply, 1 the 15 V / 1.5 A, 2 the
// relay only.
const SimBoardTable& sim_dutSupplyWiring() {
  static const SimBoardTable t{
      "DUTSUPPLY",
      {232},
      {
          {"15V", 1, {P::isTavoDutSupply_12V_1A}, dutSupply()},
          {"relay", 2, {P::isTavoDutRelayOnly}, dutSupply()},
          {"5V", 0, {}, dutSupply()},
      },
      sim_attachDutSupply,
  };
  return t;
}
