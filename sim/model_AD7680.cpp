/*
 * Each transfer counts a conversion and answers the next scripted value, masked to 16 bits and
 * shifted left 5, in at most three bytes; setters hold guard().
 */
#include "model_AD7680.h"

void AD7680Model::answer(const SpiXfer&, uint8_t* wire, size_t n) {
  ++conversions_;
  uint64_t v = uint64_t(value_.next()) & 0xFFFF;
  putWire(v << 5, wire, n < 3 ? n : 3);
}

void AD7680Model::setValue(uint16_t v) {
  auto g = guard();
  value_.set(v);
}

void AD7680Model::queue(std::initializer_list<int64_t> values) {
  auto g = guard();
  value_.queue(values);
}

void AD7680Model::setSource(std::function<int64_t()> f) {
  auto g = guard();
  value_.source(std::move(f));
}

int AD7680Model::conversions() const {
  auto g = guard();
  return conversions_;
}
