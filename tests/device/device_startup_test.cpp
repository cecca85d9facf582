#include <cstring>

#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "measure/core/measure_data.h"
#include "measure/thread/measure_thread.h"
#include "tests/device/device_fixture.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/bus/spibus.h"
#include "tests/support/fixture_serials.h"

namespace {

vlfreq hz(int64_t v) { return vlfreq{v, 0}; }

bool operator==(const vlfreq& a, const vlfreq& b) { return a.whole == b.whole && a.frac == b.frac; }

}  // namespace

TEST_F(DeviceTest, StartUpEndStateFollowsTheBuild) {
  struct Case {
    std::string sn;
    int divThres;
    bool isBoards;
    bool is6g;
    int64_t maxHz;
    int64_t minHz;
  } cases[] = {
      {fixtureSerialOf("TAVO20G_newest"), 2500, true, false, 26'500'000'000, 900'000},
      {fixtureSerialOf("TAVO20G_oldest"), 1990, true, false, 26'500'000'000, 1'000'000},
      {fixtureSerialOf("TAVO20G_IS2A"), 2500, true, false, 26'500'000'000, 1'000'000},
      {fixtureSerialOf("TAVO8150"), 2500, true, false, 7'100'000'000, 1'000'000},
      {fixtureSerialOf("TAVO33G"), 2500, true, false, 35'000'000'000, 900'000},
      {fixtureSerialOf("TAVO40G_IS6G"), 990, false, true, 43'000'000'000, 900'000},
      {"260-4A451553A-1234", 2030, false, true, 43'000'000'000, 1'000'000},  // 6 GHz board with ALG 2B
  };
  // With the engine, as tavod starts it: its reset switches RF on, and the
  // start-up ends with RF off at 100 MHz all the same.
  measure_install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sn);
    Device* d = start(c.sn);
    EXPECT_EQ(d->divThresFrequency, c.divThres);
    EXPECT_EQ(d->isA != nullptr, c.isBoards);
    EXPECT_EQ(d->isB != nullptr, c.isBoards);
    EXPECT_EQ(d->is6g != nullptr, c.is6g);
    EXPECT_EQ(d->selectedIs, d->isA);
    EXPECT_EQ(d->selectedAlg, &d->algA);
    EXPECT_EQ(d->algIndex, 0);
    EXPECT_EQ(d->isIndex, 0);
    EXPECT_EQ(d->relaysLow, 1);
    EXPECT_EQ(d->rfEnabled, 0);
    EXPECT_TRUE(*Device_getFrequency(d) == hz(100'000'000));
    if (c.isBoards) {
      // Tuned to the default frequency, both LO outputs off.
      EXPECT_TRUE(*TAVO_IS_getFrequency(d->isA) == hz(100'000'000));
      EXPECT_TRUE(*TAVO_IS_getFrequency(d->isB) == hz(100'000'000));
    }
    EXPECT_EQ(Device_isTAVOLO1Enabled(d), 0);
    EXPECT_EQ(Device_isTAVOLO2Enabled(d), 0);
    EXPECT_TRUE(*Device_getFrequencyMax(d) == hz(c.maxHz));
    EXPECT_TRUE(*Device_getFrequencyMin(d) == hz(c.minHz));
    EXPECT_EQ(Device_getDivThresFrequency(d), c.divThres);
    EXPECT_EQ(d->algA.version, device_config_algVersionCode());
    EXPECT_EQ(d->algB.version, device_config_algVersionCode());
    EXPECT_EQ(tavo_adfpga_instance.version, device_config_adfpgaVersionCode());
    // The controller board came up and registered its entries.
    EXPECT_EQ(Device_getVlcontPtr(d, 0), &vlcont_instance);
    EXPECT_TRUE(DEVICE_REGISTERED(Device_enableLedReady));
    // The DUT supply is off at 0 V.
    for (int n : {1, 2}) {
      EXPECT_EQ(Device_isSupplyOutputEnabled(d, n), 0) << n;
      EXPECT_EQ(Device_getSupplyOutputVoltage(d, n), 0.0) << n;
      if (DutSupplyModel* supply = sim_dutSupply()) {
        EXPECT_FALSE(supply->on(n)) << n;
        EXPECT_EQ(supply->voltage(n), 0.0) << n;
      }
    }
  }
}

TEST_F(DeviceTest, VersionCodesFollowTheSerialNumber) {
  // The newest build with one character changed: 6 ALG, 9 sampling board, 10 IS.
  auto with = [](size_t pos, char c) {
    std::string s = "220-339316F12-0001";
    s[pos] = c;
    return s;
  };
  struct Case {
    std::string sn;
    uint32_t alg, is;
    int32_t adfpga;
  } cases[] = {
      {with(6, '1'), 0, 8, 3},  // ALG 1B
      {with(6, '2'), 1, 8, 3},  // ALG 1C
      {with(6, '5'), 4, 8, 3},  // ALG 2C
      {with(6, 'C'), 0, 8, 3},  // generation 4 starts as 1B
      {with(6, '9'), 8, 8, 3},  // ALG 3C
      {with(10, '8'), 8, 1, 3},  // IS 2A
      {with(10, 'B'), 8, 4, 3},  // IS 2D
      {with(10, '7'), 8, 0, 3},  // first-generation IS
      {with(9, '5'), 8, 8, 2},   // sampling 1E
      {with(9, '4'), 8, 8, 1},   // sampling 1D
      {with(9, '3'), 8, 8, 0},
  };
  for (const Case& c : cases) {
    create(c.sn);
    EXPECT_EQ(device_config_algVersionCode(), c.alg) << c.sn;
    EXPECT_EQ(device_config_isVersionCode(), c.is) << c.sn;
    EXPECT_EQ(device_config_adfpgaVersionCode(), c.adfpga) << c.sn;
  }
}

// Every build starts without one request the simulated module refuses: a
// refused frame is a chip the start-up expects where the build has none.
TEST_F(DeviceTest, EveryFixtureBuildStartsWithoutARefusedRequest) {
  for (const FixtureSerial& f : fixtureSerials()) {
    SCOPED_TRACE(f.name);
    sim_bus().setLogCapacity(1 << 20);
    sim_bus().clearLog();
    start(f.sn);
    int refused = 0;
    for (const SpiLogEntry& e : sim_bus().log()) {
      if (e.result >= 0) continue;
      if (++refused <= 3) ADD_FAILURE() << "request " << std::hex << e.request << " to slave " << std::dec << e.slave;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(sim_bus().log().size(), 20u);  // the start-up did reach the boards
    EXPECT_EQ(sim_bus().logDropped(), 0u);
  }
}

// With the measurement engine, the start-up keeps what the settings reset
// chose: phase-noise path, open loop on both channels, internal reference;
// RF is off again.
TEST_F(DeviceTest, StartUpWithTheEngineEndsInThePhaseNoisePathOnTheInternalReference) {
  measure_install();
  Device* d = start(fixtureSerialOf("TAVO20G_newest"));
  EXPECT_EQ(d->pathCode, 3);
  EXPECT_EQ(d->pnLoopMode, 1);
  EXPECT_EQ(d->refInternal, 1);
  EXPECT_EQ(d->refExternalDirect, 0);
  EXPECT_EQ(Device_getInternalReferenceSelection(d), 1);
  EXPECT_EQ(d->isB->referenceMode, 1);
  EXPECT_EQ(d->algA.alg3.operationMode, 0);
  EXPECT_EQ(d->algB.alg3.operationMode, 0);
  EXPECT_EQ(d->selectedAlg, &d->algA);
  EXPECT_EQ(Device_isRfEnabled(d), 0);
}
