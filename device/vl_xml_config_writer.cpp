/*
 * Builds an XML report of which device entries are registered and what they currently answer, then
 * saves it as VL_XML_CONFIG_FILE under the data root. buildReport makes one element per settings
 * group through Element, whose helpers turn entries into attributes: R for registration, S for a
 * registered query's non-zero answer, V for a getter's value through the caller's formatters, D
 * for an int. Each attribute is computed right when it is set, so device entries are called in
 * attribute order, group by group. writeXMLFile owns the tree through XmlTree, builds the whole
 * report first, then saves it through VlFileReplace and commits only after the save succeeds. It
 * returns 1 on success and 0 on any failure.
 */
#include "device/vl_xml_config_writer.h"

#include <mxml.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "platform/fsroot.h"

namespace {

// The formatters' room: 41 characters and the terminator.
constexpr int kValueSize = 42;

// True only when every entry passed is registered; the && fold stops at the first unregistered
// one, and an empty pack gives true. No entry is called.
template <class... E>
bool allRegistered(E... entries) {
  return (DEVICE_REGISTERED(entries) && ...);
}

// One element under construction; every value is computed right before it
// is set, so the entries are called in the order of the attributes.
class Element {
 public:
  // The element is attached to root as soon as it is made, so the groups appear in the document in
  // the order their Element objects are constructed.
  Element(mxml_node_t* root, const char* name, Device* d, const VlXmlFormatters* f)
      : node_(mxmlNewElement(root, name)), d_(d), f_(f) {}

  void text(const char* name, const char* value) { mxmlElementSetAttr(node_, name, value); }
  // Every boolean attribute is written as "1" or "0", never left out.
  void flag(const char* name, bool on) { text(name, on ? "1" : "0"); }

  // "1" when every entry is registered; nothing is called.
  template <class... E>
  void R(const char* name, E... entries) { flag(name, allRegistered(entries...)); }

  // "1" when the query is registered and answers non-zero.
  void S(const char* name, int (*entry)(Device*)) { flag(name, state(entry)); }
  // The query is called only when registered, so an unregistered entry reads as false without
  // being invoked; the chirp and reference groups also use this directly to combine several
  // queries.
  bool state(int (*entry)(Device*)) { return DEVICE_REGISTERED(entry) && entry(d_) != 0; }

  // kValueSize has room for any 32-bit int with its sign, so the decimal text is never cut.
  void D(const char* name, int value) {
    char buffer[kValueSize];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    text(name, buffer);
  }

  // A registered getter's value as the engine formats it, else empty.
  void V(const char* name, vlfreq* (*entry)(Device*)) { valueAt(name, entry, f_->frequency); }
  void V(const char* name, vlpow* (*entry)(Device*)) { valueAt(name, entry, f_->power); }
  void V(const char* name, double* (*entry)(Device*)) { valueAt(name, entry, f_->time); }
  // The uint32_t and double getters return their value directly, so unlike valueAt there is no
  // null case to handle.
  void V(const char* name, uint32_t (*entry)(Device*)) { valueOf(name, entry, f_->unsignedValue); }
  void V(const char* name, double (*entry)(Device*)) { valueOf(name, entry, f_->doubleValue); }

 private:
  // Getters that answer with the address of their value (null: no value).
  template <class T>
  void valueAt(const char* name, T* (*entry)(Device*), int (*format)(const T*, char*, int, int*)) {
    // Zero-filled so the attribute comes out empty when the entry or the formatter is missing, the
    // getter returns null, or formatting fails.
    char buffer[kValueSize] = {};
    // A null formatter, as in the all-null default table of writeXMLFile, skips the getter call
    // entirely, not just the formatting.
    if (DEVICE_REGISTERED(entry) && format) {
      const T* value = entry(d_);
      // A non-zero answer from the formatter counts as failure, and the buffer is cut to empty
      // because it may already hold part of the text. The last argument is passed as null.
      if (value && format(value, buffer, kValueSize, nullptr) != 0) buffer[0] = '\0';
    }
    text(name, buffer);
  }
  template <class T, class U>
  void valueOf(const char* name, T (*entry)(Device*), int (*format)(U, char*, int, int*)) {
    // The getter's result is converted from T to the formatter's parameter type U at the call; the
    // getter runs only when both the entry and the formatter exist, because && short-circuits.
    char buffer[kValueSize] = {};
    if (DEVICE_REGISTERED(entry) && format && format(entry(d_), buffer, kValueSize, nullptr) != 0)
      buffer[0] = '\0';
    text(name, buffer);
  }

