// The settings records, one static instance each, and the spectrum's RBW
// steps they are read against.
#include "measure/core/measure_config.h"

#include <cstddef>

int measurement_mode;
PnMeasurementConfig* configPNPtr;
int selected_config;
int measureFullPnWithEverything;
PnMeasurementConfig configPN;
PnMeasurementConfig configAPN;
PnMeasurementConfig configTRAN;
PnMeasurementConfig configBN;
AnMeasurementConfig configAN;
FnMeasurementConfig configFN;
SpecMeasurementConfig configSPEC;
VcoMeasurementConfig configVCO;
TuneSupplyConfig config;

// ENBWVect runs from widest to narrowest, so the first step at or below rbw is returned. For
// example, 300 Hz gives index 8 (245 Hz), and anything under 6.12 Hz, or a NaN, falls through to
// index 11.
int spec_measure_getENBWVectIndex(double rbw) {
  for (size_t k = 0; k < ENBWVect.size(); ++k)
    if (rbw >= ENBWVect[k]) return int(k);
  return int(ENBWVect.size()) - 1;
}
double spec_measure_getMaxRBW(void) { return ENBWVect.front(); }
double spec_measure_getMinRBW(void) { return ENBWVect.back(); }

// The points > 0 test keeps the division from running on zero points. With a 1 MHz span and 1000
// points, the requested RBW is 2000 Hz.
double spec_measure_getRequestedRBW(void) {
  if (configSPEC.autoRbw && configSPEC.points > 0)
    return 2.0 * (configSPEC.freqStop - configSPEC.freqStart) / configSPEC.points;
  return configSPEC.rbw;
}

// 2000 Hz rounds down to index 7, which is 612 Hz.
double spec_measure_getRBW(void) { return ENBWVect[size_t(spec_measure_getENBWVectIndex(spec_measure_getRequestedRBW()))]; }
