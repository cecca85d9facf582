// Settings accessors that no entry and no procedure of the daemon calls.
#include "measure/core/measure_config.h"

namespace {

// True for either external selection of the record configPNPtr currently points at, so the tune
// limits below follow the active mode's record.
bool externalReference() {
  const int sel = configPNPtr->referenceSelection;
  return sel == REFERENCE_EXTERNAL || sel == REFERENCE_EXTERNAL_HC;
}

// Index 0 serves the A accessors and index 1 the B ones; an external selection picks the extRef
// limit and any other selection the intRef one.
double tuneMax(int board) {
  return externalReference() ? config.extRefMaxVoltage[board] : config.intRefMaxVoltage[board];
}
double tuneMin(int board) {
  return externalReference() ? config.extRefMinVoltage[board] : config.intRefMinVoltage[board];
}

}  // namespace

int config_setPoints(Device*, int points) {
  // Stored without a range check; setting stagingStale marks the configPN plan as out of date.
  configPNPtr->pointsPerDecade = points;
  configPN.stagingStale = 1;
  return 0;
}

int config_doAttenuation(Device*) {
  PnMeasurementConfig& c = *configPNPtr;
  // Reports the pending flag and re-arms it only under REDETECT_ALWAYS: with any other mode a
  // pending 1 is returned once and later calls return 0.
  const int due = c.attenuationPending;
  c.attenuationPending = c.redoAttenuation == REDETECT_ALWAYS;
  return due;
}

double config_getTuneVoltMaxA(Device*) { return tuneMax(0); }
double config_getTuneVoltMaxB(Device*) { return tuneMax(1); }
double config_getTuneVoltMinA(Device*) { return tuneMin(0); }
double config_getTuneVoltMinB(Device*) { return tuneMin(1); }

double configVCO_getSpotFrequency(Device*) { return configVCO.configPN.spotOffset; }
int configVCO_getCorrelations(Device*) { return configVCO.configPN.correlations; }
double configVCO_getOffsetMin(Device*) { return configVCO.configPN.offsetStart; }
double configVCO_getOffsetMax(Device*) { return configVCO.configPN.offsetStop; }

// Resets the VCO record's embedded PN record, whichever record is active.
int configVCO_resetDetectFlags(Device*) { return config_resetDetectFlagsOf(&configVCO.configPN); }