  // The node belongs to the document tree; destroying the Element leaves it, and its attributes,
  // in place.
  mxml_node_t* node_;
  // Passed to every getter and query this element calls.
  Device* d_;
  // Never null here: writeXMLFile substitutes an empty table when none is given, though single
  // formatters in it may be null.
  const VlXmlFormatters* f_;
};

// Each group sits in its own scope so its Element ends before the next starts. Unregistered
// getters and queries still produce their attribute, empty or "0"; only channel_selected and the
// fcp_settings group are left out when their entry is missing.
void buildReport(mxml_node_t* root, Device* d, const VlXmlFormatters* f) {
  {
    Element e(root, "general", d, f);
    // Only the registration of Device_isAnalyzer decides the variant; the query itself is never
    // called.
    e.text("variant", DEVICE_REGISTERED(Device_isAnalyzer) ? "analyser" : "generator");
  }
  {
    Element e(root, "channel_settings", d, f);
    // The mandatory registration always fills this entry.
    e.D("num_channels_supported", Device_getSourceIndexMax(d));
    // Unlike the other attributes, channel_selected is omitted entirely when its getter is not
    // registered.
    if (DEVICE_REGISTERED(Device_getDefaultSourceIndex)) e.D("channel_selected", Device_getDefaultSourceIndex(d));
    e.S("rf_enabled", Device_isRfEnabled);
    // blanking_supported tests the registration of the same query that blanking_enabled then calls
    // on the next line.
    e.R("blanking_supported", Device_isOutputBlankingEnabled);
    e.S("blanking_enabled", Device_isOutputBlankingEnabled);
    // Both entries must be registered for vref_supported to be "1".
    e.R("vref_supported", Device_isReferenceOutputEnabled, Device_isReferenceSourceExternalVariable);
  }
  {
    Element e(root, "AVIO", d, f);
    // AVIO counts as supported only when all three modulation queries are registered.
    e.R("supported", Device_isIlsGsModulationEnabled, Device_isIlsLocModulationEnabled, Device_isVorModulationEnabled);
    e.S("ILS-GS_enabled", Device_isIlsGsModulationEnabled);
    e.S("ILS-LOC_enabled", Device_isIlsLocModulationEnabled);
    e.S("ILS-VOR_enabled", Device_isVorModulationEnabled);
  }
  {
    Element e(root, "frequency_settings", d, f);
    e.V("max", Device_getFrequencyMax);
    e.V("min", Device_getFrequencyMin);
    e.V("start_frequency", Device_getFrequencyStart);
    e.V("stop_frequency", Device_getFrequencyStop);
    e.V("frequency_step", Device_getFrequencyStep);
    e.S("cw_trigger_enabled", Device_isCwTriggerEnabled);
  }
  {
    Element e(root, "power_settings", d, f);
    e.V("power", Device_getPower);  // the DUT power on the analyzer
    e.V("max", Device_getPowerMax);
    e.V("min", Device_getPowerMin);
    e.V("power_step_min", Device_getPowerStepMin);
    e.V("start", Device_getPowerStart);
    e.V("stop", Device_getPowerStop);
    // Power support is judged by the setter's registration, not by any of the getters above.
    e.R("supported", Device_setPower);
    e.R("alc_low_noise_supported", Device_isAlcLownoiseEnabled);
    e.S("alc_low_noise", Device_isAlcLownoiseEnabled);
    e.S("power_mode_fixed", Device_isPowerModeFixed);
    e.S("power_mode_sweep", Device_isPowerModeSweep);
    e.S("power_mode_list", Device_isPowerModeList);
    e.S("auto_levelling", Device_isAlcEnabled);
    e.S("power_correction", Device_isFlatnessEnabled);
  }
  {
    Element e(root, "sweep_settings", d, f);
    e.V("sweep_count", Device_getSweepCount);
    e.V("dwell_time", Device_getDwellTime);
    e.V("delay_time", Device_getDelayTime);
    e.V("points", Device_getSweepPoints);
    e.V("point_time_min", Device_getPointTimeMin);
    e.V("point_time_max", Device_getPointTimeMax);
    e.S("sweep_spacing_lin", Device_isSweepSpacingLin);
    e.S("sweep_spacing_log", Device_isSweepSpacingLog);
    e.S("sweep_direction_up", Device_isSweepDirectionUp);
    e.S("sweep_direction_down", Device_isSweepDirectionDown);
    e.S("sweep_direction_random", Device_isSweepDirectionRandom);
  }
  {
    Element e(root, "list_settings", d, f);
    e.V("list_count", Device_getListCount);
    e.V("list_points_max", Device_getListPointsMax);
    e.S("list_direction_up", Device_isListDirectionUp);
    e.S("list_direction_down", Device_isListDirectionDown);
    e.S("list_direction_random", Device_isListDirectionRandom);
  }
  {
    Element e(root, "pulse_modulation_settings", d, f);
    e.V("pulse_width", Device_getPulmInternalPulseWidth);
    e.V("pulse_width_min", Device_getPulmInternalPulseWidthMin);
    e.V("pulse_width_max", Device_getPulmInternalPulseWidthMax);
    e.V("int_period", Device_getPulmInternalPeriod);
    e.V("int_period_min", Device_getPulmInternalPeriodMin);
    e.V("int_period_max", Device_getPulmInternalPeriodMax);
    e.R("supported", Device_isPulmEnabled);
    e.S("enabled", Device_isPulmEnabled);
    e.S("polarity_normal", Device_isPulmPolarityNormal);
    e.S("polarity_inverted", Device_isPulmPolarityInverted);
    e.S("source_internal", Device_isPulmSourceInternal);
    e.S("source_external", Device_isPulmSourceExternal);
    e.S("source_bitstream", Device_isPulmSourceBitstream);
  }
  {
    Element e(root, "trigger_settings", d, f);
    e.V("valid_source", Device_getTriggerOutputValidSource);
    e.V("trigger_delay", Device_getTriggerDelay);
    e.V("event_count", Device_getTriggerEventCount);
    e.S("initiate_continuous_enabled", Device_isInitiateContinuousEnabled);
    e.S("output_mode_normal", Device_isTriggerOutputModeNormal);
    e.S("output_mode_point", Device_isTriggerOutputModePoint);
    e.S("output_mode_gate", Device_isTriggerOutputModeGate);
    e.S("output_mode_valid", Device_isTriggerOutputModeValid);
    e.S("output_mode_sys_ref", Device_isTriggerOutputModeSysref);
    e.S("slope_positive", Device_isTriggerSlopePositive);
    e.S("slope_negative", Device_isTriggerSlopeNegative);
    e.S("slope_positive_negative", Device_isTriggerSlopePositiveNegative);
    e.S("slope_negative_positive", Device_isTriggerSlopeNegativePositive);
    e.S("type_normal", Device_isTriggerTypeNormal);
    e.S("type_gate", Device_isTriggerTypeGate);
    e.S("type_point", Device_isTriggerTypePoint);
    e.S("source_immediate", Device_isTriggerSourceImmediate);
    e.S("source_key", Device_isTriggerSourceKey);
    e.S("source_external", Device_isTriggerSourceExternal);
    e.S("source_bus", Device_isTriggerSourceBus);
  }
  {
    Element e(root, "chirp_settings", d, f);
    e.V("frequency_span", Device_getFrequencySpan);
    e.V("frequency_centre", Device_getFrequencyCenter);
    e.V("chirp_time", Device_getChirpTime);
    e.V("chirp_count", Device_getChirpCount);
    e.V("chirp_count_min", Device_getChirpCountMin);
    e.V("chirp_count_max", Device_getChirpCountMax);
    e.V("chirp_period", Device_getChirpPeriod);
    e.V("chirp_period_min", Device_getChirpPeriodMin);
    e.V("chirp_period_max", Device_getChirpPeriodMax);
    // Follows the getter's registration only, so it can be "1" while chirp_period itself formats
    // as empty.
    e.R("chirp_period_supported", Device_getChirpPeriod);
    // Either chirp mode query being registered marks chirp as supported.
    e.flag("supported", DEVICE_REGISTERED(Device_isChirpModeAuto) || DEVICE_REGISTERED(Device_isChirpModeManual));
    // Short-circuit: the manual query is called only when the auto query is unregistered or
    // answers 0.
    e.flag("enabled", e.state(Device_isChirpModeAuto) || e.state(Device_isChirpModeManual));
    e.S("direction_up", Device_isChirpDirectionUp);
    e.S("direction_down", Device_isChirpDirectionDown);
    e.S("direction_down_up", Device_isChirpDirectionDownUp);
    e.S("direction_up_down", Device_isChirpDirectionUpDown);
    e.S("frequency_mode_fixed", Device_isFrequencyModeFixed);
    e.S("frequency_mode_sweep", Device_isFrequencyModeSweep);
    e.S("frequency_mode_list", Device_isFrequencyModeList);
    e.S("frequency_mode_chirp", Device_isFrequencyModeChirp);
  }
  {
    Element e(root, "frequency_modulation_settings", d, f);
    e.V("deviation_max", Device_getFmDeviationMax);
    e.V("deviation_min", Device_getFmDeviationMin);
    e.V("deviation", Device_getFmDeviation);
    e.V("sensitivity_max", Device_getFmSensitivityMax);
    e.V("sensitivity", Device_getFmSensitivity);  // the VCO sensitivity on the analyzer
    e.V("internal_frequency", Device_getFmInternalFrequency);
    e.V("internal_frequency_min", Device_getFmInternalFrequencyMin);
    e.V("internal_frequency_max", Device_getFmInternalFrequencyMax);
    e.R("supported", Device_isFmEnabled);
    e.S("enabled", Device_isFmEnabled);
    e.S("source_internal", Device_isFmSourceInternal);
    e.S("source_external", Device_isFmSourceExternal);
    e.S("coupling_AC", Device_isFmCouplingAc);
    e.S("coupling_DC", Device_isFmCouplingDc);
    e.S("internal_shape_sine", Device_isFmInternalShapeSine);
    e.S("internal_shape_triangle", Device_isFmInternalShapeTriangle);
    e.S("internal_shape_square", Device_isFmInternalShapeSquare);
    e.S("internal_shape_rampup", Device_isFmInternalShapeRampup);
    e.S("internal_shape_rampdown", Device_isFmInternalShapeRampdown);
  }
  {
    // The value attributes come in another order than in the FM group.
    Element e(root, "phase_modulation_settings", d, f);
    e.V("deviation_max", Device_getPmDeviationMax);
    e.V("deviation_min", Device_getPmDeviationMin);
    e.V("sensitivity_max", Device_getPmSensitivityMax);
    e.V("sensitivity", Device_getPmSensitivity);
    e.V("deviation", Device_getPmDeviation);
    e.V("internal_frequency_min", Device_getPmInternalFrequencyMin);
    e.V("internal_frequency_max", Device_getPmInternalFrequencyMax);
    e.V("internal_frequency", Device_getPmInternalFrequency);
    e.R("supported", Device_isPmEnabled);
    e.S("enabled", Device_isPmEnabled);
    e.S("source_internal", Device_isPmSourceInternal);
    e.S("source_external", Device_isPmSourceExternal);
    e.S("internal_shape_sine", Device_isPmInternalShapeSine);
    e.S("internal_shape_triangle", Device_isPmInternalShapeTriangle);
    e.S("internal_shape_square", Device_isPmInternalShapeSquare);
    e.S("internal_shape_rampup", Device_isPmInternalShapeRampup);
    e.S("internal_shape_rampdown", Device_isPmInternalShapeRampdown);
  }
  {
    Element e(root, "frequency_reference_settings", d, f);
    e.V("high_reference_frequency", Device_getReferenceFrequencyHigher);
    e.V("low_reference_frequency", Device_getReferenceFrequencyLower);
    e.V("reference_frequency", Device_getReferenceFrequency);
    e.V("reference_frequency_max", Device_getReferenceFrequencyMax);
    e.V("reference_frequency_min", Device_getReferenceFrequencyMin);
    e.V("reference_output_frequency", Device_getReferenceOutputFrequency);
    e.V("reference_output_frequency_min", Device_getReferenceOutputFrequencyMin);
    e.V("reference_output_frequency_max", Device_getReferenceOutputFrequencyMax);
    e.V("reference_frequency_variable", Device_getReferenceFrequencyVariable);
    e.V("reference_frequency_variable_min", Device_getReferenceFrequencyVariableMin);
    e.V("reference_frequency_variable_max", Device_getReferenceFrequencyVariableMax);
    // The three source support flags test the setters' registration; no setter is called while
    // building the report.
    e.R("internal_reference_supported", Device_setReferenceSourceInternal);
    e.R("external_reference_supported", Device_setReferenceSourceExternal);
    e.R("external_variable_reference_supported", Device_setReferenceSourceExternalVariable);
    // Device_enableOCXO is an action: it powers the reference oscillators or
    // IS boards up and moves the channel selection, also in a measurement.
    // It answers 0 on the analyzer, so the report states that without the call.
    e.flag("internal_reference", false);
    // external_reference reports whether the reference output is enabled.
    e.S("external_reference", Device_isReferenceOutputEnabled);
    e.S("CLK_reference", Device_isSysClockOutputEnabled);
    e.S("source_internal", Device_isReferenceSourceInternal);
    e.S("source_external", Device_isReferenceSourceExternal);
    e.S("source_external_amp_att", Device_isReferenceSourceExternalAmpAtt);
    e.S("source_slave", Device_isReferenceSourceSlave);
    e.S("source_free_run", Device_isReferenceSourceFreeRun);
    e.S("source_external_variable", Device_isReferenceSourceExternalVariable);
    e.S("source_external_sys_clock", Device_isReferenceSourceExternalSysClock);
    // Needs both the sys-clock source query and the sys-clock output enabler registered.
    e.R("clk_in_out_supported", Device_isReferenceSourceExternalSysClock, Device_enableSysClockOutput);
    // The first try of the three (the OCXO) is the "0" above; the others are asked afresh.
    e.flag("supported", e.state(Device_isReferenceOutputEnabled) || e.state(Device_isSysClockOutputEnabled));
  }
  {
    Element e(root, "amplitude_modulation_settings", d, f);
    e.V("depth", Device_getAmDepth);
    e.V("depth_min", Device_getAmDepthMin);
    e.V("depth_max", Device_getAmDepthMax);
    e.V("sensitivity", Device_getAmSensitivity);
    e.V("internal_frequency", Device_getAmInternalFrequency);
    e.V("internal_frequency_min", Device_getAmInternalFrequencyMin);
    e.V("internal_frequency_max", Device_getAmInternalFrequencyMax);
    // As in the other modulation groups, supported tests the same query that enabled calls next.
    e.R("supported", Device_isAmEnabled);
    e.S("enabled", Device_isAmEnabled);
    e.S("source_internal", Device_isAmSourceInternal);
    e.S("source_external", Device_isAmSourceExternal);
    e.S("internal_shape_sine", Device_isAmInternalShapeSine);
    e.S("internal_shape_triangle", Device_isAmInternalShapeTriangle);
    e.S("internal_shape_square", Device_isAmInternalShapeSquare);
  }
  {
    Element e(root, "low_frequency_output_settings", d, f);
    e.V("lfg_frequency", Device_getLfgFrequency);
    e.V("frequency_max", Device_getLfgFrequencyMax);
    e.V("frequency_min", Device_getLfgFrequencyMin);
    e.V("amplitude", Device_getLfgAmplitude);
    e.R("supported", Device_isFuncoutEnabled);
    e.S("enabled", Device_isFuncoutEnabled);
    e.S("source_pulse_modulation", Device_isFuncoutSourcePulm);
    // LF generator support is tested on the LFG source query alone, apart from the function
    // output's own supported flag.
    e.R("lf_generator_supported", Device_isFuncoutSourceLfg);
    e.S("source_LFG", Device_isFuncoutSourceLfg);
    e.S("source_trigger", Device_isFuncoutSourceTrigger);
    e.S("source_low", Device_isFuncoutSourceLow);
    e.S("source_high", Device_isFuncoutSourceHigh);
    e.S("source_dac", Device_isFuncoutSourceDac);
    e.S("shape_sine", Device_isLfgShapeSine);
    e.S("shape_triangle", Device_isLfgShapeTriangle);
    e.S("shape_square", Device_isLfgShapeSquare);
  }
  // The fcp_settings group exists only when the FCP query is registered, and then it only states
  // supported; the query is never called.
  if (DEVICE_REGISTERED(Device_isFcpFreqCtrlEnabled)) {
    Element e(root, "fcp_settings", d, f);
    e.text("supported", "1");
  }
}

// Frees the document on every way out.
struct XmlTree {
  // Null when mxmlNewXML failed; the destructor then does nothing.
  mxml_node_t* node;
  // Deleting the top node frees root and every group element below it as well.
  ~XmlTree() { if (node) mxmlDelete(node); }
};

}  // namespace

