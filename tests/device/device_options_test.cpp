// The hardware-options report, parsed back and compared with the tables of
// the builds. Mini-XML wraps long attribute lists where it likes, so the
// document is read as XML, never compared as bytes.
#include <mxml.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/device.h"
#include "device/vl_xml_config_writer.h"
#include "foundation/device_fptrs.h"
#include "measure/core/measure_data.h"
#include "measure/thread/measure_thread.h"
#include "remote/scpi_stringconv.h"
#include "sim/bus/spibus.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"

namespace {

// Formatters from the SCPI string conversions for frequency, power, time, unsigned and double
// values, passed to writeXMLFile. They produce texts such as "26500000000.00000000000000000000".
const VlXmlFormatters kEngine{scpi_vl_freq2str, scpi_vl_pow2str, scpi_vl_time2str, scpi_uint2str, scpi_double2str};

using Attributes = std::vector<std::pair<std::string, std::string>>;
using Report = std::vector<std::pair<std::string, Attributes>>;

// Factory calibration with offset 0 and slope 1 at 100 MHz, VCO sensitivity
// 2.5 on channel A and 3.0 on channel B.
const char* kCalibration =
    "Factory calibration;unit;test\n"
    "33001;a;a;a;a;a;a;a;2.5;2.5;3.0\n"
    "33002;100000000;1000000000;10000000000\n"
    "OFFSET;0;1;2\n"
    "SLOPE;1;1;1\n";

// The report of an ALG 2D / IS 2B / sampling 2A build right after start-up
// (RF off), with the calibration above and no DUT (detector code 0).
Report exampleReport() {
  // Elements and attributes are listed in the order the report writes them, because expectReport
  // compares both lists in order. An empty value is an attribute written without text.
  return {
      {"general", {{"variant", "generator"}}},
      {"channel_settings",
       {{"num_channels_supported", "1"}, {"channel_selected", "1"}, {"rf_enabled", "0"},
        {"blanking_supported", "0"}, {"blanking_enabled", "0"}, {"vref_supported", "0"}}},
      {"AVIO", {{"supported", "0"}, {"ILS-GS_enabled", "0"}, {"ILS-LOC_enabled", "0"}, {"ILS-VOR_enabled", "0"}}},
      {"frequency_settings",
       {{"max", "26500000000.00000000000000000000"}, {"min", "1000000.00000000000000000000"},
        {"start_frequency", ""}, {"stop_frequency", ""}, {"frequency_step", ""}, {"cw_trigger_enabled", "0"}}},
      {"power_settings",
       {{"power", "-125.000000"}, {"max", ""}, {"min", ""}, {"power_step_min", ""}, {"start", ""}, {"stop", ""},
        {"supported", "0"}, {"alc_low_noise_supported", "0"}, {"alc_low_noise", "0"}, {"power_mode_fixed", "0"},
        {"power_mode_sweep", "0"}, {"power_mode_list", "0"}, {"auto_levelling", "0"}, {"power_correction", "0"}}},
      {"sweep_settings",
       {{"sweep_count", ""}, {"dwell_time", ""}, {"delay_time", ""}, {"points", ""}, {"point_time_min", ""},
        {"point_time_max", ""}, {"sweep_spacing_lin", "0"}, {"sweep_spacing_log", "0"},
        {"sweep_direction_up", "0"}, {"sweep_direction_down", "0"}, {"sweep_direction_random", "0"}}},
      {"list_settings",
       {{"list_count", ""}, {"list_points_max", ""}, {"list_direction_up", "0"}, {"list_direction_down", "0"},
        {"list_direction_random", "0"}}},
      {"pulse_modulation_settings",
       {{"pulse_width", ""}, {"pulse_width_min", ""}, {"pulse_width_max", ""}, {"int_period", ""},
        {"int_period_min", ""}, {"int_period_max", ""}, {"supported", "0"}, {"enabled", "0"},
        {"polarity_normal", "0"}, {"polarity_inverted", "0"}, {"source_internal", "0"}, {"source_external", "0"},
        {"source_bitstream", "0"}}},
      {"trigger_settings",
       {{"valid_source", ""}, {"trigger_delay", ""}, {"event_count", ""}, {"initiate_continuous_enabled", "0"},
        {"output_mode_normal", "0"}, {"output_mode_point", "0"}, {"output_mode_gate", "0"},
        {"output_mode_valid", "0"}, {"output_mode_sys_ref", "0"}, {"slope_positive", "0"},
        {"slope_negative", "0"}, {"slope_positive_negative", "0"}, {"slope_negative_positive", "0"},
        {"type_normal", "0"}, {"type_gate", "0"}, {"type_point", "0"}, {"source_immediate", "1"},
        {"source_key", "0"}, {"source_external", "0"}, {"source_bus", "0"}}},
      {"chirp_settings",
       {{"frequency_span", ""}, {"frequency_centre", ""}, {"chirp_time", ""}, {"chirp_count", ""},
        {"chirp_count_min", ""}, {"chirp_count_max", ""}, {"chirp_period", ""}, {"chirp_period_min", ""},
        {"chirp_period_max", ""}, {"chirp_period_supported", "0"}, {"supported", "0"}, {"enabled", "0"},
        {"direction_up", "0"}, {"direction_down", "0"}, {"direction_down_up", "0"}, {"direction_up_down", "0"},
        {"frequency_mode_fixed", "0"}, {"frequency_mode_sweep", "0"}, {"frequency_mode_list", "0"},
        {"frequency_mode_chirp", "0"}}},
      {"frequency_modulation_settings",
       {{"deviation_max", ""}, {"deviation_min", ""}, {"deviation", ""}, {"sensitivity_max", ""},
        {"sensitivity", "2.500000000"}, {"internal_frequency", ""}, {"internal_frequency_min", ""},
        {"internal_frequency_max", ""}, {"supported", "0"}, {"enabled", "0"}, {"source_internal", "0"},
        {"source_external", "0"}, {"coupling_AC", "0"}, {"coupling_DC", "0"}, {"internal_shape_sine", "0"},
        {"internal_shape_triangle", "0"}, {"internal_shape_square", "0"}, {"internal_shape_rampup", "0"},
        {"internal_shape_rampdown", "0"}}},
      {"phase_modulation_settings",
       {{"deviation_max", ""}, {"deviation_min", ""}, {"sensitivity_max", ""}, {"sensitivity", ""},
        {"deviation", ""}, {"internal_frequency_min", ""}, {"internal_frequency_max", ""},
        {"internal_frequency", ""}, {"supported", "0"}, {"enabled", "0"}, {"source_internal", "0"},
        {"source_external", "0"}, {"internal_shape_sine", "0"}, {"internal_shape_triangle", "0"},
        {"internal_shape_square", "0"}, {"internal_shape_rampup", "0"}, {"internal_shape_rampdown", "0"}}},
      {"frequency_reference_settings",
       {{"high_reference_frequency", ""}, {"low_reference_frequency", ""}, {"reference_frequency", ""},
        {"reference_frequency_max", ""}, {"reference_frequency_min", ""}, {"reference_output_frequency", ""},
        {"reference_output_frequency_min", ""}, {"reference_output_frequency_max", ""},
        {"reference_frequency_variable", ""}, {"reference_frequency_variable_min", ""},
        {"reference_frequency_variable_max", ""}, {"internal_reference_supported", "1"},
        {"external_reference_supported", "1"}, {"external_variable_reference_supported", "0"},
        {"internal_reference", "0"}, {"external_reference", "0"}, {"CLK_reference", "0"},
        {"source_internal", "1"}, {"source_external", "0"}, {"source_external_amp_att", "0"},
        {"source_slave", "0"}, {"source_free_run", "0"}, {"source_external_variable", "0"},
        {"source_external_sys_clock", "0"}, {"clk_in_out_supported", "0"}, {"supported", "0"}}},
      {"amplitude_modulation_settings",
       {{"depth", ""}, {"depth_min", ""}, {"depth_max", ""}, {"sensitivity", ""}, {"internal_frequency", ""},
        {"internal_frequency_min", ""}, {"internal_frequency_max", ""}, {"supported", "0"}, {"enabled", "0"},
        {"source_internal", "0"}, {"source_external", "0"}, {"internal_shape_sine", "0"},
        {"internal_shape_triangle", "0"}, {"internal_shape_square", "0"}}},
      {"low_frequency_output_settings",
       {{"lfg_frequency", "400.00000000000000000000"}, {"frequency_max", "5000000.00000000000000000000"},
        {"frequency_min", "10.00000000000000000000"}, {"amplitude", "1.000000000"}, {"supported", "1"},
        {"enabled", "0"}, {"source_pulse_modulation", "0"}, {"lf_generator_supported", "1"},
        {"source_LFG", "1"}, {"source_trigger", "0"}, {"source_low", "0"}, {"source_high", "0"},
        {"source_dac", "0"}, {"shape_sine", "1"}, {"shape_triangle", "0"}, {"shape_square", "0"}}},
  };
}

// Replaces the value of the first matching attribute, searching the matching elements in order. A
// pair that exists nowhere fails the test, so a wrong override cannot pass unnoticed.
void setValue(Report& report, const std::string& element, const std::string& attribute, const std::string& value) {
  for (auto& [name, attributes] : report)
    if (name == element)
      for (auto& [key, old] : attributes)
        if (key == attribute) {
          old = value;
          return;
        }
  ADD_FAILURE() << element << " " << attribute;
}

// The saved document's children of "configuration", in order, with their
// attributes in order.
Report parse(const std::string& text) {
  // Reads the children of the configuration element, in order, into element names with their
  // attributes; any departure from that shape is reported as a test failure.
  Report report;
  // MXML_OPAQUE_CALLBACK keeps any text as whole opaque nodes; a string that is not XML gives no
  // tree and an empty report.
  mxml_node_t* tree = mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
  if (!tree) {
    ADD_FAILURE() << "not XML:\n" << text;
    return report;
  }
  // The search starts at the tree root; without a configuration element the loop below is skipped
  // and an empty report comes back.
  mxml_node_t* root = mxmlFindElement(tree, tree, "configuration", nullptr, nullptr, MXML_DESCEND_FIRST);
  EXPECT_NE(root, nullptr);
  // Siblings are walked in document order, which keeps the element order for the comparison.
  for (mxml_node_t* n = root ? mxmlGetFirstChild(root) : nullptr; n; n = mxmlGetNextSibling(n)) {
    // Every child of configuration must be an element, and every element must be empty, so the
    // report carries its data only in attributes.
    EXPECT_EQ(mxmlGetType(n), MXML_ELEMENT) << "content between the elements";
    if (mxmlGetType(n) != MXML_ELEMENT) continue;
    EXPECT_EQ(mxmlGetFirstChild(n), nullptr) << mxmlGetElement(n) << " has content";
    Attributes attributes;
    for (int i = 0; i < mxmlElementGetAttrCount(n); ++i) {
      const char* name = nullptr;
      // The value is returned and the name comes back through the out parameter. Both are copied
      // into std::string, which is why the tree can be deleted afterwards.
      const char* value = mxmlElementGetAttrByIndex(n, i, &name);
      attributes.emplace_back(name, value);
    }
    report.emplace_back(mxmlGetElement(n), attributes);
  }
  mxmlDelete(tree);
  return report;
}

void expectReport(const Report& got, const Report& want) {
  // The ASSERT stops before indexing past the shorter list, and SCOPED_TRACE names the element in
  // each failure.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second, want[i].second);
  }
}

