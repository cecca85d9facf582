// Accessors of the measurement settings, as the device table offers them.
#include <cstdio>
#include <cstring>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/core/measure_planner.h"

namespace {

// 40960 counts per volt. For example, 0.5 V is stored as 20480 counts.
constexpr double KPHI_COUNTS_PER_VOLT = 65536.0 / 1.6;

// 1 is passed as measure_call's fallback, the same answer as board A selected.
bool boardASelected(Device* d) { return measure_call(Device_isPhaseNoiseAlgBoardASelected, 1, d) != 0; }
void selectA(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardA, -1, d); }
void selectB(Device* d) { measure_call(Device_selectPhaseNoiseAlgBoardB, -1, d); }

// One tune limit of board 1 or 2: set on that board, read back the limit and
// the tune voltage; board A selected again afterwards.
int setTuneLimit(Device* d, int board, double volts, int (*set)(Device*, double), double (*get)(Device*),
                 double (*getTune)(Device*), double* limits, double* tunes) {
  if (board != 1 && board != 2) return kScpiIllegalParameterValue;
  const int i = board - 1;
  if (board == 1)
    selectA(d);
  else
    selectB(d);
  // The limit and tune voltage are read back only after a successful set, into slot board − 1.
  int err = measure_call(set, kScpiUndefinedHeader, d, volts);
  if (err == 0) {
    limits[i] = measure_call(get, 0.0, d);
    tunes[i] = measure_call(getTune, 0.0, d);
  }
  // Both paths end with board A selected; board 1 already selected it.
  if (board == 2) selectA(d);
  return err;
}

bool validOutput(int n) { return n == 1 || n == 2; }

void markStale(PnMeasurementConfig& c) { c.stagingStale = 1; }

// Appends to a bounded text; false once it does not fit.
struct TextOut {
  char* text;
  int size;
  int used = 0;
  // Without a value the text is printed through "%s", so a '%' in it is copied as is. A result
  // that does not fit leaves used unchanged, and callers clear the text. For example, size 8 with
  // 6 used leaves room 2, so "O100" (4) fails.
  bool add(const char* fmt, double v, bool withValue) {
    const int room = size - used;
    const int n = withValue ? std::snprintf(text + used, size_t(room), fmt, v) : std::snprintf(text + used, size_t(room), "%s", fmt);
    if (n < 0 || n >= room) return false;
    used += n;
    return true;
  }
};

}  // namespace

// ---- Limits and the active record ------------------------------------------
double config_getMinOffsetMin(Device*) { return 0.01; }
double config_getMaxOffsetMin(Device*) { return 10e3; }
double config_getMinOffsetMax(Device*) { return 10.0; }
// Maximum offset of 100 MHz on TAVO_ADFPGA_2A boards and 50 MHz otherwise.
double config_getMaxOffsetMax(Device*) { return device_config_usesTAVO_ADFPGA_2A() ? 100e6 : 50e6; }
int config_getMinIterations(Device*) { return 1; }
int config_getMaxIterations(Device*) { return 10000; }
int config_getMinCorrelations(Device*) { return 1; }
int config_getMaxCorrelations(Device*) { return 10000; }
int config_getMinPointsPerDecade(Device*) { return 0; }
int config_getMaxPointsPerDecade(Device*) { return 1000; }
double config_getMinLoopBandwidth(Device*) { return 1.0; }
double config_getMaxLoopBandwidth(Device*) { return 1000.0; }
double config_getMinKphi(Device*) { return 0.001; }
double config_getMaxKphi(Device*) { return 50.0; }
double config_getMinAttenuation(Device*) { return 0.0; }
double config_getMaxAttenuation(Device*) { return 32.0; }
double config_getMinSpotFrequency(Device*) { return 10.0; }
double config_getMaxSpotFrequency(Device*) { return 50e6; }
double config_getMinIFgain(Device*) { return 0.0; }
// Maximum IF gain by board family: 46 for TAVO_ALG_1C, 50 for TAVO_ALG_3x and TAVO_ALG_3B, 56
// otherwise.
double config_getMaxIFgain(Device*) {
  if (device_config_usesTAVO_ALG_1C()) return 46.0;
  if (device_config_usesTAVO_ALG_3x() || device_config_usesTAVO_ALG_3B()) return 50.0;
  return 56.0;
}

