#include "sim/chips/model_TC77.h"

#include <cmath>

// Counts are degrees x 16, rounded and clamped to the 13-bit range. For example, 25.0 gives 400,
// and the frame is 400 << 3 | 4 = 0x0C84. A read longer than two bytes fills only the first two.
void TC77Model::answer(const SpiXfer&, uint8_t* wire, size_t n) {
  long counts = std::lround(celsius_ * 16.0);
  if (counts > 4095) counts = 4095;
  if (counts < -4096) counts = -4096;
  auto frame = static_cast<uint16_t>((static_cast<uint16_t>(counts) << 3) | 4);
  putWire(frame, wire, n < 2 ? n : 2);
}

void TC77Model::setTemperature(double celsius) {
  auto g = guard();
  celsius_ = celsius;
}