// Fixture that starts a build with a known calibration and no DUT, then parses what writeXMLFile
// saved.
class OptionsReportTest : public DeviceTest {
 protected:
  // Starts a build as tavod does: engine, start-up, then the mandatory entries.
  Device* startBuild(const std::string& sn) {
    // Both files are written before start so the build comes up with this calibration and with no
    // DUT.
    root.write("/velmora/dev/calibration.csv", kCalibration);
    root.write("/sim/dut.conf", "present 0\n");
    measure_install();
    Device* d = start(sn);
    Device_registerMandatoryFunctions();
    return d;
  }
  // The saved report, parsed into element and attribute lists.
  Report written() { return parse(root.read(VL_XML_CONFIG_FILE)); }
};

}  // namespace

// The whole report, and its side effects: it only asks, so no IS board sees
// a frame, the channel selection stays, and no unregistered entry is called.
TEST_F(OptionsReportTest, ReportOfTheAlg2DIs2BBuildFollowsTheTable) {
  // This serial selects the ALG 2D / IS 2B / sampling 2A build that exampleReport describes.
  Device* d = startBuild("220-336316912-0001");
  d->isIndex = 1;  // a selection the OCXO power-up would move back to A
  d->selectedIs = d->isB;
  sim_bus().clearLog();
  // Count of calls to unregistered entries before the report, to show that the report makes none.
  const int unregisteredBefore = Device_unregisteredFunctionCalls;

  // writeXMLFile answers 1 for a saved report.
  ASSERT_EQ(writeXMLFile(d, &kEngine), 1);

  // Names of the simulated boards that were touched, read after the bus log was cleared before the
  // report.
  const std::set<std::string> touched = sim_boardsTouched();
  EXPECT_EQ(touched.count("IS A"), 0u);
  EXPECT_EQ(touched.count("IS B"), 0u);
  // The selection is unchanged, so the report read board B without switching back to A.
  EXPECT_EQ(d->isIndex, 1);
  EXPECT_EQ(d->selectedIs, d->isB);
  EXPECT_EQ(Device_unregisteredFunctionCalls, unregisteredBefore);
  // rfind at position 0 can only match at the start, so this checks that the file begins with the
  // XML declaration.
  EXPECT_EQ(root.read(VL_XML_CONFIG_FILE).rfind("<?xml version=\"1.0\"", 0), 0u);
  // Starts from the expected report and changes only what this selection makes different.
  Report want = exampleReport();
  // Channel B's VCO sensitivity: the selection was left alone.
  setValue(want, "frequency_modulation_settings", "sensitivity", "3.000000000");
  expectReport(written(), want);
}

