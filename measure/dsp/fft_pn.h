// The phase-noise pipeline of the time-sample variant: the daemon reads raw
// samples of both channels and computes the cross spectrum itself. Nothing
// in this build calls it; it keeps the window and spectrum conventions that
// the board's own pipeline matches (a Blackman-Harris window of unit RMS,
// whose noise bandwidth is about fs/N).
#pragma once

#include <complex>
#include <cstdint>

struct Device;

// 0 when the phase-noise record entry is there and answers, else -113.
int pn_measure_tavo8100_init(Device* device);

// ADC codes (16 bit) and volts: the signed volts about mid-scale, the
// absolute volts, and back (truncated, clamped to the code range).
double pn_measure_tavo8100_adc2volt(uint16_t code);
double pn_measure_tavo8100_adc2absvolt(uint16_t code);
uint16_t pn_measure_tavo8100_volt2adc(double volts);
// n codes to volts; removeMean subtracts their mean, a non-null window
// multiplies sample i by window[i].
void pn_measure_tavo8100_adc2voltArray(const uint16_t* codes, double* volts, int n, bool removeMean,
                                       const float* window);

// The four-term Blackman-Harris window over n points, scaled by 1.9689 for
// unit RMS, into w[0..n-1].
void getWindowingWeights(float* w, int n);

// The cross spectrum of channels a and b: `samples` codes each, cut into
// segments of n (a power of two); each segment windowed, mean removed,
// transformed, and A[k] conj(B[k]) / n^2 averaged over the segments into
// out[0..n/2]. Returns the number of segments, -1 on bad arguments.
int pn_measure_tavo8100_SDfft2(const uint16_t* a, const uint16_t* b, int samples, int n, std::complex<double>* out);
