// Knows every part of the engine below the thread; the order is the order in
// which the entries were always set (a later one wins on a shared entry).
#include "measure/install.h"

#include "foundation/device_fptrs.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_planner.h"
#include "measure/core/measure_trace_copy.h"
#include "measure/dsp/measure_statistics.h"
#include "measure/modes/an_measure.h"
#include "measure/modes/bn_measure.h"
#include "measure/modes/fn_measure.h"
#include "measure/modes/pn_measure.h"
#include "measure/modes/spec_measure.h"
#include "measure/modes/vco_measure.h"
#include "measure/settings/measure_mode.h"
#include "measure/steps/measure_acquisition.h"
#include "measure/steps/measure_beat.h"

void registerMeasureFunctions(void) {
  registerPnAccessorFunctions();
  registerNoiseAccessorFunctions();
  registerSpecVcoAccessorFunctions();
  registerPlannerFunctions();
  registerModeFunctions();
  registerBeatFunctions();
  registerStatisticsFunctions();
  registerTraceCopyFunctions();
  registerAutomeasureFunctions();
  Automeasure_config_reset = config_reset;
  registerAcquisitionFunctions();
  registerPnMeasureFunctions();
  registerSpecMeasureFunctions();
  registerVcoMeasureFunctions();
  registerAnMeasureFunctions();
  registerFnMeasureFunctions();
  registerBnMeasureFunctions();
}
