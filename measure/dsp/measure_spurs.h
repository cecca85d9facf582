// Spur detection in a saved noise trace: finds lines that rise above the
// local noise, lists their offsets and levels in meas_data (replacing the
// list), and fills their points with the local noise level.
//
// Runs in the measurement thread inside a save, under resultsLock; the
// module buffers (spurDetector, measure_data.h) belong to that thread.
// Every pass over the trace is O(n): the running mean and the local
// deviation are running sums.
#pragma once

struct Device;

// At most this many candidate indices are listed; further ones overwrite
// the last.
constexpr int SPUR_MAX_CANDIDATES = 999;

// Finds the spurs of trace (dB, points values over the ascending offsets of
// axis), rewrites their points and replaces meas_data's spur list with them,
// levels in dBc over the bin width of their stage.
void spur_detector_detectSpurs(Device* device, float* trace, const float* axis, int points);

// target[i] = mean of source over i - width/2 .. i + width/2, clipped to the
// trace.
void smooth(const float* source, float* target, int n, int width);

// The Gaussian numbers of the fill (mean 0, sigma 1); vlstuff_randn by
// default. Returns the former source; null restores the default.
typedef float (*SpurGaussian)(void);
SpurGaussian spur_detector_setGaussian(SpurGaussian gaussian);

// The fundamental of the instrument's own lines for a carrier and prescaler
// (the frequency plan's comparison frequency), Hz.
double spur_detector_planFrequency(double carrier, int prescaler);
// True when an offset lies within 5 % of a multiple of the plan's lines.
bool spur_detector_nearPlanLine(double plan, double offset);
