// Two threads changing register bits on both ALG boards at once (the
// executor and the measurement thread) lose no change: the last image each
// board received is the driver's image, with both threads' last changes.
#include <thread>

#include "tests/boards_rf/alg_fixture.h"

namespace {

TEST_F(AlgTest, ConcurrentBitChangesOnBothBoardsAreNotLost) {
  start(3);
  constexpr int kRounds = 300;
  auto counterMux = [this] {
    for (int i = 0; i < kRounds; ++i)
      for (TAVO20G_ALG* b : {&boardA, &boardB}) {
        TAVO20G_ALG_clearDutCntMux(b);
        TAVO20G_ALG_setDutCntMux(b);
      }
  };
  auto dutTune = [this] {
    for (int i = 0; i < kRounds; ++i)
      for (TAVO20G_ALG* b : {&boardB, &boardA}) {
        TAVO20G_ALG_enableDutTuneVoltage(b);
        TAVO20G_ALG_disableDutTuneVoltage(b);
      }
  };
  std::thread t1(counterMux), t2(dutTune);
  t1.join();
  t2.join();
  for (int board = 0; board < 2; ++board) {
    SCOPED_TRACE(board);
    const TAVO20G_ALG& rec = board ? boardB : boardA;
    EXPECT_EQ(model(board)->image(), driverImage(rec));
    AlgSwitches sw = model(board)->switches();
    EXPECT_TRUE(sw.counterMuxDut);
    EXPECT_FALSE(sw.dutTuneOutput);
    EXPECT_EQ(rec.alg1.dutTuneEnabled, 0);
  }
}

}  // namespace