// Board A's Kphi in raw counts, unconverted and whatever board is selected.
double config_getKphi(Device*) { return configPNPtr->kphiA; }

double config_getKphi_converted(Device* d) {
  const double counts = boardASelected(d) ? configPNPtr->kphiA : configPNPtr->kphiB;
  // Not measured (negative) reads as 0 V.
  if (!(counts > 0.0)) return 0.0;
  // Counts are truncated to an integer, then times 1.6/65536 V, the inverse of configPN_setKphi.
  // For example, 20480.7 counts read as 0.5 V.
  return double(unsigned(counts)) * 2.44140625e-05;
}

int config_setRedoFrequency(Device*, int mode) {
  configPNPtr->redoFrequency = mode;
  // REDETECT_ALWAYS also forces Kphi redetection; other modes leave redoKphi as it was.
  if (mode == REDETECT_ALWAYS) configPNPtr->redoKphi = REDETECT_ALWAYS;
  return 0;
}
int config_getRedoFrequency(Device*) { return configPNPtr->redoFrequency; }

int config_resetDetectFlags(Device*) {
  PnMeasurementConfig& c = *configPNPtr;
  // Every detection whose redo mode is not REDETECT_NEVER becomes pending again.
  c.frequencyPending = c.redoFrequency != REDETECT_NEVER;
  c.attenuationPending = c.redoAttenuation != REDETECT_NEVER;
  c.kphiPending = c.redoKphi != REDETECT_NEVER;
  c.ifGainPending = c.redoIfGain != REDETECT_NEVER;
  c.frequencyInit = 0;
  c.measurementStarted = 0;
  return 0;
}

int config_selectConfiguration(Device*, int selection) {
  selected_config = selection;
  return 0;
}

double config_getFrequency(Device*) { return configPNPtr->carrierFrequency; }
int config_setPower(Device*, double dbm) {
  configPNPtr->carrierPower = dbm;
  return 0;
}
double config_getPower(Device*) { return configPNPtr->carrierPower; }
double config_getPowerRaw(Device*) { return configPNPtr->carrierPowerRaw; }
double config_getMinPower(Device*) { return -20.0; }
double config_getMaxPower(Device*) { return 20.0; }

// Returns the pending flag once. Only REDETECT_ALWAYS re-arms it, so under other modes later calls
// return 0 until the flag is set again. config_doKphi and config_doIFgain follow the same rule.
int config_doFrequency(Device*) {
  PnMeasurementConfig& c = *configPNPtr;
  const int due = c.frequencyPending;
  c.frequencyPending = c.redoFrequency == REDETECT_ALWAYS;
  return due;
}
int config_doKphi(Device*) {
  PnMeasurementConfig& c = *configPNPtr;
  const int due = c.kphiPending;
  c.kphiPending = c.redoKphi == REDETECT_ALWAYS;
  return due;
}
int config_doIFgain(Device*) {
  PnMeasurementConfig& c = *configPNPtr;
  const int due = c.ifGainPending;
  c.ifGainPending = c.redoIfGain == REDETECT_ALWAYS;
  if (due == 1) printd("config_doIFgain(): do IF gain!\n");
  return due;
}

// ---- configPN ---------------------------------------------------------------
namespace {
// PN and INTN are the modes whose settings changes restage at once.
bool pnActive() { return measurement_mode == MEASUREMENT_MODE_PN || measurement_mode == MEASUREMENT_MODE_INTN; }
}  // namespace

