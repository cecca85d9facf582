// OUTPut on a started device: the RF line of the simulated controller board
// follows the setting, and the state is pushed to the panel after a good
// setting from any link but the panel's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device.h"
#include "foundation/hcupdate.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "scpi_tree/scpi_tree.h"
#include "sim/boards/model_VLCONT.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"
#include "tests/support/error_queue.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/link_pass.h"

namespace {

std::vector<HcupdateId> pushed;
int recordPush(HcupdateId id, const HcupdateArgs*) {
  pushed.push_back(id);
  return 0;
}

class OutputOnDevice : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    d = start(kDefaultFixtureSerial);
    context.device = d;
    scpi_link_initAll(&head);
    scpi_parser_init(&context);
    scpi_tree_init();
    ASSERT_EQ(0, scpi_link_init(&head, &link, 1024, 1024, "Test"));
    ASSERT_EQ(0, scpi_link_init(&head, &panel, 1024, 1024, "Panel"));
    panel.flags |= SCPI_LINK_FLAG_PANEL;
    model = sim_chipAt<VlcontBoardModel>(240);
    ASSERT_NE(model, nullptr);
    previousSink = hcupdate_setSink(recordPush);
    pushed.clear();
  }
  void TearDown() override {
    hcupdate_setSink(previousSink);
    scpi_link_destroy(&panel);
    scpi_link_destroy(&link);
    DeviceTest::TearDown();
  }
  std::string send(ScpiLink* l, const std::string& bytes) {
    linkPassWrite(l, bytes + "\n");
    return linkPassCollect(&head, l, 100).joined();
  }
  std::vector<int> errors() { return drainErrorQueue(&context.errorQueue); }

  Device* d = nullptr;
  ScpiContext context{};
  ScpiLink head{};
  ScpiLink link{};
  ScpiLink panel{};
  VlcontBoardModel* model = nullptr;
  HcupdateSink previousSink = nullptr;
};

TEST_F(OutputOnDevice, RfFollowsTheSettingAndIsPushedUnlessFromThePanel) {
  struct Case {
    bool fromPanel;
    const char* command;
    bool rf;
    bool push;
    std::vector<int> codes;
  } cases[] = {
      {false, "OUTP ON", true, true, {}},
      {false, "OUTP1:STAT OFF", false, true, {}},
      {true, "OUTPUT:STATE 1", true, false, {}},
      {false, "OUTP2 OFF", true, false, {-113}},  // refused suffix: nothing moves
      {true, "OUTP 0", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    pushed.clear();
    EXPECT_EQ("", send(c.fromPanel ? &panel : &link, c.command));
    EXPECT_EQ(c.rf, model->lines().rfOn);
    EXPECT_EQ(c.rf ? "1\n" : "0\n", send(&link, "OUTP?"));
    EXPECT_EQ(c.codes, errors());
    EXPECT_EQ(c.push ? std::vector<HcupdateId>{HCUPDATE_ID_hcupdate_rfOutputState} : std::vector<HcupdateId>{},
              pushed);
  }
}

}  // namespace