// Returns 1 when the report was saved and committed, 0 on any failure. The device must be usable,
// since the mandatory source count entry is called without a registration check.
int writeXMLFile(Device* device, const VlXmlFormatters* formatters) {
  // An all-null formatter table: with it every value attribute is written empty, while flags and
  // counts are still filled in.
  static constexpr VlXmlFormatters kNone{};
  if (!formatters) formatters = &kNone;
  // Owned from here on, so each early return below frees the tree.
  XmlTree xml{mxmlNewXML("1.0")};
  if (!xml.node) return 0;
  // root is a child of the document node and is freed together with it.
  mxml_node_t* root = mxmlNewElement(xml.node, "configuration");
  if (!root) return 0;
  // The whole report, with all its device calls, is built before the file is opened, so a failed
  // open still costs every query.
  buildReport(root, device, formatters);

  // fsroot_path places the configured name below the data root.
  VlFileReplace out(fsroot_path(VL_XML_CONFIG_FILE));
  // No output file: the built report is discarded and nothing is written.
  if (!out.file()) {
    printd("writeXMLFile: cannot open %s\n", VL_XML_CONFIG_FILE);
    return 0;
  }
  // The commit runs only after mxmlSaveFile succeeds, so a failed save is never committed.
  if (mxmlSaveFile(xml.node, out.file(), MXML_NO_CALLBACK) == 0 && out.commit() == 0) return 1;
  // Reached both when saving fails and when the commit fails; the message does not tell the two
  // apart.
  printd("writeXMLFile: saving %s failed\n", VL_XML_CONFIG_FILE);
  return 0;
}