// Offset changes mark the PN record stale and restage immediately in a PN mode.
int configPN_setOffsetMin(Device* d, double hz) {
  configPN.offsetStart = hz;
  markStale(configPN);
  if (pnActive()) config_staging(d);
  return 0;
}
double configPN_getOffsetMin(Device*) { return configPN.offsetStart; }
int configPN_setOffsetMax(Device* d, double hz) {
  configPN.offsetStop = hz;
  markStale(configPN);
  if (pnActive()) config_staging(d);
  return 0;
}
double configPN_getOffsetMax(Device*) { return configPN.offsetStop; }
// Iterations neither mark stale nor restage.
int configPN_setIterations(Device*, int n) {
  configPN.iterations = n;
  return 0;
}
int configPN_getIterations(Device*) { return configPN.iterations; }
// Correlations restage in a PN mode but do not mark stale.
int configPN_setCorrelations(Device* d, int n) {
  configPN.correlations = n;
  if (pnActive()) config_staging(d);
  return 0;
}
int configPN_getCorrelations(Device*) { return configPN.correlations; }
// Points per decade mark stale without restaging.
int configPN_setPointsPerDecade(Device*, int n) {
  configPN.pointsPerDecade = n;
  markStale(configPN);
  return 0;
}
int configPN_getPointsPerDecade(Device*) { return configPN.pointsPerDecade; }

int configPN_setKphi(Device* d, double volts) {
  // Kphi is held in ADC counts; the argument is in volts.
  const double counts = volts * KPHI_COUNTS_PER_VOLT;
  // Stored for the board selected at call time.
  if (boardASelected(d))
    configPN.kphiA = counts;
  else
    configPN.kphiB = counts;
  return 0;
}

int configPN_setMeasurementMethod(Device*, int method) {
  // Single and DUT methods are refused while the standard reference is selected. Changing the
  // reference later is not checked here.
  if ((method == METHOD_SINGLE || method == METHOD_DUT) && configPN.referenceSelection == REFERENCE_STANDARD)
    return kScpiIllegalParameterValue;
  configPN.measurementMethod = method;
  return 0;
}

// Reads the active record through configPNPtr, while the setters above write configPN directly. An
// unknown reference gives −1.
int configPN_getReference(Device*) {
  switch (configPNPtr->referenceSelection) {
    case REFERENCE_STANDARD: return 1;
    case REFERENCE_LOW_NOISE: return 0;
    case REFERENCE_HIGH_SENSITIVITY: return 2;
    case REFERENCE_EXTERNAL: return 3;
    case REFERENCE_EXTERNAL_HC: return 4;
    default: return -1;
  }
}

double configPN_getReferenceSens(Device*, int board) {
  // In a PN mode each board has its own sensitivity and other boards give −1. Outside PN modes
  // every board gets configPN's single value.
  if (pnActive()) {
    printd("configPN_getReferenceSens(): get A %0.1f Hz/V\n", configPNPtr->referenceSensitivityA);
    if (board == 1) return configPNPtr->referenceSensitivityA;
    if (board == 2) return configPNPtr->referenceSensitivityB;
    return -1.0;
  }
  return configPN.referenceSensitivity;
}

// ---- Spectrum ---------------------------------------------------------------
int configSPEC_setReferenceLevel(Device*, double dbm) {
  if (dbm < -20.0) dbm = -20.0;
  if (dbm > 20.0) dbm = 20.0;
  configSPEC.referenceLevel = dbm;
  // The level is clamped to ±20 dBm first. With auto attenuation, for example, −5 dBm gives 0 dB,
  // 5 dBm gives 10 dB and 15 dBm gives 20 dB.
  if (configSPEC.autoAttenuation) configSPEC.derivedAttenuation = dbm <= 0.0 ? 0.0 : dbm <= 10.0 ? 10.0 : 20.0;
  return 0;
}

// ---- Tune and supply outputs --------------------------------------------------
int config_setTuneExtRefMaxVoltage(Device* d, int board, double volts) {
  return setTuneLimit(d, board, volts, Device_setVoutExtPosVoltage, Device_getVoutExtPosVoltage,
                      Device_getExternalTuneOutputVoltage, config.extRefMaxVoltage, config.extRefTuneVoltage);
}
int config_setTuneExtRefMinVoltage(Device* d, int board, double volts) {
  // The min limit shares extRefTuneVoltage with the max limit, so either call refreshes the tune
  // read-back of that board.
  return setTuneLimit(d, board, volts, Device_setVoutExtNegVoltage, Device_getVoutExtNegVoltage,
                      Device_getExternalTuneOutputVoltage, config.extRefMinVoltage, config.extRefTuneVoltage);
}
int config_setTuneIntRefMaxVoltage(Device* d, int board, double volts) {
  return setTuneLimit(d, board, volts, Device_setVoutIntPosVoltage, Device_getVoutIntPosVoltage,
                      Device_getTuneOutputVoltage, config.intRefMaxVoltage, config.intRefTuneVoltage);
}
double config_getTuneExtRefMaxVoltage(Device*, int board) {
  // Invalid outputs read ±100 V instead of a stored limit.
  return validOutput(board) ? config.extRefMaxVoltage[board - 1] : 100.0;
}
double config_getTuneExtRefMinVoltage(Device*, int board) {
  return validOutput(board) ? config.extRefMinVoltage[board - 1] : -100.0;
}

