// Fixture of the ALG board tests: the simulated bus with ALG boards A and B
// of one version attached, an instrument's shared block and the two board
// records bound to it; waits run on the virtual clock.
#pragma once

#include "boards/rf/TAVO20G_ALG.h"
#include "platform/clock.h"
#include "sim/boards/model_ALG.h"
#include "sim/wiring.h"
#include "tests/drivers/driver_fixture.h"

class AlgTest : public DriverTest {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(true);
    DriverTest::SetUp();
    TAVO20G_ALG_bindShared(&boardA, &shared);
    TAVO20G_ALG_bindShared(&boardB, &shared);
  }
  void TearDown() override {
    DriverTest::TearDown();
    platform_clock_use_virtual(false);
  }

  // Both boards of `version` attached and started, A first, from zeroed
  // records as the instrument starts them.
  void start(int version) {
    boardA = TAVO20G_ALG{};
    boardB = TAVO20G_ALG{};
    TAVO20G_ALG_bindShared(&boardA, &shared);
    TAVO20G_ALG_bindShared(&boardB, &shared);
    ASSERT_EQ(sim_wireBoard(sim_algWiring(), 0, version), 0);
    ASSERT_EQ(sim_wireBoard(sim_algWiring(), 1, version), 0);
    ASSERT_EQ(TAVO20G_ALG_init(&boardA, 0, version), 0);
    ASSERT_EQ(TAVO20G_ALG_init(&boardB, 1, version), 0);
  }

  static unsigned base(int board) { return sim_algWiring().bases[size_t(board)]; }
  AlgBoardModel* model(int board) const {
    return dynamic_cast<AlgBoardModel*>(bus.model(base(board)));
  }
  template <class M>
  M* chip(int board, unsigned offset) const {
    return dynamic_cast<M*>(bus.model(base(board) + offset));
  }
  // The driver's cached register image, byte 0 first (as the model keeps it).
  static Bytes driverImage(const TAVO20G_ALG& b) {
    return Bytes(b.alg1.sri.image, b.alg1.sri.image + b.alg1.sri.count);
  }

  TAVO20G_ALG_Shared shared;
  TAVO20G_ALG boardA{};
  TAVO20G_ALG boardB{};
};
