/*
 * Decodes 3-byte AD5760 write frames into the DAC, control and clearcode registers; the
 * software-control register moves codes to the output.
 */
#include "sim/chips/model_AD5760.h"

void AD5760Model::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  if (wire.size() != 3) return;
  unsigned f = unsigned(wireValue(wire));
  if (f & 0x800000) return;  // read-back request; SDO is not modelled
  unsigned reg = (f >> 20) & 7, data = f & 0xFFFFF;
  switch (reg) {
    case 1:
      // Frame 0x1FFFF0 is register 1 with data 0xFFFF0, which loads code 0xFFFF.
      dac_ = (data >> 4) & 0xFFFF;
      break;
    case 2:
      control_ = data;
      break;
    case 3:
      clearcode_ = (data >> 4) & 0xFFFF;
      break;
    case 4:
      // A reset ends the command, so the load bits in the same word are ignored.
      if (data & 4) {
        dac_ = out_ = 0;
        control_ = kControlReset;
        clearcode_ = 0;
        break;
      }
      if (data & 2) out_ = clearcode_;
      // This bit is checked after the clearcode bit, so with both set the output ends with the DAC
      // register.
      if (data & 1) {
        out_ = dac_;
        ++loads_;
      }
      break;
    default:
      break;
  }
}

unsigned AD5760Model::dacRegister() const {
  auto g = guard();
  return dac_;
}

unsigned AD5760Model::output() const {
  auto g = guard();
  return out_;
}

unsigned AD5760Model::control() const {
  auto g = guard();
  return control_;
}

bool AD5760Model::outputDriven() const {
  auto g = guard();
  return (control_ & 0x0C) == 0;
}

int AD5760Model::loads() const {
  auto g = guard();
  return loads_;
}