int config_setTuneExtRefVoltage(Device* d, double volts) {
  // The slot follows the board selected when the call starts; the cache is updated only on
  // success.
  const int i = boardASelected(d) ? 0 : 1;
  const int err = measure_call(Device_setExternalTuneOutputVoltage, kScpiUndefinedHeader, d, volts);
  if (err) return err;
  config.extRefTuneVoltage[i] = measure_call(Device_getExternalTuneOutputVoltage, 0.0, d);
  return 0;
}
double config_getTuneExtRefVoltage(Device* d) { return config.extRefTuneVoltage[boardASelected(d) ? 0 : 1]; }
int config_setTuneIntRefVoltage(Device* d, double volts) {
  const int i = boardASelected(d) ? 0 : 1;
  const int err = measure_call(Device_setTuneOutputVoltage, kScpiUndefinedHeader, d, volts);
  if (err) return err;
  config.intRefTuneVoltage[i] = measure_call(Device_getTuneOutputVoltage, 0.0, d);
  return 0;
}
double config_getTuneIntRefVoltage(Device* d) { return config.intRefTuneVoltage[boardASelected(d) ? 0 : 1]; }

int config_setTuneDutVoltage(Device* d, double volts) {
  const int err = measure_call(Device_setDutTuneOutputVoltage, kScpiUndefinedHeader, d, volts);
  if (err) return err;
  config.dutTuneVoltage = measure_call(Device_getDutTuneOutputVoltage, 0.0, d);
  return 0;
}
double config_getTuneDutVoltage(Device*) { return config.dutTuneVoltage; }
// After a successful change the cached state is read back from the device, not assumed.
int config_enableTuneDutVoltage(Device* d) {
  const int err = measure_call(Device_enableDutTuneOutputVoltage, kScpiUndefinedHeader, d);
  if (err == 0) config.dutTuneEnabled = measure_call(Device_isDutTuneOutputVoltageEnabled, 0, d);
  return err;
}
int config_disableTuneDutVoltage(Device* d) {
  const int err = measure_call(Device_disableDutTuneOutputVoltage, kScpiUndefinedHeader, d);
  if (err == 0) config.dutTuneEnabled = measure_call(Device_isDutTuneOutputVoltageEnabled, 0, d);
  return err;
}
int config_isTuneDutVoltageEnabled(Device*) { return config.dutTuneEnabled; }

int config_enableSupplyOutput(Device* d, int n) {
  if (!validOutput(n)) return kScpiIllegalParameterValue;
  const int err = measure_call(Device_enableSupplyOutput, kScpiUndefinedHeader, d, n);
  if (err == 0) config.supplyEnabled[n - 1] = measure_call(Device_isSupplyOutputEnabled, 0, d, n);
  return err;
}
int config_disableSupplyOutput(Device* d, int n) {
  if (!validOutput(n)) return kScpiIllegalParameterValue;
  const int err = measure_call(Device_disableSupplyOutput, kScpiUndefinedHeader, d, n);
  if (err == 0) config.supplyEnabled[n - 1] = measure_call(Device_isSupplyOutputEnabled, 0, d, n);
  return err;
}
// An invalid output returns the error code in the same int as the state.
int config_isSupplyOutputEnabled(Device*, int n) { return validOutput(n) ? config.supplyEnabled[n - 1] : kScpiIllegalParameterValue; }
int config_setSupplyVoltage(Device* d, int n, double volts) {
  if (!validOutput(n)) return kScpiIllegalParameterValue;
  const int err = measure_call(Device_setSupplyOutputVoltage, kScpiUndefinedHeader, d, n, volts);
  if (err) return err;
  config.supplyVoltage[n - 1] = measure_call(Device_getSupplyOutputVoltage, 0.0, d, n);
  return 0;
}
double config_getSupplyVoltage(Device*, int n) { return validOutput(n) ? config.supplyVoltage[n - 1] : -224.0; }
// Reads the device on every call and caches the result in config.
double config_getSupplyVoltageMax(Device* d, int n) {
  if (!validOutput(n)) return -224.0;
  return config.supplyVoltageMax[n - 1] = measure_call(Device_getSupplyOutputVoltageMax, 0.0, d, n);
}
double config_getSupplyVoltageMin(Device* d, int n) {
  if (!validOutput(n)) return -224.0;
  return config.supplyVoltageMin[n - 1] = measure_call(Device_getSupplyOutputVoltageMin, 0.0, d, n);
}

