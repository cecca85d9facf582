#include <cmath>
#include <memory>

#include "boards/rf/MERLU20G_DDS_LUT2.h"
#include "boards/rf/SSPE.h"
#include "drivers/ShiftRegisterIn.h"
#include "sim/boards/model_SSPE.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "tests/boards_rf/rf_board_fixture.h"

namespace {

constexpr unsigned kAddr = 300;

class SspeTest : public RfBoardTest {
 protected:
  // A standalone module of the kind, its model attached at kAddr.
  void start(uint32_t type) {
    kind = type == SSPE_TYPE_40G ? SspeKind::G40 : type == SSPE_TYPE_20G ? SspeKind::G20 : SspeKind::G12;
    model = std::make_unique<SspeModel>(kind);
    bus.attach(kAddr, model.get());
    int r = -1;
    if (type == SSPE_TYPE_40G) r = SSPE_init_standalone_SSPE40G(&rec, kAddr);
    if (type == SSPE_TYPE_20G) r = SSPE_init_standalone_SSPE20G(&rec, kAddr);
    if (type == SSPE_TYPE_12G) r = SSPE_init_standalone_SSPE12G(&rec, kAddr);
    ASSERT_EQ(r, 0);
  }

  SspeKind kind = SspeKind::G12;
  std::unique_ptr<SspeModel> model;
  SSPE rec{};
};

struct Row {
  uint32_t type;
  float db;
  bool attenuated;
  unsigned stage1, stage2;  // as the module decodes them
  float recorded;           // the record's attenuation
};

const Row kRows[] = {
    // 12 GHz: true sense, attenuated path bit set.
    {SSPE_TYPE_12G, 10.3f, true, 11, 10, 10.5f},
    {SSPE_TYPE_12G, 0.2f, true, 0, 0, 0.0f},
    {SSPE_TYPE_12G, 0.0f, false, 0, 0, 0.0f},
    {SSPE_TYPE_12G, -4.0f, false, 0, 0, 0.0f},
    {SSPE_TYPE_12G, 63.0f, true, 63, 63, 63.0f},
    {SSPE_TYPE_12G, 64.0f, true, 63, 63, 63.0f},  // would wrap to code 0
    {SSPE_TYPE_12G, NAN, false, 0, 0, 0.0f},
    // 40 GHz: inverted sense, attenuated path bit cleared.
    {SSPE_TYPE_40G, 10.3f, true, 11, 10, 10.5f},
    {SSPE_TYPE_40G, 0.0f, false, 0, 0, 0.0f},
    {SSPE_TYPE_40G, 31.5f, true, 32, 31, 31.5f},
    {SSPE_TYPE_40G, 200.0f, true, 63, 63, 63.0f},
    // 20 GHz: PELUT rows, only the wired code bits reach the stages.
    {SSPE_TYPE_20G, 1.0f, true, 2, 0, 1.5f},
    {SSPE_TYPE_20G, 4.5f, true, 2, 4, 5.0f},
    {SSPE_TYPE_20G, 59.75f, true, 62, 56, 59.5f},
    {SSPE_TYPE_20G, 63.0f, true, 62, 60, 63.0f},
    {SSPE_TYPE_20G, 80.0f, true, 62, 60, 63.0f},  // would read past the table
    {SSPE_TYPE_20G, -2.0f, true, 0, 0, 0.0f},
};

TEST_F(SspeTest, AttenuationToBitsPerVariant) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " dB " << r.db);
    start(r.type);
    const int ioUpdates = bus.ioUpdates();
    ASSERT_EQ(SSPE_setAttenuation(&rec, r.db), 0);
    EXPECT_EQ(bus.ioUpdates(), ioUpdates + 1);
    const SspeState s = model->state();
    if (r.type != SSPE_TYPE_20G) {
      EXPECT_EQ(s.attenuated, r.attenuated);
    }
    EXPECT_EQ(s.stage1, r.stage1);
    EXPECT_EQ(s.stage2, r.stage2);
    EXPECT_EQ(*SSPE_getAttenuation(&rec), r.recorded);
  }
}

TEST_F(SspeTest, RawImagesFixTheBitOrder) {
  const struct {
    uint32_t type;
    float db;
    uint64_t image;
  } rows[] = {
      // path bit 0; stage 1 code 11 reversed on bits 6..1, stage 2 code 10 on 12..7.
      {SSPE_TYPE_12G, 10.5f, 0x0001 | 0x0040 | 0x0020 | 0x0008 | 0x0800 | 0x0200},
      // path bit set, every stage bit set (zero codes inverted), the rest as at start-up.
      {SSPE_TYPE_40G, 0.0f, 0xFFFF},
      // attenuated path (bit 0 clear), stage 1 code 1 on bit 1 inverted.
      {SSPE_TYPE_40G, 0.5f, 0xFFFC},
      {SSPE_TYPE_12G, 0.0f, 0x0000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " dB " << r.db);
    start(r.type);
    ASSERT_EQ(SSPE_setAttenuation(&rec, r.db), 0);
    EXPECT_EQ(model->value64(), r.image);
  }
}

