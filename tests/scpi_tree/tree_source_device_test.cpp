// SOURce settings through the command tree on a started device record and the
// simulated boards: the tuning reaches the synthesizer models and is latched
// by the I/O update, a refused suffix reaches nothing; supply and reference
// settings reach their boards' models.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "measure/core/measure_data.h"
#include "measure/thread/measure_thread.h"
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/boards/model_IS.h"
#include "sim/bus/spibus.h"
#include "sim/wiring.h"
#include "tests/scpi_tree/tree_device_fixture.h"

namespace {

using SourceOnDevice = TreeOnDevice;

double lo(int board) { return sim_isBoard(board) ? sim_isBoard(board)->loFrequency() : -1.0; }

TEST_F(SourceOnDevice, FrequencyTunesTheSynthesizerModelsAndLatches) {
  ASSERT_NO_FATAL_FAILURE(beginBuild("TAVO20G_IS2A"));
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
  ASSERT_NO_FATAL_FAILURE(beginBuild("TAVO20G_IS2A"));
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

// The supply settings as the DUT supply model decodes what the firmware
// wrote: its DAC and its control register.
TEST_F(SourceOnDevice, SupplySettingsReachTheDutSupplyModel) {
  measure_install();  // the supply settings go through the engine, as in tavod
  ASSERT_NO_FATAL_FAILURE(beginBuild("TAVO20G_newest"));
  DutSupplyModel* supply = sim_dutSupply();
  ASSERT_NE(supply, nullptr);
  EXPECT_EQ("", send("SUPP2:VOLT 12;STAT ON\n"));
  EXPECT_EQ(std::vector<int>{}, errors());
  EXPECT_TRUE(supply->on(2));
  EXPECT_NEAR(supply->voltage(2), 12.0, 0.01);
  EXPECT_FALSE(supply->on(1)) << "the other output stays as it was";
  EXPECT_EQ("", send("SUPP2:VOLT 5.5\n"));
  EXPECT_NEAR(supply->voltage(2), 5.5, 0.01);
  EXPECT_EQ("", send("SUPP2:STAT OFF\n"));
  EXPECT_FALSE(supply->on(2));
  EXPECT_EQ(0.0, supply->voltage(2));

}

// The reference source on a 1C build, whose ALG boards switch their
// reference input themselves (register bits 37-39, decoded by the model).
// The command acts on the selected channel's board (A after start-up); B
// keeps its input.
TEST_F(SourceOnDevice, ReferenceSourceReachesTheSelectedAlgBoard) {
  ASSERT_NO_FATAL_FAILURE(beginBuild("TAVO20G_oldest"));
  const AlgBoardModel* a = sim_chipAt<AlgBoardModel>(160);
  const AlgBoardModel* b = sim_chipAt<AlgBoardModel>(176);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  using Ref = AlgSwitches::Ref;
  const struct {
    const char* unit;
    Ref decoded;
  } cases[] = {{"ROSC:SOUR EXT", Ref::ExternalDirect},
               {"ROSC:SOUR INT", Ref::Internal},
               {"ROSC:SOUR EXTA", Ref::ExternalAttAmp},
               {"ROSC:SOUR INT", Ref::Internal}};
  for (const auto& c : cases) {
    EXPECT_EQ("", send(std::string(c.unit) + "\n"));
    EXPECT_EQ(std::vector<int>{}, errors()) << c.unit;
    EXPECT_EQ(int(c.decoded), int(a->switches().reference)) << c.unit;
    EXPECT_EQ(int(Ref::Internal), int(b->switches().reference)) << c.unit;
  }
}

}  // namespace