// ---- Test set ------------------------------------------------------------------
int configPN_setTestSetDefinition(Device*, const TestSetItem* items) {
  TestSetItem* def = configPN.testSetDefinition;
  // Needs a definition buffer; without one nothing changes.
  if (!def) return kScpiExecutionError;
  int count = 0;
  if (items) {
    // Counts items up to the end marker. More than TESTSET_MAX_ITEMS fails before anything is
    // copied, and a null list gives an empty set.
    while (items[count].type != TESTSET_TYPE_END) {
      if (count == TESTSET_MAX_ITEMS) return kScpiTooMuchData;
      ++count;
    }
  }
  // testSetLock keeps getTestSet from reading a half-copied set.
  pthread_mutex_lock(&meas_data.testSetLock);
  if (count) std::memcpy(def, items, size_t(count) * sizeof *def);
  // The end marker follows the copied items, so the buffer needs room for count + 1.
  def[count] = {TESTSET_TYPE_END, -1.0};
  configPN.testSetCount = count;
  pthread_mutex_unlock(&meas_data.testSetLock);
  return 0;
}

// Spot items print as "O" plus the offset, other types as their letter from the table, and
// out-of-range types as '?'. For example, spot 1000 then type 1 gives "O1000,F". Overflow empties
// the text and returns a query error.
int configPN_getTestSetDefinition(Device*, char* text, int size) {
  if (!text || size <= 0) return kScpiQueryError;
  static constexpr const char* letters = "OFPJIDRM";
  TextOut out{text, size};
  text[0] = '\0';
  for (int i = 0; i < configPN.testSetCount; ++i) {
    const TestSetItem& it = configPN.testSetDefinition[i];
    if (i && !out.add(",", 0, false)) return text[0] = '\0', kScpiQueryError;
    bool ok;
    if (it.type == TESTSET_TYPE_SPOT) {
      ok = out.add("O%.0f", it.value, true);
    } else {
      const char token[2] = {it.type >= 0 && it.type <= TESTSET_TYPE_LAST ? letters[it.type] : '?', '\0'};
      ok = out.add(token, 0, false);
    }
    if (!ok) return text[0] = '\0', kScpiQueryError;
  }
  return 0;
}

// Results use four decimals joined by commas, for example "-120.1234,-135.0000". An empty set
// gives "" and 0.
int configPN_getTestSet(Device*, char* text, int size) {
  if (!text || size <= 0) return kScpiQueryError;
  TextOut out{text, size};
  text[0] = '\0';
  int result = 0;
  pthread_mutex_lock(&meas_data.testSetLock);
  for (int i = 0; i < configPN.testSetCount; ++i) {
    if ((i && !out.add(",", 0, false)) || !out.add("%.4f", configPN.testSetResults[i], true)) {
      text[0] = '\0';
      result = kScpiQueryError;
      break;
    }
  }
  pthread_mutex_unlock(&meas_data.testSetLock);
  return result;
}

