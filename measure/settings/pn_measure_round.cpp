// The analyzer's tuning to a whole megahertz near the carrier.
#include "measure/settings/pn_measure_round.h"

#include <cmath>

#include "foundation/printd.h"
#include "measure/core/measure_call.h"
#include "measure/core/measure_config.h"

// Picks an analyzer tuning on a whole megahertz near the carrier when the reference loop can pull
// that far, records the tune voltage the offset needs in DELTAV, and retunes the device through
// the fixed-frequency entry.
double DELTAV;

vlfreq config_wholeHertz(double hz) {
  // NaN fails this comparison, and 9e18 stays below the int64 limit, so the cast below is defined
  // for every value that gets past it.
  if (!(std::fabs(hz) < 9e18)) return vlfreq{0, 0};
  return vlfreq{int64_t(hz), 0};
}

namespace {
void setFixed(Device* d, double hz) {
  const vlfreq f = config_wholeHertz(hz);
  measure_call(Device_setFrequencyFixed, -1, d, &f);
}
}  // namespace

double pn_measure_roundFrequency(Device* d) {
  PnMeasurementConfig& c = *configPNPtr;
  if (measure_call(Device_isRfEnabled, 0, d) || !measure_call(Device_isReferenceSourceInternal, 0, d)) {
    const double factor = measure_call(Device_getInternalReferenceSelection, -1, d) == 2 ? 1.0 : 2.0;
    const double p = measure_call(Device_getPrescaler, 1, d);
    const double carrier = c.carrierFrequency;
    const double old = c.tunedFrequency;
    const double low = std::trunc(carrier / 1e6) * 1e6;
    const double high = low + 1e6;
    double s = measure_call(Device_getFmSensitivity, 0.0, d);
    // The sensitivity is rescaled by carrier/old: at old 100 MHz and carrier 200 MHz it doubles.
    // When nothing is tuned yet (old ≤ 0), the sensitivity is used as reported.
    if (old > 0) s = s / old * carrier;
    // Example: prescaler 1, factor 2, s 200 kHz/V gives a window of 400 kHz. A carrier of 100.3
    // MHz then rounds to 100 MHz, and DELTAV is 300 kHz / 200 kHz/V = 1.5 V.
    const double window = p * factor * s;
    double tuned = carrier;
    if (std::fabs(carrier - low) < window)
      tuned = low;
    else if (std::fabs(high - carrier) < window)
      tuned = high;
    DELTAV = s != 0.0 ? (carrier - tuned) / s : 0.0;
    c.tunedFrequency = tuned;
    // A move smaller than one sensitivity step returns here, skipping both the log line and the
    // retune below.
    if (s > std::fabs(old - tuned)) return tuned;
    printd("pn_measure_roundFrequency: Frequency  %.6f MHz  --->  ROUNDED to %.6f MHz   delta= %.2f  Hz   /     "
           "sens=%.2f  Hz/V  deltaV=%.2f V  \n",
           carrier / 1e6, tuned / 1e6, carrier - tuned, s, DELTAV);
  }
  setFixed(d, c.tunedFrequency);
  return c.tunedFrequency;
}