// Another model: only the model's range, the IS board's sensitivity and the
// measured power may differ.
TEST_F(OptionsReportTest, ReportOfTheK300BuildCarriesItsFrequencyRange) {
  Device* d = startBuild("250-327315D12-0001");
  ASSERT_EQ(writeXMLFile(d, &kEngine), 1);
  Report want = exampleReport();
  // Only the frequency range differs here: a 35 GHz maximum and a 900 kHz minimum.
  setValue(want, "frequency_settings", "max", "35000000000.00000000000000000000");
  setValue(want, "frequency_settings", "min", "900000.00000000000000000000");
  expectReport(written(), want);
}

// The optional parts: "channel_selected" only with its entry, "fcp_settings"
// last and only with its entry; an action entry is never called.
TEST_F(OptionsReportTest, OptionalAttributesFollowTheirEntries) {
  Device* d = startBuild("220-336316912-0001");
  // The counter is static because the + turns each captureless lambda into a plain function
  // pointer, which cannot capture a local.
  static int ocxoCalls;
  ocxoCalls = 0;
  EntryOverrides overrides;
  // The cast gives nullptr the entry's function type; with no entry, the channel_selected
  // attribute is left out.
  overrides.set(Device_getDefaultSourceIndex, static_cast<int (*)(Device*)>(nullptr));
  // Registering the FCP entry adds fcp_settings with supported 1, even though the entry itself
  // answers 0.
  overrides.set(Device_isFcpFreqCtrlEnabled, +[](Device*) { return 0; });
  overrides.set(Device_enableOCXO, +[](Device*) { return ++ocxoCalls, 1; });
  // A getter that has no value gives an empty text.
  overrides.set(Device_getFrequencyMax, +[](Device*) { return static_cast<vlfreq*>(nullptr); });

  ASSERT_EQ(writeXMLFile(d, &kEngine), 1);
  // The report never calls enableOCXO, even though the override would answer 1.
  EXPECT_EQ(ocxoCalls, 0);
  Report want = exampleReport();
  auto& channel = want[1].second;
  // Index 1 of channel_settings is channel_selected, the attribute that the null entry removes.
  channel.erase(channel.begin() + 1);
  setValue(want, "frequency_settings", "max", "");
  // fcp_settings comes after every other element.
  want.push_back({"fcp_settings", {{"supported", "1"}}});
  expectReport(written(), want);
}

// A report that cannot be saved fails and leaves no file behind.
TEST_F(OptionsReportTest, WithoutTheRamFileSystemTheReportFails) {
  Device* d = startBuild("220-336316912-0001");
  // Removing the RAM file system directory makes the save fail: writeXMLFile answers 0 and no
  // partial file remains.
  std::filesystem::remove_all(root.path("/media/ram"));
  EXPECT_EQ(writeXMLFile(d, &kEngine), 0);
  EXPECT_FALSE(root.exists(VL_XML_CONFIG_FILE));
}
