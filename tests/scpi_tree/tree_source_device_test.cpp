// FREQuency[:CW] through the command tree on a started device record and the
// simulated boards: the tuning reaches the synthesizer models and is latched
// by the I/O update, a refused suffix reaches nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/device.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "scpi_tree/scpi_tree.h"
#include "sim/boards/model_IS.h"
#include "sim/bus/spibus.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"
#include "tests/support/error_queue.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/link_pass.h"

namespace {

std::string sn(const char* name) {
  for (const FixtureSerial& f : fixtureSerials())
    if (std::strcmp(f.name, name) == 0) return f.sn;
  ADD_FAILURE() << name;
  return {};
}

class SourceOnDevice : public DeviceTest {
 protected:
  void TearDown() override {
    scpi_link_destroy(&link);
    DeviceTest::TearDown();
  }
  void begin(const char* build) {
    d = start(sn(build));
    context.device = d;
    scpi_link_initAll(&head);
    scpi_parser_init(&context);
    scpi_tree_init();
    ASSERT_EQ(0, scpi_link_init(&head, &link, 1024, 1024, "Test"));
  }
  std::string send(const std::string& bytes) {
    linkPassWrite(&link, bytes);
    return linkPassCollect(&head, &link, 100).joined();
  }
  std::vector<int> errors() { return drainErrorQueue(&context.errorQueue); }

  Device* d = nullptr;
  ScpiContext context{};
  ScpiLink head{};
  ScpiLink link{};
};

double lo(int board) { return sim_isBoard(board) ? sim_isBoard(board)->loFrequency() : -1.0; }

TEST_F(SourceOnDevice, FrequencyTunesTheSynthesizerModelsAndLatches) {
  ASSERT_NO_FATAL_FAILURE(begin("TAVO20G_IS2A"));
  ASSERT_EQ(0, Device_enableRf(d));
  sim_bus().setLogCapacity(1 << 20);
  sim_bus().clearLog();
  EXPECT_EQ("", send("SOUR:FREQ 3 GHz\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_NEAR(lo(0), 3e9, 1.0);
  EXPECT_NEAR(lo(1), 3e9, 1.0);
  EXPECT_FALSE(sim_bus().log(0xE00E).empty()) << "latched by the I/O update";
  EXPECT_EQ("3000000000.00000000000000000000\n", send("FREQ:CW?\n"));

  sim_bus().clearLog();
  EXPECT_EQ("", send("SOUR2:FREQ 4 GHz\n"));
  EXPECT_EQ(std::vector<int>{-113}, errors());
  EXPECT_TRUE(sim_boardsTouched().empty());
  EXPECT_NEAR(lo(0), 3e9, 1.0);
}

// Of the generator groups the analyzer answers only what it registers: the
// IS board's FM sensitivity and its own frequency limits for the chirp.
TEST_F(SourceOnDevice, GeneratorGroupsAnswerWhatTheAnalyzerRegisters) {
  ASSERT_NO_FATAL_FAILURE(begin("TAVO20G_IS2A"));
  ASSERT_TRUE(DEVICE_REGISTERED(Device_getFmSensitivity));
  char sensitivity[64];
  std::snprintf(sensitivity, sizeof sensitivity, "%.9lf\n", Device_getFmSensitivity(d));
  EXPECT_EQ(sensitivity, send("FM:SENS?\n"));
  const std::string highest = send("FREQ? MAX\n"), lowest = send("FREQ? MIN\n");
  EXPECT_NE("", highest);
  EXPECT_EQ(highest, send("CHIR:STAR? MAX\n"));
  EXPECT_EQ(lowest, send("SOUR:CHIR:STOP? MIN\n"));
  EXPECT_EQ("HIGH\n", send("AM:HPAS?\n"));
  EXPECT_EQ("", send("AM:HPAS LOW;:PULM:INT:MAN ON;:PULM:MODE XYZ\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_EQ("", send("FM:SENS 1;:CHIR:STAR?;:ILS:GS:TEST UP;:LIST:FREQ 1 GHz;:SWE:BLAN:INV ON\n"));
  EXPECT_EQ((std::vector<int>{-113, -113, -113, -113}), errors());
}

}  // namespace
