// Step attenuator module image decoder: the path switch and the two 6-bit
// stages of a 12, 20 or 40 GHz module, from its 13 bits at an offset of a
// shift register image, to dB. SspeModel is the standalone module with a
// 2-byte register of its own; a board model holding a shared register
// decodes its window with sim_sspeDecode.
#pragma once

#include <cstdint>

#include "sim/chips/model_ShiftRegisterIn.h"

enum class SspeKind { G12, G20, G40 };

struct SspeState {
  bool attenuated;  // attenuated path in use (always on the 20 GHz module)
  unsigned stage1;  // codes as wired: unwired 20 GHz bits read 0
  unsigned stage2;
  double db;        // 0 on the through path
};

SspeState sim_sspeDecode(SspeKind kind, uint64_t image, unsigned offset);

class SspeModel : public ShiftRegisterInModel {
 public:
  explicit SspeModel(SspeKind kind) : ShiftRegisterInModel(2), kind_(kind) {}
  SspeState state() const { return sim_sspeDecode(kind_, value64(), 0); }
  double db() const { return state().db; }

 private:
  SspeKind kind_;
};