// ---- Registration -----------------------------------------------------------------
void registerAutomeasureFunctions(void) {
  // Immediate init and PN preparation both start a measurement.
  Device_initImmediate = measure_startMeasurement;
  Automeasure_preparePnMeas = measure_startMeasurement;
  Automeasure_getPreparePnMeasStatus = pn_measure_getMeasStatus;
  Automeasure_getPnSpotSpectrumFreq = pn_measure_getSpotSpectrumFreq;
  Automeasure_getLastMeasurementTimeMs = pn_measure_getLastTimeMs;
  Automeasure_getLockTimeMs = pn_measure_getLockTimeMs;
  Automeasure_timedWaitForMeasurement = pn_measure_timedWaitForMeasurement;

  Automeasure_config_selectConfiguration = config_selectConfiguration;
  Automeasure_configPN_setMeasurementMethod = configPN_setMeasurementMethod;
  Automeasure_config_resetDetectFlags = config_resetDetectFlags;
  Automeasure_config_setRedoFrequency = config_setRedoFrequency;
  Automeasure_config_getRedoFrequency = config_getRedoFrequency;
  Automeasure_configPN_setOffsetMin = configPN_setOffsetMin;
  Automeasure_configPN_getOffsetMin = configPN_getOffsetMin;
  Automeasure_config_getMinOffsetMin = config_getMinOffsetMin;
  Automeasure_config_getMaxOffsetMin = config_getMaxOffsetMin;
  Automeasure_configPN_setOffsetMax = configPN_setOffsetMax;
  Automeasure_configPN_getOffsetMax = configPN_getOffsetMax;
  Automeasure_config_getMinOffsetMax = config_getMinOffsetMax;
  Automeasure_config_getMaxOffsetMax = config_getMaxOffsetMax;
  Automeasure_config_getMinSpotFrequency = config_getMinSpotFrequency;
  Automeasure_config_getMaxSpotFrequency = config_getMaxSpotFrequency;
  Automeasure_configPN_setIterations = configPN_setIterations;
  Automeasure_configPN_getIterations = configPN_getIterations;
  Automeasure_config_getMinIterations = config_getMinIterations;
  Automeasure_config_getMaxIterations = config_getMaxIterations;
  Automeasure_configPN_setCorrelations = configPN_setCorrelations;
  Automeasure_configPN_getCorrelations = configPN_getCorrelations;
  Automeasure_config_getMinCorrelations = config_getMinCorrelations;
  Automeasure_config_getMaxCorrelations = config_getMaxCorrelations;
  Automeasure_configPN_setPointsPerDecade = configPN_setPointsPerDecade;
  Automeasure_configPN_getPointsPerDecade = configPN_getPointsPerDecade;
  Automeasure_config_getMinPointsPerDecade = config_getMinPointsPerDecade;
  Automeasure_config_getMaxPointsPerDecade = config_getMaxPointsPerDecade;
  Automeasure_config_getKphi = config_getKphi;
  Automeasure_config_getKphi_converted = config_getKphi_converted;
  Automeasure_config_getMinKphi = config_getMinKphi;
  Automeasure_config_getMaxKphi = config_getMaxKphi;
  Automeasure_configPN_setKphi = configPN_setKphi;
  Automeasure_config_setTuneExtRefMinVoltage = config_setTuneExtRefMinVoltage;
  Automeasure_config_setTuneExtRefMaxVoltage = config_setTuneExtRefMaxVoltage;
  Automeasure_config_setTuneExtRefVoltage = config_setTuneExtRefVoltage;
  Automeasure_config_setTuneDutVoltage = config_setTuneDutVoltage;
  Automeasure_config_getTuneDutVoltage = config_getTuneDutVoltage;
  Automeasure_config_disableTuneDutVoltage = config_disableTuneDutVoltage;
  Automeasure_config_enableSupplyOutput = config_enableSupplyOutput;
  Automeasure_config_disableSupplyOutput = config_disableSupplyOutput;
  Automeasure_config_isSupplyOutputEnabled = config_isSupplyOutputEnabled;
  Automeasure_config_setSupplyVoltage = config_setSupplyVoltage;
  Automeasure_config_getSupplyVoltage = config_getSupplyVoltage;
  Automeasure_config_getSupplyVoltageMin = config_getSupplyVoltageMin;
  Automeasure_config_getSupplyVoltageMax = config_getSupplyVoltageMax;
  Automeasure_setTestSetDefinition = configPN_setTestSetDefinition;
  Automeasure_getTestSetDefinition = configPN_getTestSetDefinition;
  Automeasure_getTestSet = configPN_getTestSet;
}
