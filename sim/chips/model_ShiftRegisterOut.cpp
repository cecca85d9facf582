/*
 * Answers each read with the next input value, taken from the queue first, then the source, then
 * the steady value. The value is written most significant byte first across the n bytes read.
 */
#include "sim/chips/model_ShiftRegisterOut.h"

void ShiftRegisterOutModel::answer(const SpiXfer&, uint8_t* wire, size_t n) {
  putWire(uint64_t(inputs_.next()), wire, n);
}

void ShiftRegisterOutModel::setInputs(uint64_t v) {
  auto g = guard();
  inputs_.set(int64_t(v));
}

void ShiftRegisterOutModel::setSource(std::function<int64_t()> f) {
  auto g = guard();
  inputs_.source(std::move(f));
}
