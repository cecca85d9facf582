// Fixture of the ALG 3A-3C tests: the ALG boards of one family-3 version on
// the simulated bus, with their family-3 board models.
#pragma once

#include "boards/rf/TAVO20G_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "tests/boards_rf/alg_fixture.h"

class Alg3Test : public AlgTest {
 protected:
  Alg3BoardModel* m3(int board = 0) const { return dynamic_cast<Alg3BoardModel*>(model(board)); }
  TAVO20G_ALG_3* s(int board = 0) { return board ? &boardB.alg3 : &boardA.alg3; }
  // A register bit as the board latched it.
  bool bit(unsigned n, int board = 0) const { return m3(board)->bit(n); }
  // Register frames since the log was cleared.
  int registerWrites(int board = 0) const { return static_cast<int>(writes(static_cast<int>(base(board))).size()); }
  static Bytes driverImage3(const TAVO20G_ALG& b) {
    return Bytes(b.alg3.sri.image, b.alg3.sri.image + b.alg3.sri.count);
  }
  // A whole-hertz frequency through the entry.
  void tune(int64_t f) { TAVO20G_ALG_setFrequency(&boardA, hz(f)); }
};
