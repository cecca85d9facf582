/*
 * Checks the wiring tables that turn a serial number into chip models at bus addresses, and the
 * objects sim_wire builds from them. modelsAt flattens a wiring into an address-to-model map,
 * which the table tests compare with the fixture serials and with the sixteen-address offset
 * between board A and board B. Other tests pick board versions by serial number, read the serial
 * from the test root, and check that a wired build puts one labelled model per row on the bus,
 * writes them to the inventory file, and that board models hold the very chip objects found on the
 * bus.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/boards/model_DutSupply.h"
#include "sim/boards/model_IS.h"
#include "sim/boards/model_IS6G.h"
#include "sim/wiring.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tempfs.h"

namespace {

// A second row at an address fails the expectation and then overwrites the first, so the later
// row's model is kept.
std::map<unsigned, std::string> modelsAt(const std::vector<SimWired>& wiring) {
  std::map<unsigned, std::string> at;
  for (const SimWired& w : wiring) {
    EXPECT_EQ(0u, at.count(w.addr)) << "two rows at " << w.addr << ": " << at[w.addr] << ", " << w.model;
    at[w.addr] = w.model;
  }
  return at;
}

// A fixture slave with a model must find that model at its address; one with a null model demands
// the address be empty, and "(nothing)" keeps a mismatch readable.
TEST(Wiring, EachFixtureBuildHasItsChipsWhereTheBoardsPlaceThem) {
  for (const FixtureSerial& fx : fixtureSerials()) {
    SCOPED_TRACE(fx.name);
    auto at = modelsAt(sim_wiringFor(fx.sn));
    for (const FixtureSlave& s : fx.slaves) {
      if (s.model)
        EXPECT_EQ(s.model, at.count(s.addr) ? at[s.addr] : "(nothing)") << "at " << s.addr;
      else
        EXPECT_EQ(0u, at.count(s.addr)) << "at " << s.addr << ": " << at[s.addr];
    }
  }
}

// Board A and board B carry the same version; B is A moved by 16.
TEST(Wiring, BoardBMirrorsBoardA) {
  for (const FixtureSerial& fx : fixtureSerials()) {
    SCOPED_TRACE(fx.name);
    auto at = modelsAt(sim_wiringFor(fx.sn));
    // Compares 96..111 with 112..127 and 160..175 with 176..191: each pair of addresses is either
    // both empty or both holding the same model.
    for (unsigned a : {96u, 160u})
      for (unsigned off = 0; off < 16; ++off) {
        auto ia = at.find(a + off), ib = at.find(a + 16 + off);
        EXPECT_EQ(ia == at.end(), ib == at.end()) << a + off;
        if (ia != at.end() && ib != at.end()) {
          EXPECT_EQ(ia->second, ib->second) << a + off;
        }
      }
  }
}

// The version is the one the firmware's predicates pick, in the firmware's
// order: the first that holds, the fallback only when none does.
TEST(Wiring, VersionsFollowTheSerialNumber) {
  // table returns the board's version table; a null version expects sim_fittedVersion to return
  // null.
  struct Case {
    const char* sn;
    const SimBoardTable& (*table)();
    const char* version;  // null: board not fitted
  };
  const Case cases[] = {
      {"220-339316F12-0001", sim_algWiring, "3C"},  {"220-007000000-0000", sim_algWiring, "3A"},
      {"220-000000000-0000", sim_algWiring, "1B"},  {"220-00D000000-0000", sim_algWiring, "1B"},
      {"220-339316F12-0001", sim_isWiring, "3C"},   {"220-000000E00-0000", sim_isWiring, "3B"},
      {"120-000000E00-0000", sim_isWiring, nullptr},  // outside the analyzer family
      {"220-000000500-0000", sim_isWiring, nullptr},  {"220-000000500-0000", sim_is6gWiring, "6G"},
      {"220-000000000-0000", sim_samplingWiring, nullptr}, {"220-000002000-0000", sim_samplingWiring, "1C"},
      {"220-000006000-0000", sim_samplingWiring, "2A"}, {"220-000005000-0000", sim_samplingWiring, "1E"},
      {"220-020000000-0000", sim_controllerWiring, "1E"}, {"220-010000000-0000", sim_controllerWiring, "1D"},
      {"220-0B0000000-0000", sim_controllerWiring, "1F"}, {"220-000500000-0000", sim_dutSupplyWiring, "relay"},
      {"220-000000900-0000", sim_sspeWiring, "40G"}, {"220-000000700-0000", sim_sspeWiring, nullptr},
  };
  for (const Case& c : cases) {
    const SimBoardVersion* v = sim_fittedVersion(c.table(), c.sn);
    SCOPED_TRACE(std::string(c.sn) + " " + c.table().board);
    if (c.version) {
      ASSERT_NE(nullptr, v);
      EXPECT_STREQ(c.version, v->name);
    } else {
      EXPECT_EQ(nullptr, v);
    }
  }
}

class WiringRootTest : public RootTest {};

TEST_F(WiringRootTest, SerialNumberReadAsTheFirmwareReadsIt) {
  // With no serial file the serial reads as zeros; with one, only the first line counts and it is
  // upper-cased, so 339316f12 reads back as 339316F12.
  EXPECT_EQ("000-000000000-0000", sim_serialNumber());
  root.write("/velmora/dev/sn", "220-339316f12-0001\nsecond line\n");
  EXPECT_EQ("220-339316F12-0001", sim_serialNumber());
}

// What is wired is on the bus, labelled, and in the inventory file.
TEST_F(WiringRootTest, WiredBuildIsInTheBusInventoryAndItsFile) {
  sim_wire(kDefaultFixtureSerial);
  std::map<unsigned, std::string> labels;
  // Every inventory slave must carry a model; its label joins the chip model with board, side and
  // version, and the sampling board answers at 249, 251 and 254.
  for (const SpiSlave& s : sim_bus().inventory()) {
    EXPECT_NE(nullptr, s.model);
    labels[s.addr] = s.label;
  }
  EXPECT_EQ("AD9164 IS A 3C", labels[102]);
  EXPECT_EQ("IsBoard IS B 3C", labels[112]);
  EXPECT_EQ("AlgBoard ALG A 3C", labels[160]);
  EXPECT_EQ("SamplingBoard sampling 2A", labels[251]);
  EXPECT_EQ("SamplingBoard sampling 2A", labels[254]);
  EXPECT_EQ("HMC1018 ALG B 3C", labels[185]);
  EXPECT_EQ("SamplingBoard sampling 2A", labels[249]);
  // Equal counts mean each wiring row became one slave at a distinct address.
  EXPECT_EQ(labels.size(), sim_wiringFor(kDefaultFixtureSerial).size());
  ASSERT_EQ(0, sim_writeInventory());
  const std::string file = root.read("/sim/wiring");
  EXPECT_NE(std::string::npos, file.find("102 AD9164 IS A 3C\n")) << file;
  EXPECT_NE(std::string::npos, file.find("249 SamplingBoard sampling 2A\n")) << file;
  EXPECT_NE(std::string::npos, file.find("96 IsBoard IS A 3C\n")) << file;
}

// The board models read and drive the chips their rows attached, not chips
// of their own.
TEST_F(WiringRootTest, BoardModelsUseTheChipsOfTheirRows) {
  SpiBus& bus = sim_bus();
  sim_wire(kDefaultFixtureSerial);
  // The board models returned here are the same objects attached on the bus, so board 0 at 96
  // reads its ADC at 99 and DAC at 100; the default fixture has no 6 GHz path.
  IsBoardModel* a = sim_isBoard(0);
  IsBoardModel* b = sim_isBoard(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(bus.model(96), a);
  EXPECT_EQ(bus.model(99), a->refAdc());
  EXPECT_EQ(bus.model(100), a->dualDac());
  EXPECT_EQ(bus.model(118), b->ad9164());
  EXPECT_EQ(b->version(), 8);
  DutSupplyModel* supply = sim_dutSupply();
  ASSERT_NE(nullptr, supply);
  EXPECT_EQ(DutSupplyVariant::Supply15V, supply->variant());
  EXPECT_EQ(bus.model(235), supply->dac[0]);
  EXPECT_EQ(bus.model(234), supply->adc[1]);
  EXPECT_EQ(nullptr, sim_is6gPath(0));

  // Rewiring with another serial replaces the build: both 6 GHz paths appear and the DUT supply
  // becomes the Supply5V2 variant.
  sim_wire("260-4A851553A-1234");  // the 6 GHz board, relay-only DUT board
  Is6gPathModel* p0 = sim_is6gPath(0);
  Is6gPathModel* p1 = sim_is6gPath(1);
  ASSERT_TRUE(p0 && p1);
  EXPECT_EQ(bus.model(4), p0->dds);
  EXPECT_EQ(bus.model(10), p1->vcoAdc);
  EXPECT_EQ(bus.model(15), p1->status2);
  ASSERT_NE(nullptr, sim_dutSupply());
  EXPECT_EQ(DutSupplyVariant::Supply5V2, sim_dutSupply()->variant());
}

}  // namespace
