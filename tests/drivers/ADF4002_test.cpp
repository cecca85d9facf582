/*
 * Checks the ADF4002 PLL driver against its chip model. It covers latch words on the bus, their
 * order and I/O updates, the limits of the divider calculation, and failure reports. Each latch is
 * three bytes, most significant first, and its two low bits select the latch: 0 for the R counter,
 * 1 for the N counter, 2 for the function latch and 3 for initialization. The fixture attaches the
 * model at kSlave, and init() sets the record up for board 3 and clears the log, so only later
 * traffic is checked.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/ADF4002.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_ADF4002.h"

namespace {

constexpr unsigned kSlave = 249;

class ADF4002Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
  }
  // A nonzero ioupdate makes the driver issue an I/O update after each latch write, except for the
  // Sync variants.
  void init(int32_t ioupdate = 0) {
    ADF4002_initIoupdate(&pll, kSlave, 3, 0, ioupdate);
    bus.clearLog();
  }
  // Latch words and I/O updates ("U") in bus order.
  std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const SpiLogEntry& e : bus.log()) {
      if (e.request == VLKO_IOUPDATE) out.push_back("U");
      if (e.request == VLKO_WRITE && e.result == 0) {
        char b[16];
        // Only successful writes are listed, as six hex digits, so a failed transfer drops out of
        // the sequence.
        snprintf(b, sizeof b, "%06llX", static_cast<unsigned long long>(ChipModel::wireValue(e.wire)));
        out.push_back(b);
      }
    }
    return out;
  }
  ADF4002Model model;
  ADF4002 pll{};
};

TEST_F(ADF4002Test, InitWritesFunctionRNAndReleasesCounterReset) {
  ADF4002 p;
  memset(&p, 0x5A, sizeof p);
  // Init writes the function latch with counter reset set (bit 2, 0x1F8006), R = 1 as 1 << 2, N =
  // 1 as 1 << 8 | 1, and then the function latch again with the reset released.
  ADF4002_init(&p, kSlave, 7);
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x1F, 0x80, 0x06}, {0x00, 0x00, 0x04}, {0x00, 0x01, 0x01},
                                                {0x1F, 0x80, 0x02}}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 0u);
  EXPECT_EQ(bus.ioUpdates(), 0);
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "ADF4002");
  EXPECT_EQ(p.board, 7u);
  EXPECT_EQ(p.mode, 0);
  EXPECT_EQ(p.ioupdate, 0);
  EXPECT_EQ(p.R, 1u);
  EXPECT_EQ(p.N, 1u);
  EXPECT_EQ(p.initLatch, 3u);
  // Both frequencies default to 100 MHz.
  EXPECT_EQ(p.fRef.whole, 100000000);
  EXPECT_EQ(p.fClk.whole, 100000000);
  EXPECT_EQ(model.R(), 1u);
  EXPECT_EQ(model.N(), 1u);
  EXPECT_FALSE(model.counterReset());
  EXPECT_FALSE(model.poweredDown());
  EXPECT_EQ(model.badFrames(), 0);
}

TEST_F(ADF4002Test, IoUpdateFollowsEachLatchWriteExceptTheSyncOnes) {
  ADF4002_initIoupdate(&pll, kSlave, 0, 0, 1);
  // When ioupdate is 1, each of init's four latch writes is followed by an update.
  EXPECT_EQ(sequence(), (std::vector<std::string>{"1F8006", "U", "000004", "U", "000101", "U", "1F8002", "U"}));
  bus.clearLog();
  ADF4002_enableCPThreeState(&pll);
  ADF4002_disableCPThreeStateSync(&pll);
  ADF4002_writeFuncLatchSync(&pll);
  ADF4002_writeInitLatch(&pll);
  // The two Sync calls write without an update, while the plain call and the initialization latch
  // each get one.
  EXPECT_EQ(sequence(), (std::vector<std::string>{"1F8102", "U", "1F8002", "1F8002", "000003", "U"}));
}

TEST_F(ADF4002Test, ManualRNConfigWritesNThenRMaskedToTheirFields) {
  init();
  ADF4002_setManualRNConfig(&pll, 2, 25);
  // N goes first as N << 8 | 1 (25 gives 0x1901), then R as R << 2 (2 gives 0x08).
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x00, 0x19, 0x01}, {0x00, 0x00, 0x08}}));
  EXPECT_EQ(model.R(), 2u);
  EXPECT_EQ(model.N(), 25u);

  bus.clearLog();
  ADF4002_setManualRNConfig(&pll, 0x4000 | 5, 0x2000 | 7);  // one bit above each field
  // R keeps 14 bits and N keeps 13, so 0x4005 becomes 5 (0x14 on the wire) and 0x2007 becomes 7
  // (0x0701).
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x00, 0x07, 0x01}, {0x00, 0x00, 0x14}}));
  EXPECT_EQ(pll.R, 5u);
  EXPECT_EQ(pll.N, 7u);
  EXPECT_EQ(model.R(), 5u);
  EXPECT_EQ(model.N(), 7u);
}

TEST_F(ADF4002Test, FunctionLatchSettersChangeOnlyTheirBits) {
  struct Case {
    const char* name;
    void (*op)(ADF4002*);
    uint32_t latch;
  } cases[] = {
      {"reset", ADF4002_setCounterOperationReset, 0x1F8006},
      {"normal", [](ADF4002* p) {
         p->funcLatch |= 1u << 2;
         ADF4002_setCounterOperationNormal(p);
       }, 0x1F8002},
      {"powerDown", ADF4002_powerDown, 0x1F800A},
      {"powerUp",
       [](ADF4002* p) {
         p->funcLatch |= 1u << 3;
         ADF4002_powerUp(p);
       },
       0x1F8002},
      {"mux 9", [](ADF4002* p) { ADF4002_setMUX(p, 9); }, 0x1F8012},
      {"polarity", [](ADF4002* p) { ADF4002_setCPPolarity(p, 5); }, 0x1F8082},
      {"polarity 0",
       [](ADF4002* p) {
         p->funcLatch |= 1u << 7;
         // Polarity is bit 7: the case above sets it with 5, and 0 clears it here.
         ADF4002_setCPPolarity(p, 0);
       },
       0x1F8002},
      {"three-state", ADF4002_enableCPThreeState, 0x1F8102},
      {"output",
       [](ADF4002* p) {
         p->funcLatch |= 1u << 8;
         ADF4002_disableCPThreeState(p);
       },
       0x1F8002},
      {"cp current 3", [](ADF4002* p) { ADF4002_setCpCurrent(p, 3); }, 0x0D8002},
      {"cp current 15 (masked to 7)", [](ADF4002* p) { ADF4002_setCpCurrent(p, 15); }, 0x1F8002},
      {"mux 5 after three-state",
       [](ADF4002* p) {
         p->funcLatch |= 1u << 8;
         // The MUX field is three bits at bit 4, so 5 << 4 = 0x50 on top of the three-state bit
         // gives 0x1F8152. The value 9 in the earlier case is masked to 1, giving 0x1F8012.
         ADF4002_setMUX(p, 5);
       },
       0x1F8152},
  };
  // Each case starts from a fresh init, so its expected latch is 0x1F8002 with one field changed,
  // and exactly one frame is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init();
    c.op(&pll);
    // The CP current is two 3-bit fields at bits 15 and 18: 3 gives 0x0D8002, and 15 is masked to
    // 7, which matches the default 0x1F8002.
    EXPECT_EQ(pll.funcLatch, c.latch);
    ASSERT_EQ(writes(kSlave).size(), 1u);
    EXPECT_EQ(model.funcLatch(), c.latch);
  }
  ADF4002_powerDown(&pll);
  ADF4002_setMUX(&pll, 5);
  // The last power-down and MUX writes are read back from the model, and both CP current fields
  // are still 7.
  EXPECT_TRUE(model.poweredDown());
  EXPECT_EQ(model.mux(), 5u);
  EXPECT_EQ(model.cpCurrent1(), 7u);
  EXPECT_EQ(model.cpCurrent2(), 7u);
}

TEST_F(ADF4002Test, CalcNRLocksTheClockWithAtMostFiveMegahertzAtThePhaseDetector) {
  struct Case {
    int64_t ref, clk;
    uint32_t R, N;
  } cases[] = {
      {10000000, 250000000, 2, 50},
      {100000000, 100000000, 32, 32},
      {13000000, 100000000, 13, 100},
      {10000000, 1000000000, 2, 200},
      // The product is above 2^64: it must not wrap.
      {1000000000, 20000000000, 256, 5120},
      {100000000, 409600000, 125, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref << " -> " << c.clk);
    init();
    pll.fRef = hz(c.ref);
    // e.g. 10 MHz to 250 MHz: R = 2 puts the phase detector at 5 MHz, the allowed maximum, and N =
    // 50 multiplies it back up to 250 MHz.
    ASSERT_EQ(ADF4002_setPLLClk(&pll, hz(c.clk)), 0);
    EXPECT_EQ(pll.R, c.R);
    EXPECT_EQ(pll.N, c.N);
    auto w = writes(kSlave);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(ChipModel::wireValue(w[0]), (c.N << 8) | 1u) << "N latch first";
    EXPECT_EQ(ChipModel::wireValue(w[1]), c.R << 2) << "then the R latch";
    EXPECT_EQ(model.R(), c.R);
    EXPECT_EQ(model.N(), c.N);
    // Every case must keep REF / R at or below 5 MHz, e.g. 100 MHz / 32 = 3.125 MHz.
    EXPECT_LE(model.pfd(double(c.ref)), 5e6);
    EXPECT_DOUBLE_EQ(model.lockedFrequency(double(c.ref)), double(c.clk));
  }
}

TEST_F(ADF4002Test, CalcNRRefusesDividersBeyondTheLatchFields) {
  struct Case {
    int64_t ref, clk;
  } cases[] = {
      {10000000, 10000001},     // R = 10^7
      {16384, 1},               // R = 16384, one above the field
      {5000000, 8192 * 610ll},  // N = 8192 at 610 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref << " -> " << c.clk);
    init();
    ADF4002_setManualRNConfig(&pll, 4, 40);
    bus.clearLog();
    pll.fClk = hz(c.clk);
    // A divider outside its field (R above 16383 or N above 8191) gives -224. The new REF is kept,
    // but the dividers, the latch images and the bus stay as they were.
    EXPECT_EQ(ADF4002_setPLLRef(&pll, hz(c.ref)), -224);
    EXPECT_EQ(pll.fRef.whole, c.ref) << "the frequency is stored";
    EXPECT_EQ(pll.R, 4u);
    EXPECT_EQ(pll.N, 40u);
    EXPECT_EQ(pll.rLatch, 4u << 2);
    EXPECT_TRUE(writes().empty());
  }
  init();
  pll.fRef = hz(16383);
  EXPECT_EQ(ADF4002_setPLLClk(&pll, hz(8191)), 0) << "both at the top of their fields";
  EXPECT_EQ(model.R(), 16383u);
  EXPECT_EQ(model.N(), 8191u);
}

TEST_F(ADF4002Test, CalcNRRefusesZeroFrequencies) {
  init();
  for (int64_t ref : {0ll, 10000000ll}) {
    pll.fRef = hz(ref);
    pll.fClk = hz(ref == 0 ? 10000000 : 0);
    CaptureStdout();
    // A zero REF or a zero clock is refused with -221 and a warning on standard output.
    EXPECT_EQ(ADF4002_calcNR(&pll), -221);
    EXPECT_EQ(GetCapturedStdout(),
              "ADF4002_calcNR() warning: zero REF of VCO clock, can not calculate N and R\n");
  }
  pll.fRef = vlfreq{0, 1ull << 63};  // half a hertz: only the whole hertz count
  pll.fClk = hz(10000000);
  CaptureStdout();
  EXPECT_EQ(ADF4002_calcNR(&pll), -221);
  GetCapturedStdout();
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(ADF4002_getPLLRef(&pll), &pll.fRef);
}

TEST_F(ADF4002Test, FailedWriteReportsTheLatchAndKeepsTheImage) {
  init();
  failNextTransfer();
  CaptureStderr();
  ADF4002_powerDown(&pll);
  // A lost function-latch frame is reported on standard error with the latch, the chip, the
  // record, the board and the slave.
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing FUNCTION latch failed for", "ADF4002", &pll, "3", kSlave));
  // The image keeps the new power-down value even though the frame was lost.
  EXPECT_EQ(pll.funcLatch, 0x1F800Au);
  failNextTransfer();
  CaptureStderr();
  ADF4002_writeRCounter(&pll);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing R counter failed for", "ADF4002", &pll, "3", kSlave));
}

TEST_F(ADF4002Test, DefaultValuesWriteNothing) {
  init();
  ADF4002_setManualRNConfig(&pll, 3, 9);
  bus.clearLog();
  // The defaults are restored in the record only: R = 1 gives rLatch 4 and N = 1 gives 0x101, and
  // no frame is sent.
  ADF4002_setDefaultValues(&pll);
  EXPECT_EQ(pll.funcLatch, 0x1F8002u);
  EXPECT_EQ(pll.rLatch, 4u);
  EXPECT_EQ(pll.nLatch, 0x101u);
  EXPECT_EQ(pll.R, 1u);
  EXPECT_TRUE(writes().empty());
}

TEST_F(ADF4002Test, PrintInfo) {
  init();
  ADF4002_setManualRNConfig(&pll, 2, 25);
  ADF4002_setSpiClock(&pll, 2);
  // setSpiClock puts 2 at bit 18 of the address: 249 | 2 << 18 = 524537, as printInfo shows.
  EXPECT_EQ(pll.address, kSlave | (2u << 18));
  char head[64];
  snprintf(head, sizeof head, "ADF4002: %p\n", static_cast<void*>(&pll));
  CaptureStdout();
  ADF4002_printInfo(&pll);
  EXPECT_EQ(GetCapturedStdout(), std::string(head) +
                                     "\tboard = 3\n\taddress = 524537\n\tf_ref = 100000000\n\tf_clk = 100000000\n"
                                     "\tR = 2\tN = 25\n\tr_counter = 0x8\n\tn_counter = 0x1901\n"
                                     "\tfunc_latch = 0x1F8002\n\n");
}

}  // namespace
