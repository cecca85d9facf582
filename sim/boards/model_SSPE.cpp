/*
 * Decodes a step attenuator's path switch and its two 6-bit stages from the register image,
 * starting at bit b. The stage codes are then converted to dB at 0.5 dB per step.
 */
#include "sim/boards/model_SSPE.h"

namespace {
bool bitAt(uint64_t image, unsigned n) { return n < 64 && ((image >> n) & 1u); }
}  // namespace

SspeState sim_sspeDecode(SspeKind kind, uint64_t image, unsigned b) {
  const bool inverted = kind != SspeKind::G12;
  // Every kind except G12 reads its lines inverted; bits past 63 read as 0 before the inversion.
  auto level = [&](unsigned rel) { return bitAt(image, b + rel) != inverted; };
  SspeState s{};
  for (unsigned i = 0; i < 6; ++i) {
    switch (kind) {
      case SspeKind::G12:
        s.stage1 |= unsigned(level(6 - i)) << i;
        s.stage2 |= unsigned(level(12 - i)) << i;
        break;
      case SspeKind::G40:
        s.stage1 |= unsigned(level(1 + i)) << i;
        s.stage2 |= unsigned(level(7 + i)) << i;
        break;
      case SspeKind::G20:
        // On G20, stage 1 bit 0 and stage 2 bits 0-1 stay 0.
        if (i >= 1) s.stage1 |= unsigned(level(1 + i)) << i;
        if (i >= 2) s.stage2 |= unsigned(level(7 + i)) << i;
        break;
    }
  }
  switch (kind) {
    case SspeKind::G12: s.attenuated = bitAt(image, b); break;
    case SspeKind::G40: s.attenuated = !bitAt(image, b); break;
    case SspeKind::G20: s.attenuated = true; break;
  }
  // For example, codes 10 and 4 on the attenuated path give 7 dB.
  s.db = s.attenuated ? (s.stage1 + s.stage2) * 0.5 : 0.0;
  return s;
}
