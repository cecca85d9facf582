/*
 * Answers each SPI read with one conversion: the next scripted value is masked, shifted into its
 * frame position and put on at most bytes_ wire bytes, while setters and the counter hold guard().
 */
#include "sim/chips/model_serialadc.h"

void SerialAdcModel::answer(const SpiXfer&, uint8_t* wire, size_t n) {
  ++conversions_;
  uint64_t v = uint64_t(value_.next()) & mask_;
  putWire(v << shift_, wire, n < bytes_ ? n : bytes_);
}

void SerialAdcModel::setValue(uint16_t v) {
  auto g = guard();
  value_.set(v);
}

void SerialAdcModel::queue(std::initializer_list<int64_t> values) {
  auto g = guard();
  value_.queue(values);
}

void SerialAdcModel::setSource(std::function<int64_t()> f) {
  auto g = guard();
  value_.source(std::move(f));
}

int SerialAdcModel::conversions() const {
  auto g = guard();
  return conversions_;
}
