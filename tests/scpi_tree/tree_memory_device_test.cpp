// OUTPut on a started device: the RF line of the simulated controller board
// follows the setting, and the state is pushed to the panel after a good
// setting from any link but the panel's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/hcupdate.h"
#include "sim/boards/model_VLCONT.h"
#include "sim/wiring.h"
#include "tests/scpi_tree/tree_device_fixture.h"

namespace {

std::vector<HcupdateId> pushed;
int recordPush(HcupdateId id, const HcupdateArgs*) {
  pushed.push_back(id);
  return 0;
}

class OutputOnDevice : public TreeOnDevice {
 protected:
  void SetUp() override {
    TreeOnDevice::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin(kDefaultFixtureSerial));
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
    TreeOnDevice::TearDown();
  }
  std::string send(ScpiLink* l, const std::string& command) { return sendOn(l, command + "\n"); }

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
