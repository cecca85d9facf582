/*
 * Checks that the serial decoder turns the first line of /velmora/dev/sn, plus the per-channel
 * lines of /velmora/dev/sn_all, into the expected predicates, source counts and channel serials,
 * and that setSN and writeSN rewrite both files or refuse. Each test writes the files through the
 * RootTest root and then calls device_config_readSN through load, because the predicates answer
 * from the serial read last. A fixture names exactly the predicates that must answer 1. Every
 * other predicate in kAnalyzerPredicates must answer 0, so a predicate missing from that list goes
 * unchecked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/device_config.h"
#include "tests/support/tempfs.h"

namespace {

// Pairs a predicate with its printable name, so a failing check can say which predicate answered
// wrong; the name also keys the fixture sets and the enum map.
struct Named {
  const char* name;
  int (*fn)(void);
};
// Stringises n and pastes it onto device_config_, so P(usesFp) gives {"usesFp",
// device_config_usesFp}; a misspelt entry does not compile.
#define P(n) Named{#n, device_config_##n}

// Every predicate the analyzer asks, listed independently of the table.
const std::vector<Named> kAnalyzerPredicates = {
    P(isTAVO8150), P(isTAVO20G), P(isTAVO33G), P(isTAVO40G), P(usesFp), P(usesFpAt91), P(usesFpStm),
    P(usesFpTpStm), P(usesVlcont_1EorNewer), P(usesVlcont_1ForNewer), P(usesOptionFs),
    P(usesFS_ARM_CONT_2CorNewer), P(usesTAVO_ALG_1C), P(usesTAVO_ALG_2A), P(usesTAVO_ALG_2B), P(usesTAVO_ALG_2C),
    P(usesTAVO_ALG_2D), P(usesTAVO_ALG_3A), P(usesTAVO_ALG_3B), P(usesTAVO_ALG_3C), P(usesTAVO_ALG_3x),
    P(usesTAVO_ALG_4x), P(isTavoDutSupply_12V_1A), P(isTavoDutRelayOnly), P(usesBattery), P(usesTAVO_ADFPGA),
    P(usesTAVO_ADFPGA_1C_FVST), P(usesTAVO_ADFPGA_1D), P(usesTAVO_ADFPGA_1E), P(usesTAVO_ADFPGA_2A),
    P(usesTAVO_IS6G), P(usesTAVO_IS), P(usesTAVO_IS_2A), P(usesTAVO_IS_2B), P(usesTAVO_IS_2C), P(usesTAVO_IS_2D),
    P(usesTAVO_IS_2E), P(usesTAVO_IS_3A), P(usesTAVO_IS_3B), P(usesTAVO_IS_3C), P(usesTAVO_IS_2x),
    P(usesTAVO_IS_3x), P(hasInternalRef), P(usesPE3), P(usesPE4), P(usesPE5), P(usesSspe12GAtCont),
    P(usesSspe40GAtCont), P(usesGPIB), P(usesModulations), P(usesAmplitudeModulation), P(usesFrequencyModulation),
    P(usesPhaseModulation), P(usesPulseModulation), P(isAnalog2BCDModified), P(usesOptionPulseTrains),
};

// Many fixtures expect these five on top of their own set; "000-000000000-0000" expects exactly
// these and nothing else.
const std::set<std::string> kModulations = {"usesModulations", "usesAmplitudeModulation", "usesFrequencyModulation",
                                            "usesPhaseModulation", "usesPulseModulation"};

// Takes a by value, so the constant sets passed in stay unchanged and the union is a fresh set.
std::set<std::string> with(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// One serial text, the names of exactly the predicates that must answer 1 for it, and the value
// device_config_getSourcesCount must give.
struct Fixture {
  const char* file;  // first line of /velmora/dev/sn
  std::set<std::string> truePredicates;
  int sources;
};

// Expected set for "220-335316D12-0001", shared by its lower-case twin and, less the gated rows,
// by the "120-" variant.
const std::set<std::string> kFixture1 = {
    "isTAVO20G",       "usesFp",          "usesFpStm",      "usesFpTpStm",           "usesVlcont_1EorNewer",
    "usesVlcont_1ForNewer", "usesTAVO_ALG_2C", "isTavoDutSupply_12V_1A", "usesBattery", "usesTAVO_ADFPGA",
    "usesTAVO_ADFPGA_1C_FVST", "usesTAVO_ADFPGA_2A", "usesTAVO_IS_3A", "usesTAVO_IS_2x", "usesTAVO_IS_3x",
    "hasInternalRef",  "usesGPIB"};

// Fixture 1 with position 0 outside the family: every gated row falls.
std::set<std::string> withoutGated(std::set<std::string> s) {
  // Only these four drop for the "120-" serial; every other name of kFixture1 must still answer 1.
  for (const char* g : {"usesTAVO_IS_3A", "usesTAVO_IS_2x", "usesTAVO_IS_3x", "hasInternalRef"}) s.erase(g);
  return s;
}

// Each entry is checked twice: once as the unit's own serial and once through device_config_snHas.
// Only "540-" (2) and "200-000087000-0000" (8) expect more than one source.
const std::vector<Fixture> kFixtures = {
    {"220-335316D12-0001", kFixture1, 1},
    {"220-335316d12-0001\n", kFixture1, 1},  // stored upper-cased
    {"540-2014249A0-0042",
     with({"isTAVO8150", "usesFp", "usesFpAt91", "usesBattery", "usesTAVO_ADFPGA", "usesTAVO_ADFPGA_1C_FVST",
           "usesTAVO_ADFPGA_1D", "usesTAVO_IS_2B", "usesTAVO_IS_2x", "hasInternalRef", "usesSspe40GAtCont"},
          kModulations),
     2},
    {"260-4A851553A-1234",
     {"isTAVO40G", "usesFp", "usesFpStm", "usesVlcont_1EorNewer", "usesVlcont_1ForNewer", "usesOptionFs",
      "usesTAVO_ALG_3B", "isTavoDutRelayOnly", "usesBattery", "usesTAVO_ADFPGA", "usesTAVO_ADFPGA_1C_FVST",
      "usesTAVO_ADFPGA_1E", "usesTAVO_IS6G", "hasInternalRef", "usesPE5", "usesGPIB"},
     1},
    {"120-335316D12-0001", withoutGated(kFixture1), 1},
    // The simulated instrument's default build: newest boards of a TAVO20G.
    {"220-339316F12-0001",
     {"isTAVO20G", "usesFp", "usesFpStm", "usesFpTpStm", "usesVlcont_1EorNewer", "usesVlcont_1ForNewer",
      "usesTAVO_ALG_3C", "usesTAVO_ALG_3x", "isTavoDutSupply_12V_1A", "usesBattery", "usesTAVO_ADFPGA",
      "usesTAVO_ADFPGA_1C_FVST", "usesTAVO_ADFPGA_2A", "usesTAVO_IS_3C", "usesTAVO_IS_3x", "hasInternalRef",
      "usesGPIB"},
     1},
    {"000-000000000-0000", kModulations, 1},
    // Pulse trains need all three positions; position 4 "5" is no panel.
    {"140-5C0000000-0000", with({"isTAVO8150", "usesVlcont_1EorNewer", "usesVlcont_1ForNewer",
                                 "usesOptionPulseTrains"}, kModulations), 1},
    {"140-5B0000000-0000", with({"isTAVO8150", "usesVlcont_1EorNewer", "usesVlcont_1ForNewer", "usesOptionFs",
                                 "usesFS_ARM_CONT_2CorNewer", "usesOptionPulseTrains"}, kModulations), 1},
    {"200-000000001-0000", {"isAnalog2BCDModified", "usesModulations", "usesAmplitudeModulation",
                            "usesFrequencyModulation", "usesPhaseModulation", "usesPulseModulation"}, 1},
    {"100-000000001-0000", kModulations, 1},
    {"200-009000000-0000", with({"usesTAVO_ALG_3C", "usesTAVO_ALG_3x"}, kModulations), 1},
    {"200-007000000-0000", with({"usesTAVO_ALG_3A", "usesTAVO_ALG_3x"}, kModulations), 1},
    {"200-00C000000-0000", with({"usesTAVO_ALG_4x"}, kModulations), 1},
    {"500-000000F00-0000", with({"usesTAVO_IS_3C", "usesTAVO_IS_3x", "hasInternalRef"}, kModulations), 1},
    {"500-000000E00-0000",
     with({"usesTAVO_IS_3B", "usesTAVO_IS_2x", "usesTAVO_IS_3x", "hasInternalRef"}, kModulations), 1},
    {"500-000000700-0000", with({"usesTAVO_IS", "hasInternalRef", "usesPE5"}, kModulations), 1},
    {"500-000000800-0000",
     with({"usesTAVO_IS_2A", "usesTAVO_IS_2x", "hasInternalRef", "usesSspe12GAtCont"}, kModulations), 1},
    {"500-000000400-0000", with({"usesPE4", "hasInternalRef"}, kModulations), 1},
    {"200-000087000-0000", with({"usesBattery", "usesTAVO_ADFPGA", "usesTAVO_ADFPGA_1C_FVST"}, kModulations), 8},
    {"200-000092000-0000", with({"usesBattery", "usesTAVO_ADFPGA"}, kModulations), 1},
};

// load replaces the serial file and rereads it, so each call fully replaces the decoded state.
class SerialTest : public RootTest {
 protected:
  void load(const std::string& sn) {
    root.write("/velmora/dev/sn", sn);
    device_config_readSN();
  }
  // sn_all is written before the single readSN inside load(sn), so the channel lines already exist
  // when the serial is read.
  void load(const std::string& sn, const std::string& snAll) {
    root.write("/velmora/dev/sn_all", snAll);
    load(sn);
  }
};

TEST_F(SerialTest, FixturesDecodeToTheirBuild) {
  // One fixture instance serves every entry, so state left over from an earlier serial would show
  // here as a wrong predicate.
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(fx.file);
    load(fx.file);
    for (const Named& p : kAnalyzerPredicates) {
      // count on a set is 0 or 1, which matches the int the C predicate returns; p.name labels the
      // predicate that failed.
      EXPECT_EQ(p.fn(), fx.truePredicates.count(p.name) ? 1 : 0) << p.name;
    }
    EXPECT_EQ(device_config_getSourcesCount(), fx.sources);
  }
}

// The predicates asked of another serial number's text answer for that text,
// whatever the unit's own serial number is.
TEST_F(SerialTest, PredicatesOfAnotherSerialTextIgnoreTheUnits) {
// Expands each row of the DEVICE_CONFIG_PREDICATES list into a {"name", enum} pair, so the map
// follows the header's list; byName.at throws if a listed predicate has no enum value.
#define ENUM_ROW(name, ...) {#name, DeviceConfigPredicate::name},
  const std::map<std::string, DeviceConfigPredicate> byName = {DEVICE_CONFIG_PREDICATES(ENUM_ROW)};
#undef ENUM_ROW
  // The unit holds a 40G serial throughout; the check after the loop shows that snHas on other
  // texts did not replace it.
  load("260-4A851553A-1234");
  for (const Fixture& fx : kFixtures) {
    std::string text = fx.file;
    // Brings the text to the form readSN stores (no trailing newline, upper case), so the
    // lower-case fixture must answer like its upper-case twin.
    if (text.back() == '\n') text.pop_back();
    // The cast to unsigned char is needed because std::toupper on a negative char is undefined.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    SCOPED_TRACE(text);
    for (const Named& p : kAnalyzerPredicates)
      EXPECT_EQ(device_config_snHas(text.c_str(), byName.at(p.name)), fx.truePredicates.count(p.name) ? 1 : 0)
          << p.name;
  }
  EXPECT_EQ(device_config_isTAVO40G(), 1);
  // A null text answers 0; it does not fall back to the unit's own serial.
  EXPECT_EQ(device_config_snHas(nullptr, DeviceConfigPredicate::isTAVO40G), 0);
}

TEST_F(SerialTest, FurtherFamilyPredicatesAndOtherProductsDecode) {
  load("540-2014249A0-0042");
  EXPECT_EQ(device_config_isTAVO20GFamily(), 1);
  EXPECT_EQ(device_config_usesTavoDutSupply(), 1);  // '4' above '1'
  EXPECT_EQ(device_config_isTavoDutSupply_5V_0A15(), 0);
  EXPECT_EQ(device_config_usesTAVO_ALG_1B(), 1);
  EXPECT_EQ(device_config_usesTAVO_ALG_1x(), 1);
  EXPECT_EQ(device_config_usesSspeAtCont(), 1);
  EXPECT_EQ(device_config_usesCommonRfEnable(), 1);  // position 12 '0'
  // The next four loads pair serials that differ only in their fifth character, 'A' against '3',
  // and the expected answers flip with it.
  load("200-0A0000004-0000");
  EXPECT_EQ(device_config_isDualSource(), 1);
  EXPECT_EQ(device_config_usesCommonRfEnable(), 0);  // '4' with the FS option
  load("200-030000004-0000");
  EXPECT_EQ(device_config_usesCommonRfEnable(), 1);
  load("200-0A0000001-0000");
  EXPECT_EQ(device_config_usesOptionAvioIdent(), 1);
  load("200-030000001-0000");
  EXPECT_EQ(device_config_usesOptionAvioIdent(), 0);
  // Other product families answer 0 whatever the serial says.
  EXPECT_EQ(device_config_isSORNA40(), 0);
  EXPECT_EQ(device_config_usesPELKA_OptionFS(), 0);
}

TEST_F(SerialTest, ChannelPredicatesUseTheChannelWhereTheMainSerialHoldsZ) {
  // The main serial holds 'Z' where the per-channel predicates look, which sends them to that
  // channel's own line in sn_all.
  load("200-000000Z00-0000", "200-000000Z00-0000\nSNCH2-200-000000100-0000\nSNCH5-200-000000300-0000\n");
  EXPECT_EQ(device_config_usesSspe12GAtOut(2), 1);
  EXPECT_EQ(device_config_usesSspeAtOut(2), 1);
  EXPECT_EQ(device_config_usesSspe12GAtOut(1), 0);
  EXPECT_EQ(device_config_usesSspe40GOnBoard(5), 1);
  EXPECT_EQ(device_config_usesSspe40GOnBoard(9), 0);  // no such channel: the 'Z' answers
  // Same layout without the 'Z': channel 2's line is stored but not consulted.
  load("200-000000100-0000", "200-000000100-0000\nSNCH2-200-000000200-0000\n");
  EXPECT_EQ(device_config_usesSspe12GAtOut(2), 1);  // main serial decides
  EXPECT_EQ(device_config_usesSspe40GAtOut(2), 0);
}

// No file is written here, so readSN leaves the main serial and all eight channel slots at the
// all-zero default.
TEST_F(SerialTest, MissingFilesKeepTheDefaults) {
  device_config_readSN();
  EXPECT_STREQ(device_config_getSN(), "000-000000000-0000");
  for (int ch = 0; ch < 8; ++ch) EXPECT_STREQ(device_config_channel[ch], "000-000000000-0000");
}

// The lines mix: a valid SNCH0; a lower-case prefix, accepted and upper-cased; SNCH9, which has no
// slot; "SNCH 1", where the space breaks the prefix so SNCH1 keeps its default; an SNCH7 line of
// 46 characters; and a short SNCH6.
TEST_F(SerialTest, ChannelLinesAreParsedAndOthersSkipped) {
  load("220-335316D12-0001\n",
       "220-335316D12-0001\nSNCH0-210-111111111-0000\nsnch3-abc\nSNCH9-999-999999999-9999\nSNCH 1-x\n"
       "SNCH7-" + std::string(40, 'Q') + "\nSNCH6-666\n");
  EXPECT_STREQ(device_config_getSubSN("SNCH0"), "210-111111111-0000");
  EXPECT_STREQ(device_config_getSubSN("SNCH3"), "ABC");
  EXPECT_STREQ(device_config_getSubSN("SNCH1"), "000-000000000-0000");
  // A line longer than the buffer is cut; its tail is not read as a line.
  EXPECT_STREQ(device_config_getSubSN("SNCH7"), std::string(32 - 6, 'Q').c_str());
  EXPECT_STREQ(device_config_getSubSN("SNCH6"), "666");
  // Names that are not an exact upper-case SNCH0..SNCH7 (lower case, slot 8, no digit, empty, a
  // trailing dash) give the main serial, unlike a valid channel without a line, which gives the
  // default.
  for (const char* main : {"snch0", "SNCH8", "SNCH", "", "SNCH0-"})
    EXPECT_STREQ(device_config_getSubSN(main), "220-335316D12-0001") << main;
  EXPECT_STREQ(device_config_getSubSN(nullptr), "220-335316D12-0001");
}

// With no channel lines, a valid channel name answers the all-zero default, not the main serial.
TEST_F(SerialTest, EmptySnAllLeavesChannelsAtDefault) {
  load("220-335316D12-0001", "");
  EXPECT_STREQ(device_config_getSubSN("SNCH4"), "000-000000000-0000");
}

// With fallback on, the serial file alone is kept as written; once sn_all also exists, the last
// field reads "RECO" and the rest still decodes as a 20G.
TEST_F(SerialTest, FallbackModeMarksTheSerialOnlyWithBothFiles) {
  fallbackEnabled = 1;
  load("220-335316D12-0001");
  EXPECT_STREQ(device_config_getSN(), "220-335316D12-0001");
  load("220-335316D12-0001", "220-335316D12-0001\n");
  EXPECT_STREQ(device_config_getSN(), "220-335316D12-RECO");
  EXPECT_EQ(device_config_isTAVO20G(), 1);
}

// An empty first line leaves device_config_sn empty; the serial on the second line is not used.
TEST_F(SerialTest, EmptyFirstLineReadsAsNotReadYet) {
  load("\n220-335316D12-0001\n");
  EXPECT_STREQ(device_config_sn, "");
  root.write("/velmora/dev/sn", "260-4A851553A-1234");
  EXPECT_STREQ(device_config_getSN(), "260-4A851553A-1234");  // read again on demand
}

// The rebuilt sn_all holds the main line and then SNCH0..SNCH7 in order, keeping SNCH1's stored
// "X" and giving the others the default; the decoder then reports the new build.
TEST_F(SerialTest, SetSnRewritesBothFiles) {
  load("220-335316D12-0001", "220-335316D12-0001\nSNCH1-X\n");
  // Preset to -1 so the test can see that setSN really writes it.
  int changed = -1;
  EXPECT_EQ(device_config_setSN("220-335316D12-0001", "260-4A851553A-1234", &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(root.read("/velmora/dev/sn"), "260-4A851553A-1234");
  const std::string d = "000-000000000-0000\n";
  EXPECT_EQ(root.read("/velmora/dev/sn_all"), "260-4A851553A-1234\nSNCH0-" + d + "SNCH1-X\nSNCH2-" + d +
                                                  "SNCH3-" + d + "SNCH4-" + d + "SNCH5-" + d + "SNCH6-" + d +
                                                  "SNCH7-" + d);
  EXPECT_EQ(device_config_isTAVO40G(), 1);
}

// A new text with a channel prefix updates only that channel; the main serial and the other
// channels keep their values.
TEST_F(SerialTest, SetSnWithChannelPrefixChangesOnlyThatChannel) {
  load("220-335316D12-0001", "220-335316D12-0001\n");
  int changed = 0;
  EXPECT_EQ(device_config_setSN("220-335316D12-0001", "SNCH3-230-111111111-0003", &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_STREQ(device_config_getSN(), "220-335316D12-0001");
  EXPECT_STREQ(device_config_getSubSN("SNCH3"), "230-111111111-0003");
  EXPECT_STREQ(device_config_getSubSN("SNCH2"), "000-000000000-0000");
}

// A mismatched old serial, more than 32 characters (with or without a channel prefix) and a null
// old serial each give -113; changed becomes 0 and neither file changes.
TEST_F(SerialTest, SetSnRefusesAWrongOldSerialOrAnOverlongText) {
  load("220-335316D12-0001", "220-335316D12-0001\n");
  int changed = -1;
  EXPECT_EQ(device_config_setSN("220-335316D12-0002", "260-4A851553A-1234", &changed), -113);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(device_config_setSN("220-335316D12-0001", std::string(33, '2').c_str(), &changed), -113);
  EXPECT_EQ(device_config_setSN("220-335316D12-0001", ("SNCH1-" + std::string(33, '2')).c_str(), nullptr), -113);
  EXPECT_EQ(device_config_setSN(nullptr, "260-4A851553A-1234", nullptr), -113);
  EXPECT_EQ(root.read("/velmora/dev/sn"), "220-335316D12-0001");
  EXPECT_EQ(root.read("/velmora/dev/sn_all"), "220-335316D12-0001\n");
  // Exactly 32 characters fit.
  EXPECT_EQ(device_config_setSN("220-335316D12-0001", std::string(32, '2').c_str(), &changed), 0);
  EXPECT_EQ(root.read("/velmora/dev/sn"), std::string(32, '2'));
}

// Replacing sn_all with a directory makes it impossible to open for writing; writeSN gives -1 and
// setSN passes that on as -113 without marking a change.
TEST_F(SerialTest, WriteSnReportsAFileThatCannotBeWritten) {
  load("220-335316D12-0001", "220-335316D12-0001\n");
  std::remove(root.path("/velmora/dev/sn_all").c_str());
  ASSERT_EQ(::mkdir(root.path("/velmora/dev/sn_all").c_str(), 0755), 0);
  int changed = -1;
  EXPECT_EQ(device_config_writeSN(), -1);
  EXPECT_EQ(device_config_setSN("220-335316D12-0001", "260-4A851553A-1234", &changed), -113);
  EXPECT_EQ(changed, 0);
}

TEST_F(SerialTest, WriteSnFailsWhenTheReadBackDiffers) {
  // Upper-casing on reading makes a lower-case text differ from what was written.
  load("220-335316D12-0001", "220-335316D12-0001\n");
  // A null changed pointer is accepted here; the refusal comes from the read-back alone.
  EXPECT_EQ(device_config_setSN("220-335316D12-0001", "260-4a851553a-1234", nullptr), -113);
}

// The 'x' fill shows that the result overwrites the buffer and writes its terminator.
TEST_F(SerialTest, OptionsStringReportsNoOptions) {
  char text[8] = "xxxxxxx";
  EXPECT_EQ(device_config_getOptionsString(text), 0);
  EXPECT_STREQ(text, "0");
}

// reset_cause is preset to 2 so that its clearing by init is visible; with no update log the
// firmware version reads "0.4.136".
TEST_F(SerialTest, InitReadsSerialExtensionAndFirmwareState) {
  root.write("/velmora/dev/sn", "260-4A851553A-1234\n");
  root.write("/velmora/cust/model_name_ext", "[LAB]");
  device_config_reset_cause = 2;
  EXPECT_EQ(device_config_init(), 0);
  EXPECT_EQ(device_config_reset_cause, 0);
  EXPECT_EQ(device_config_isTAVO40G(), 1);
  EXPECT_STREQ(device_config_getModelNameExt_bracketed(), "[LAB]");
  EXPECT_STREQ(device_config_getFWVersion(), "0.4.136");
}

// With the update log present at init, fwStatus becomes -1 and the version keeps the undecided
// "0.0.1".
TEST_F(SerialTest, UpdateLogAtStartMeansFirmwareVersionZero) {
  EXPECT_STREQ(device_config_getFWVersion(), "0.0.1");  // not decided yet
  root.write("/velmora/dev/fwupdate", "log");
  device_config_init();
  EXPECT_EQ(device_config_fwStatus, -1);
  EXPECT_STREQ(device_config_getFWVersion(), "0.0.1");
}

}  // namespace