TEST_F(SspeTest, TwentyGigLeavesThePathBit) {
  start(SSPE_TYPE_20G);
  SRI_setBit(&rec.module.own, 0);
  ASSERT_EQ(SSPE_setAttenuation(&rec, 20.0f), 0);
  EXPECT_TRUE(model->bit(0));
  // Row 40: codes 24 and 16; code bit 0 of stage 1, bits 0-1 of stage 2 are not wired.
  EXPECT_EQ(*SSPE_getAttenuation(&rec), 20.0f);
  EXPECT_EQ(model->state().stage1, 24u);
  EXPECT_EQ(model->state().stage2, 16u);
}

TEST_F(SspeTest, DaisyChainPresetsOnlyTheCacheWithinItsWindow) {
  ShiftRegisterInModel chain(4);
  bus.attach(kAddr + 1, &chain);
  ShiftRegisterIn shared{};
  const uint8_t init[4] = {0, 0, 0, 0};
  SRI_init(&shared, kAddr + 1, init, 4);
  SSPE a{}, b{};
  ASSERT_EQ(SSPE_init_daisyChain_SSPE12G(&a, &shared, 3), 0);
  ASSERT_EQ(SSPE_init_daisyChain_SSPE40G(&b, &shared, 17), 0);
  bus.clearLog();
  ASSERT_EQ(SSPE_presetAttenuation(&a, 12.0f), 0);
  ASSERT_EQ(SSPE_presetAttenuation(&b, 7.5f), 0);
  EXPECT_EQ(writesTo(kAddr + 1, kAddr + 1), 0);
  SRI_applyPreset(&shared);
  const SspeState sa = sim_sspeDecode(SspeKind::G12, chain.value64(), 3);
  const SspeState sb = sim_sspeDecode(SspeKind::G40, chain.value64(), 17);
  EXPECT_EQ(sa.db, 12.0);
  EXPECT_EQ(sb.db, 7.5);
  EXPECT_EQ(chain.value64() & 0x7u, 0u);                  // below a's window
  EXPECT_EQ(chain.value64() & (0x3ull << 30), 0u);  // above b's window
  EXPECT_EQ(chain.value64() & (1ull << 16), 0u);    // between the windows
}

TEST_F(SspeTest, FrontEndDispatchesByTypeWord) {
  start(SSPE_TYPE_40G);
  ASSERT_EQ(SSPE_setAttenuation(&rec, 6.0f), 0);
  EXPECT_EQ(model->db(), 6.0);
  rec.type = 7;  // unknown types act as 12 GHz
  ASSERT_EQ(SSPE_setAttenuation(&rec, 6.0f), 0);
  EXPECT_EQ(sim_sspeDecode(SspeKind::G12, model->value64(), 0).db, 6.0);
}

TEST_F(SspeTest, MissingModulesAndRanges) {
  EXPECT_EQ(SSPE_setAttenuation(nullptr, 1.0f), -241);
  EXPECT_EQ(SSPE_presetAttenuation(nullptr, 1.0f), -241);
  SSPE bare{};
  EXPECT_EQ(SSPE_setAttenuation(&bare, 1.0f), -241);
  EXPECT_EQ(SSPE40G_presetAtt1(&bare.module, 3), -241);
  globalVlPow = 5.0f;
  EXPECT_EQ(*SSPE_getAttenuation(nullptr), 0.0f);
  EXPECT_EQ(*SSPE_getMaximumAttenuation(nullptr), 0.0f);
  EXPECT_EQ(*SSPE_getMaximumAttenuation(&bare), 63.0f);
  EXPECT_EQ(*SSPE_getMinimumAttenuation(&bare), 0.0f);
}

TEST_F(SspeTest, StagePresetsWriteOneStage) {
  start(SSPE_TYPE_12G);
  ASSERT_EQ(SSPE_setAttenuation(&rec, 0.5f), 0);  // stage 1 code 1, stage 2 code 0
  ASSERT_EQ(SSPE12G_presetAtt2(&rec.module, 9), 0);
  SRI_applyPreset(rec.module.shiftRegister);
  EXPECT_EQ(model->state().stage1, 1u);
  EXPECT_EQ(model->state().stage2, 9u);
}

TEST_F(SspeTest, DividerTableLookupFollowsStoredOrder) {
  MERLU20G_DDS_LUT2 t{};
  ASSERT_EQ(MERLU20G_DDS_LUT2_loadBuiltin(&t), 0);
  ASSERT_EQ(t.count, 13u);
  const struct {
    int64_t f;
    uint32_t row;
  } rows[] = {{11500000000, 3},  // the 10.95 GHz row reached by the search
              {9000000000, 0},  {10000000000, 0}, {10660000000, 1}, {11300000000, 3},
              {12600000000, 4}, {19699999999, 11}, {19700000000, 12}, {40000000000, 12}, {-5, 0}};
  for (const auto& r : rows) EXPECT_EQ(MERLU20G_DDS_LUT2_getDivider(&t, r.f), r.row) << r.f;
  // A row frequency with the top bit set compares as negative.
  t.rows[1].frequency = 0x8000000000000000ull;
  EXPECT_EQ(MERLU20G_DDS_LUT2_getDivider(&t, 5), 1u);
}

}  // namespace
