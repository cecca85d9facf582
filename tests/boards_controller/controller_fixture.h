// The controller board wired for a serial number and started as the device
// layer does, with the board reachable through both device-table providers.
#pragma once

#include <string>

#include "boards/controller/VLCONT.h"
#include "foundation/device_fptrs.h"
#include "foundation/vlhooks.h"
#include "sim/boards/model_VLCONT.h"
#include "sim/wiring.h"
#include "tests/boards_rf/rf_board_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

// Adds the controller board to the RF board fixture. SetUp points the I/O update hook at
// VLCONT_ioupdate, and each test must call start() before it uses model or the board.
class ControllerTest : public RfBoardTest {
 protected:
  // Bus address where the board's chips begin. start detaches the seven addresses from here to
  // kBase + 6 so that the wiring can attach fresh chips there.
  static constexpr unsigned kBase = 240;
  // Serves as both device-table providers. It ignores its arguments and always returns the one
  // global board.
  static void* boardPtr(Device*, int) { return &vlcont_instance; }

  void SetUp() override {
    RfBoardTest::SetUp();
    // The previous hook is kept so that TearDown can put it back after the entry overrides are
    // restored.
    previousIoupdate = vlhooks_setIoupdate(VLCONT_ioupdate);
  }
  void TearDown() override {
    overrides.restoreAll();
    vlhooks_setIoupdate(previousIoupdate);
    RfBoardTest::TearDown();
  }

  void start(const std::string& sn = kDefaultFixtureSerial) {
    serial(sn);
    for (unsigned a = kBase; a <= kBase + 6; ++a) bus.detach(a);
    // Looks up the board version that the serial is fitted with. A null result stops the test
    // before anything is wired.
    const SimBoardVersion* v = sim_fittedVersion(sim_controllerWiring(), sn.c_str());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(sim_wireBoard(sim_controllerWiring(), 0, v->version), 0);
    model = sim_chipAt<VlcontBoardModel>(kBase);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(VLCONT_init(&vlcont_instance, nullptr), 0);
    ASSERT_EQ(VLCONT_enableRF(&vlcont_instance), 0);
    // The providers are overridden only after init and enableRF succeed, so entry points reach the
    // board only once it is started.
    overrides.set(Device_getVlcontPtr, &boardPtr);
    overrides.set(Device_getFuncoutBoardPtr, &boardPtr);
  }

  VlcontBoardModel* model = nullptr;
  EntryOverrides overrides;
  // Tests pass this null device to entry points, which find the board through the overridden
  // providers.
  Device* const device = nullptr;
  VlIoupdateHook previousIoupdate = nullptr;
};
