/*
 * Each transfer counts a conversion and answers the next scripted value masked to 14 bits and
 * shifted left 1, in at most two bytes; for example, 2000 becomes 4000.
 */
#include "model_AD7940.h"

void AD7940Model::answer(const SpiXfer&, uint8_t* wire, size_t n) {
  ++conversions_;
  uint64_t v = uint64_t(value_.next()) & 0x3FFF;
  putWire(v << 1, wire, n < 2 ? n : 2);
}

void AD7940Model::setValue(uint16_t v) {
  auto g = guard();
  value_.set(v);
}

void AD7940Model::queue(std::initializer_list<int64_t> values) {
  auto g = guard();
  value_.queue(values);
}

void AD7940Model::setSource(std::function<int64_t()> f) {
  auto g = guard();
  value_.source(std::move(f));
}

int AD7940Model::conversions() const {
  auto g = guard();
  return conversions_;
}
