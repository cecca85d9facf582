/*
 * Checks the ADF4106 PLL driver against its chip model, with the N counter split as N = B * P + A.
 * Every divider change writes the N, R and function latches in that order; order() reads this from
 * the two control bits of each three-byte latch, and kNRF holds the expected order. The prescaler
 * goes into the function latch as a code at bit 22, with P = 8 << code. Failed writes are reported
 * on standard error, and the defaults touch only the record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/ADF4106.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_ADF4106.h"

namespace {

constexpr unsigned kSlave = 167;

// Decodes a latch frame, most significant byte first, into its word.
uint32_t word(const Bytes& b) { return static_cast<uint32_t>(ChipModel::wireValue(b)); }

class ADF4106Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
  }
  void init() {
    ADF4106_init(&pll, kSlave, 1);
    bus.clearLog();
  }
  // Control bits of the written latches, in order.
  std::vector<uint32_t> order() const {
    std::vector<uint32_t> out;
    for (const Bytes& b : writes(kSlave)) out.push_back(word(b) & 3);
    return out;
  }
  ADF4106Model model;
  ADF4106 pll{};
};

// Control bits 1, 0, 2 mean the N latch, then the R latch, then the function latch.
const std::vector<uint32_t> kNRF = {1, 0, 2};

TEST_F(ADF4106Test, InitWritesFunctionRNAndReleasesCounterReset) {
  ADF4106 p;
  memset(&p, 0x5A, sizeof p);
  ADF4106_init(&p, kSlave, 1);
  // Init's N latch 0x000401 sets B = 4 and A = 0.
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x1F, 0x80, 0x06}, {0x00, 0x00, 0x04}, {0x00, 0x04, 0x01},
                                                {0x1F, 0x80, 0x02}}));
  for (const auto& e : transfers()) EXPECT_EQ(e.mode, 0u);
  // The bus has no name for this slave after init.
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "(unknown)");
  EXPECT_EQ(p.A, 0u);
  EXPECT_EQ(p.B, 4u);
  EXPECT_EQ(p.R, 1u);
  EXPECT_EQ(p.prescaler, 8u);
  EXPECT_EQ(p.fRef.whole, 1000000000);
  EXPECT_EQ(p.fRf.whole, 1000000000);
  EXPECT_EQ(model.B(), 4u);
  EXPECT_EQ(model.R(), 1u);
  EXPECT_FALSE(model.counterReset());
}

TEST_F(ADF4106Test, ManualRNConfigSplitsNForTheSixtyFourPrescaler) {
  struct Case {
    uint32_t N, B, A;
  } cases[] = {
      {1000, 15, 40},
      {0x80000, 8191, 63},  // B saturates, A clamps
      {0x7FFFF, 8191, 63},
      {0xFFFFFFFF, 8191, 63},
      {64 * 100 + 63, 100, 63},
      {64 * 5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.N);
    init();
    // With prescaler 64, N = 1000 splits as B = 15 and A = 40 (64 * 15 + 40). For values that are
    // too large, B saturates at 13 bits (8191) and A at 6 bits (63).
    ADF4106_setManualRNConfig(&pll, 3, c.N);
    EXPECT_EQ(pll.B, c.B);
    EXPECT_EQ(pll.A, c.A);
    EXPECT_EQ(pll.N, 64 * c.B + c.A);
    EXPECT_EQ(pll.prescaler, 3u);
    EXPECT_EQ(order(), kNRF);
    EXPECT_EQ(model.A(), c.A);
    EXPECT_EQ(model.B(), c.B);
    EXPECT_EQ(model.prescaler(), 64u);
    EXPECT_EQ(model.N(), 64 * c.B + c.A);
    EXPECT_EQ(model.R(), 3u);
  }
  init();
  ADF4106_setManualRNConfig(&pll, 2, 1000);
  // On the wire the N latch is 15 << 8 | 40 << 2 | 1 = 0x0FA1, the R latch is 2 << 2 = 0x08, and
  // the function latch is 0x1F8002 | 3 << 22 = 0xDF8002.
  EXPECT_EQ(writes(kSlave), (std::vector<Bytes>{{0x00, 0x0F, 0xA1}, {0x00, 0x00, 0x08}, {0xDF, 0x80, 0x02}}));
}

TEST_F(ADF4106Test, NDividerCodesThePrescaler) {
  struct Case {
    uint32_t P, code;
  } cases[] = {{8, 0}, {16, 1}, {24, 0}, {32, 2}, {64, 3}, {128, 0}};
  // Only 8, 16, 32 and 64 have codes 0 to 3; any other P, such as 24 or 128, gets code 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.P);
    init();
    ADF4106_setNDivider(&pll, 5, 300, c.P);
    EXPECT_EQ(pll.prescaler, c.code);
    EXPECT_EQ(order(), kNRF);
    // The N latch is B << 8 | A << 2 | 1.
    EXPECT_EQ(word(writes(kSlave)[0]), (300u << 8) | (5u << 2) | 1u);
    EXPECT_EQ(model.funcLatch(), 0x1F8002u | (c.code << 22));
    EXPECT_EQ(model.A(), 5u);
    EXPECT_EQ(model.B(), 300u);
  }
}

TEST_F(ADF4106Test, RDividerWritesAllThreeLatches) {
  init();
  ADF4106_setRDivider(&pll, 0x4000 | 10);  // masked to 14 bits
  // Even a change to R alone writes all three latches.
  EXPECT_EQ(order(), kNRF);
  EXPECT_EQ(pll.R, 10u);
  EXPECT_EQ(model.R(), 10u);
}

TEST_F(ADF4106Test, FrequenciesGiveDividersTheModelLocksTo) {
  struct Case {
    int64_t ref, rf;
    uint32_t R, A, B, P;
  } cases[] = {
      {10000000, 1000000000, 1, 4, 12, 8},
      {100000000, 6000000000, 8, 0, 15, 32},
      {10000000, 2000000000, 1, 0, 25, 8},
      {10000000, 3000000000, 1, 12, 18, 16},
      // The product is above 2^64: it must not wrap.
      {1000000000, 20000000000, 16, 0, 5, 64},
      {10000000, 1234560000, 125, 0, 1929, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref << " -> " << c.rf);
    init();
    pll.fRef = hz(c.ref);
    // e.g. 10 MHz to 3 GHz: R = 1 and N = 300 = 16 * 18 + 12. P = 16 keeps 3 GHz / 16 = 187.5 MHz
    // under the limit checked below, while P = 8 would give 375 MHz.
    EXPECT_EQ(ADF4106_setPLLRf(&pll, hz(c.rf)), 0);
    EXPECT_EQ(pll.R, c.R);
    EXPECT_EQ(pll.A, c.A);
    EXPECT_EQ(pll.B, c.B);
    EXPECT_EQ(8u << pll.prescaler, c.P);
    EXPECT_EQ(order(), kNRF);
    EXPECT_EQ(model.prescaler(), c.P);
    EXPECT_LE(double(c.rf) / model.prescaler(), 324999999.0);
    EXPECT_DOUBLE_EQ(model.lockedFrequency(double(c.ref)), double(c.rf));
  }
}

TEST_F(ADF4106Test, NoFittingDividersKeepTheStoredValues) {
  struct Case {
    int64_t ref, rf;
  } cases[] = {
      {10000000, 10000001},  // R would be 10^7
      {0, 1000000000},
      {100000000, 0},
      {100000000, 1000},  // R would be 10^5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref << " -> " << c.rf);
    init();
    ADF4106_setNDivider(&pll, 4, 12, 8);
    ADF4106_setRDivider(&pll, 1);
    bus.clearLog();
    pll.fRf = hz(c.rf);
    // Without fitting dividers the result is -221 and REF is stored, yet all three latches are
    // still rewritten with the dividers already held.
    EXPECT_EQ(ADF4106_setPLLRef(&pll, hz(c.ref)), -221);
    EXPECT_EQ(pll.fRef.whole, c.ref);
    EXPECT_EQ(order(), kNRF) << "the latches are written all the same";
    EXPECT_EQ(model.R(), 1u);
    EXPECT_EQ(model.A(), 4u);
    EXPECT_EQ(model.B(), 12u);
    EXPECT_EQ(model.prescaler(), 8u);
  }
}

TEST_F(ADF4106Test, FunctionLatchSetters) {
  struct Case {
    const char* name;
    void (*op)(ADF4106*);
    uint32_t latch;
  } cases[] = {
      {"powerDown", ADF4106_powerDown, 0x1F800A},
      {"powerUp",
       [](ADF4106* p) {
         p->funcLatch |= 1u << 3;
         ADF4106_powerUp(p);
       },
       0x1F8002},
      {"mux 10", [](ADF4106* p) { ADF4106_setMUX(p, 10); }, 0x1F8022},
      {"polarity", [](ADF4106* p) { ADF4106_setCPPolarity(p, 1); }, 0x1F8082},
      {"three-state", ADF4106_setCpPinThreeState, 0x1F8102},
      {"output",
       [](ADF4106* p) {
         p->funcLatch |= 1u << 8;
         ADF4106_setCpPinOutput(p);
       },
       0x1F8002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init();
    // Each case starts from init. MUX 10 is masked to 3 bits, 10 & 7 = 2, which gives 0x20 in the
    // latch.
    c.op(&pll);
    ASSERT_EQ(writes(kSlave).size(), 1u);
    EXPECT_EQ(model.funcLatch(), c.latch);
  }
}

TEST_F(ADF4106Test, FailedWriteReportsTheLatch) {
  init();
  failNextTransfer();
  CaptureStderr();
  ADF4106_setCpPinThreeState(&pll);
  EXPECT_EQ(GetCapturedStderr(), errBlock("writing FUNCTION latch failed for", "ADF4106", &pll, "1", kSlave));
  // The image still holds the three-state bit although its frame was lost.
  EXPECT_EQ(pll.funcLatch, 0x1F8102u);
}

TEST_F(ADF4106Test, DefaultValuesAndPrintInfo) {
  init();
  ADF4106_setNDivider(&pll, 5, 300, 16);
  bus.clearLog();
  // The defaults reset the images in the record without writing, e.g. B = 4 gives nLatch 0x401.
  ADF4106_setDefaultValues(&pll);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(pll.funcLatch, 0x1F8002u);
  EXPECT_EQ(pll.nLatch, 0x401u);
  char head[64];
  snprintf(head, sizeof head, "ADF4106: %p\n", static_cast<void*>(&pll));
  CaptureStdout();
  ADF4106_printInfo(&pll);
  EXPECT_EQ(GetCapturedStdout(), std::string(head) +
                                     "\tboard = 1\n\taddress = 167\n\tf_ref = 1000000000\n\tf_rf = 1000000000\n"
                                     "\tR = 1\tA = 0\tB = 4\tP = 8\t(N=BP+A)\n\tr_counter = 0x4\n"
                                     "\tn_counter = 0x401\n\tfunc_latch = 0x1F8002\n\n");
}

}  // namespace
