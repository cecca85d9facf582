// The chip operations that go through the FS FPGA stream: their SPI steps
// and the stream hooks in order, the first failure as the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/AD5643.h"
#include "drivers/AD9164.h"
#include "drivers/AD9912.h"
#include "foundation/vlhooks.h"
#include "tests/drivers/driver_fixture.h"

namespace {

// Hook and bus steps recorded by each test, in call order.
std::vector<std::string> g_steps;
int g_fail = 0;        // result of the hook named in g_failing
// Name of the one hook that returns g_fail; every other hook returns 0.
std::string g_failing;

void step(const std::string& s) { g_steps.push_back(s); }
int hook(const char* name) {
  step(name);
  return g_failing == name ? g_fail : 0;
}

class FsStreamOpsTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    g_steps.clear();
    g_failing.clear();
    // Each FS stream hook is swapped for a recorder, and the previous one is kept so TearDown can
    // restore it; otherwise the next test would inherit these lambdas.
    prevModulator = vlhooks_setFsSendModulatorData([](int imm) { return hook(imm ? "modulator imm" : "modulator"); });
    prevOffset = vlhooks_setFsUpdatePhaseMemoryOffset([](int) { return hook("offset"); });
    prevCorrection = vlhooks_setFsUpdatePhaseMemoryCorrection([](int) { return hook("correction"); });
    prevFactor = vlhooks_setFsSetPhmemfactor([](uint32_t low, uint32_t high) {
      // The 64-bit phase factor arrives as two 32-bit halves and is recorded high part first, so
      // 0x0000000500000007 gives "factor 5:7".
      return hook(("factor " + std::to_string(high) + ":" + std::to_string(low)).c_str());
    });
    prevSysref = vlhooks_setFsArmSysref([] { return hook("sysref"); });
    bus.clearLog();
  }
  void TearDown() override {
    vlhooks_setFsSendModulatorData(prevModulator);
    vlhooks_setFsUpdatePhaseMemoryOffset(prevOffset);
    vlhooks_setFsUpdatePhaseMemoryCorrection(prevCorrection);
    vlhooks_setFsSetPhmemfactor(prevFactor);
    vlhooks_setFsArmSysref(prevSysref);
    DriverTest::TearDown();
  }
  VlFsImmediateHook prevModulator{}, prevOffset{}, prevCorrection{};
  VlFsPhmemHook prevFactor{};
  VlFsVoidHook prevSysref{};
};

// The bus side as steps: "select 0x..", "write <hex bytes>", "deselect".
std::vector<std::string> busSteps(const SpiBus& bus) {
  std::vector<std::string> out;
  for (const SpiLogEntry& e : bus.log()) {
    char text[64];
    if (e.request == VLKO_SELECT) {
      // Slaves print in decimal, so 0x64 shows as "select 100".
      snprintf(text, sizeof text, "select %d", e.slave);
    } else if (e.request == VLKO_DESELECT) {
      snprintf(text, sizeof text, "deselect");
    } else if (e.request == VLKO_WRITE) {
      std::string s = "write";
      for (uint8_t b : e.wire) {
        char h[4];
        snprintf(h, sizeof h, " %02X", b);
        s += h;
      }
      out.push_back(s);
      continue;
    } else {
      continue;
    }
    out.push_back(text);
  }
  return out;
}

TEST_F(FsStreamOpsTest, ModulatorStepsSitInsideTheChipSelect) {
  struct Row {
    const char* name;
    int (*op)();
    std::vector<std::string> bus;
    size_t hookAfter;  // bus requests before the modulator hook
  };
  // Static so that the captureless lambdas in rows, which must convert to plain function pointers,
  // can reach them.
  static AD5643 dac{0x64, {}};
  static AD9912 dds{};
  dds.address = 0x66;
  const Row rows[] = {
      {"AD5643", [] { return AD5643_setValue_unimod(&dac, 9); }, {"select 100", "write 19", "deselect"}, 2},
      {"AD9912", [] { return AD9912_setFrequency_unimod(&dds); }, {"select 102", "write 61 AB", "deselect"}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int fail : {0, -1}) {
      bus.clearLog();
      g_steps.clear();
      g_failing = "modulator imm";
      g_fail = fail;
      // Replaces the recording hook with one that notes how many bus requests were logged when it
      // ran.
      vlhooks_setFsSendModulatorData([](int) {
        step(std::to_string(sim_bus().log().size()));
        return g_fail;
      });
      // The operation returns the hook's result, and the bus shows the same select, write and
      // deselect whether the hook fails or not.
      EXPECT_EQ(r.op(), fail);
      EXPECT_EQ(busSteps(bus), r.bus);
      ASSERT_EQ(g_steps.size(), 1u);
      EXPECT_EQ(std::stoul(g_steps[0]), r.hookAfter) << "the modulator runs between the instruction and the deselect";
    }
  }
}

TEST_F(FsStreamOpsTest, Ad9164FrequencyLoadsOnlyAfterTheModulator) {
  AD9164 dac{};
  dac.address = 0x66;
  EXPECT_EQ(AD9164_setFrequency_unimod(&dac), 0);
  // The trailing write is sent only after the modulator hook succeeds; with -3 it is left out and
  // -3 is returned.
  EXPECT_EQ(busSteps(bus), (std::vector<std::string>{"select 102", "write 08 09", "deselect", "write 08 00 01"}));
  EXPECT_EQ(g_steps, std::vector<std::string>{"modulator imm"});

  bus.clearLog();
  g_failing = "modulator imm";
  g_fail = -3;
  EXPECT_EQ(AD9164_setFrequency_unimod(&dac), -3);
  EXPECT_EQ(busSteps(bus), (std::vector<std::string>{"select 102", "write 08 09", "deselect"}));
}

TEST_F(FsStreamOpsTest, Ad9164PhaseMemorySteps) {
  AD9164 dac{};
  dac.address = 0x66;
  // Only the factor and offset hooks run, with an empty select and deselect on the bus.
  EXPECT_EQ(AD9164_setPhase_phaseMemory(&dac, 0x0000000500000007ull), 0);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"factor 5:7", "offset"}));
  EXPECT_EQ(busSteps(bus), (std::vector<std::string>{"select 102", "deselect"}));

  // A failed factor ends it before the chip is touched.
  g_steps.clear();
  bus.clearLog();
  // Phase 1 produces the name "factor 0:1", so this makes the factor hook fail.
  g_failing = "factor 0:1";
  g_fail = -2;
  EXPECT_EQ(AD9164_setPhase_phaseMemory(&dac, 1), -2);
  EXPECT_TRUE(busSteps(bus).empty());
  g_failing = "offset";
  g_fail = -4;
  EXPECT_EQ(AD9164_setPhase_phaseMemory(&dac, 1), -4);

  g_steps.clear();
  bus.clearLog();
  dac.ftwUpdate = 0x14;
  // ftwUpdate 0x14 loses bit 0x04, giving 0x10, which is written in the frame 01 13 10 before the
  // correction and sysref hooks run.
  EXPECT_EQ(AD9164_disableFtwLoadAtSysref_updatePhaseMemory(&dac), 0);
  EXPECT_EQ(dac.ftwUpdate, 0x10);
  EXPECT_EQ(busSteps(bus), (std::vector<std::string>{"select 102", "write 01 13 10", "deselect"}));
  EXPECT_EQ(g_steps, (std::vector<std::string>{"correction", "sysref"}));
}

}  // namespace
