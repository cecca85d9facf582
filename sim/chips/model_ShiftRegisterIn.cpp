/*
 * Shifts each written frame through a fixed-length byte chain. On release, the chain is reversed
 * into the output image and handed to latched() for board models. The readers lock the mutex.
 */
#include "sim/chips/model_ShiftRegisterIn.h"

void ShiftRegisterInModel::frame(const SpiXfer&, const std::vector<uint8_t>& wire) {
  // A zero-length chain ignores every frame and never calls latched().
  if (chain_.empty()) return;
  for (uint8_t b : wire) {
    // Each byte pushes the oldest out of the front, so only the last chain-length bytes survive.
    // For example, a 2-byte chain written A B C holds B C, and the image becomes C B.
    chain_.erase(chain_.begin());
    chain_.push_back(b);
  }
  size_t n = chain_.size();
  for (size_t i = 0; i < n; ++i) image_[i] = chain_[n - 1 - i];
  latched(image_);
}

std::vector<uint8_t> ShiftRegisterInModel::image() const {
  auto g = guard();
  return image_;
}

bool ShiftRegisterInModel::bit(unsigned n) const {
  auto g = guard();
  return n / 8 < image_.size() && ((image_[n / 8] >> (n % 8)) & 1);
}

uint64_t ShiftRegisterInModel::value64() const {
  auto g = guard();
  uint64_t v = 0;
  // This starts at the highest of the first eight bytes, so image byte 0 ends up least
  // significant. Bytes beyond eight are left out.
  for (size_t i = image_.size() < 8 ? image_.size() : 8; i > 0; --i) v = (v << 8) | image_[i - 1];
  return v;
}
