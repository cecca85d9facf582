// The controller-board service rows on a started device: what the commands
// set is read back from the simulated board, never from a firmware variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/boards/model_VLCONT.h"
#include "sim/wiring.h"
#include "tests/scpi_tree/tree_device_fixture.h"

namespace {

class ServiceOnDevice : public TreeOnDevice {
 protected:
  void SetUp() override {
    TreeOnDevice::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin(kDefaultFixtureSerial));
    model = sim_chipAt<VlcontBoardModel>(240);
    ASSERT_NE(model, nullptr);
  }
  std::string send(const std::string& command) { return TreeOnDevice::send(command + "\n"); }

  VlcontBoardModel* model = nullptr;
};

// Fan and LEDs land on the board's lines; each setting moves only its line.
TEST_F(ServiceOnDevice, FanAndLedsReachTheBoardLines) {
  struct Case {
    const char* command;
    bool VlcontLines::*line;
    bool on;
  };
  const Case cases[] = {
      {"DIAG:FAN ON", &VlcontLines::fan, true},        {"DIAG:FAN OFF", &VlcontLines::fan, false},
      {"DIAG:LED:ERR ON", &VlcontLines::ledError, true}, {"DIAG:LED:ERR OFF", &VlcontLines::ledError, false},
      {"DIAG:LED:READ ON", &VlcontLines::ledReady, true}, {"DIAG:LED:READ OFF", &VlcontLines::ledReady, false},
      {"DIAG:LED:REM ON", &VlcontLines::ledRemote, true}, {"DIAG:LED:REM OFF", &VlcontLines::ledRemote, false},
  };
  constexpr bool VlcontLines::*kLines[] = {&VlcontLines::fan, &VlcontLines::ledError, &VlcontLines::ledReady,
                                           &VlcontLines::ledRemote, &VlcontLines::rfOn};
  for (const Case& c : cases) {
    const VlcontLines before = model->lines();
    EXPECT_EQ("", send(c.command));
    EXPECT_EQ(std::vector<int>{}, errors()) << c.command;
    const VlcontLines after = model->lines();
    for (bool VlcontLines::*line : kLines)
      EXPECT_EQ(line == c.line ? c.on : before.*line, after.*line) << c.command;
    EXPECT_EQ(before.ledOut2to4, after.ledOut2to4) << c.command;
  }
}

// The 16-bit word outputs through the port: the second number is the first
// address, 0 when not given.
TEST_F(ServiceOnDevice, WordOutputsLeaveThroughThePort) {
  model->clearHistory();
  EXPECT_EQ("", send("DIAG:FCPO16BIT:TWM 4660,200"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ(model->fcpTransfers(16), (std::vector<FcpTransfer>{{200, 0x34}, {201, 0x12}}));
  model->clearHistory();
  EXPECT_EQ("", send("DIAG:FCPO16BIT:LWM 4660"));
  EXPECT_EQ(model->fcpTransfers(16), (std::vector<FcpTransfer>{{0, 0x34}, {1, 0x12}}));
  model->clearHistory();
  EXPECT_EQ("", send("DIAG:FCPO16BIT:TWM 4660,X"));
  EXPECT_EQ(std::vector<int>{-224}, errors());
  EXPECT_TRUE(model->fcpTransfers(16).empty()) << "nothing leaves after a failed conversion";
}

// The pin queries answer from the board's pin words.
TEST_F(ServiceOnDevice, PinQueriesReadTheBoard) {
  model->setPhstatusPin(0);
  model->setResetPin(1);
  EXPECT_EQ("0\n", send("DIAG:IO:PHST?"));
  EXPECT_EQ("1\n", send("DIAG:IO:RES?"));
  model->setPhstatusPin(1);
  model->setResetPin(0);
  EXPECT_EQ("1\n", send("DIAG:IO:PHST?"));
  EXPECT_EQ("0\n", send("DIAG:IO:RES?"));
  EXPECT_EQ(std::vector<int>{}, errors());
}

}  // namespace
