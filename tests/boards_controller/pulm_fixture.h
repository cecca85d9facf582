// The controller board of a build without the FS option, its pulse
// modulator played by the simulated timer-pulse driver.
#pragma once

#include <vector>

#include "boards/controller/VLCONT_pulm.h"
#include "boards/controller/vltpt.h"
#include "sim/boards/model_Tpt.h"
#include "tests/boards_controller/controller_fixture.h"

class PulmTest : public ControllerTest {
 protected:
  static constexpr double kClock = 66048000.0;

  void SetUp() override {
    ControllerTest::SetUp();
    start();
    sim_tptDriver().reset();
    ASSERT_EQ(Vltpt_init(), 0);
  }
  void TearDown() override {
    Vltpt_release();
    ControllerTest::TearDown();
  }

  std::vector<int> requests() const {
    std::vector<int> out;
    for (const TptRequest& r : sim_tptDriver().log()) out.push_back(r.request);
    return out;
  }

  VLCONT* const board = &vlcont_instance;
  VLCONT_PULM& pulm = vlcont_instance.pulmEmbedded;
};
