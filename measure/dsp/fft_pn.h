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

// ---- Time-domain samples (fft_pn_beat.cpp) ---------------------------------
// The capture channel of the selected ALG board: 0 A, 1 B.
int pn_measure_tavo8100_getAdcChannel(Device* device);
// Both channels, `samples` each at the divider, through the board's filtered
// (FIR) capture. Samples per channel; 0 when nothing usable came back. The
// buffers belong to the sampling-board layer until the next capture.
int pn_measure_tavo8100_SDgetFIRSamples(Device* device, int samples, int divider, uint16_t** a, uint16_t** b);
// One channel (0 A, 1 B) of such a capture.
int pn_measure_tavo8100_getSamples(Device* device, int channel, int samples, int divider, uint16_t** buffer);
// The selected channel's beat.
int pn_measure_tavo8100_getBeat(Device* device, int samples, int divider, uint16_t** buffer);

// ---- Beat analysis on n codes ----------------------------------------------
// Maximum - minimum code (-1 without samples); the extremes into min and max
// when given.
int pn_measure_getBeatPeakPeak(const uint16_t* s, int n, int* min, int* max);
// Crossings of `level` in either direction: the side changes only when a
// sample lies beyond level +- hysteresis. The first `limit` crossing
// positions go to `positions` (may be null); returns all crossings.
int pn_measure_getBeatZeroCrossings(const uint16_t* s, int n, int level, int hysteresis, int* positions, int limit);
// Mean code; 0 without samples.
double pn_measure_getBeatMean(const uint16_t* s, int n);
// Peak amplitude in volts of a sine with the capture's RMS about its mean.
double pn_measure_getBeatAmplitude(const uint16_t* s, int n);
// True when the smallest code lies within 10 % of the sample range above its
// minimum or the largest within 10 % below its maximum (the range from
// Device_getPhaseNoiseSampleMin/Max, else the 16-bit codes).
bool pn_measure_tavo8100_isBeatSaturated(Device* device, const uint16_t* s, int n);
// Bisects the total step attenuation (Device_setTotalStepAttenuation) over
// 0..63 for the least at which the selected channel's beat is not
// saturated, and leaves it set. That attenuation; 63 when even that
// saturates; -1 when no capture came back (the attenuation then stays 63).
int pn_measure_tavo8100_adjustInputAttenuation(Device* device);
// The selected channel's phase-detector gain in V/rad from an open-loop
// beat: half its peak-to-peak volts, and sqrt(2) times its RMS volts about
// the mean. Returns the peak-to-peak one; 0 without a capture.
double pn_measure_tavo8100_kPhi(Device* device, double* byPeakPeak, double* byRms);

// ---- Lock (fft_pn_lock.cpp) ------------------------------------------------
// The acquisition loop: both boards at four times the record's loop
// bandwidth (10 Hz when not positive), damping 0.7, into meas_data's loops;
// the capacitor index or -1. fnA, fnB: the loops' natural frequencies, Hz.
int pn_measure_tavo8100_calcQuadParams(Device* device, double* fnA, double* fnB);
// The measuring loop: the live design (automatic or the record's bandwidth).
int pn_measure_tavo8100_calcPllParams(Device* device);
// Until both channels pass the quadrature check or timeoutMs pass (or a stop
// request); 1 locked, 0 not.
int pn_measure_tavo8100_waitForLock(Device* device, int timeoutMs);
// Each programs both boards with its loop, closes them and waits; 1 locked.
int pn_measure_tavo8100_lockInQUAD(Device* device);
int pn_measure_tavo8100_lockInPLL(Device* device);
// The quadrature acquisition, then the measuring loop; lockStatus of
// meas_data and the result: 1 locked, 0 not.
int pn_measure_tavo8100_lock(Device* device);

// ---- Frequency search by the beat (fft_pn_search.cpp) ----------------------
// The strongest line of channel A's beat, DC bins excluded: its frequency
// in Hz into *beatHz (-1 when none) and its peak volts into *lineVolts; the
// capture's own peak volts (a sine of its RMS) into *beatVolts. 1 when a
// line of at least 10 mV stands out, else 0.
int pn_measure_checkBeat(Device* device, double* beatHz, double* lineVolts, double* beatVolts);
// With both loops open and the references at their centre, tunes to each
// hint of the board's list in turn and looks for a beat: a line at f_b off
// hint h is the carrier h + f_b or h - f_b, a beat inside the DC bins the
// hint itself; a candidate counts when, tuned 200 kHz below it, the line
// lies at 200 kHz (two bins), which also refines it. 0 with the carrier in the active record's
// carrierFrequency (the analyzer tuned to it); -200 when no hint shows one.
int pn_measure_fsearch_frequencySearch(Device* device);
int pn_measure_startFrequencySearch(Device* device);
int pn_measure_stopFrequencySearch(Device* device);

// ---- Spectra (fft_pn_measure.cpp) ------------------------------------------
constexpr int MEAS8100_MAX_POINTS = 8192;
constexpr int MEAS8100_FFT = 1024;  // FFT length of every stage
// The trace of the last measurement: dBc/Hz at meas8100_offsets (Hz).
extern float meas8100_data[MEAS8100_MAX_POINTS];
extern float meas8100_offsets[MEAS8100_MAX_POINTS];
extern int meas8100_points;

// Sine, cosine of bin `bin` of an n-point DFT and the Hann window scaled to
// unit RMS, n values each.
void pn_measure_tavo8100_preCalcSinCosHann(int n, int bin, double* sinT, double* cosT, double* hann);
// The cross spectrum of a and b at one bin: segments of n, Hann-windowed and
// mean-free, A conj(B) / n^2 averaged. Returns the segments, -1 on bad
// arguments.
int pn_measure_tavo8100_SDfft_spot(const uint16_t* a, const uint16_t* b, int samples, int n, int bin,
                                   std::complex<double>* out);
// The stage of one decade [10^d, 10^(d+1)] Hz, d = -1 .. 5: its divider of
// the base rate and its samples (FFT length times segments, a power of two).
struct Tavo8100Stage {
  int decade;
  int divider;
  double rate;  // Hz
  int samples;
};
Tavo8100Stage pn_measure_tavo8100_stage(uint32_t baseRate, int decade, int correlations);
// The phase noise of the locked analyzer from its time-domain samples:
// one stage per decade of the active record's offset range (0.1 Hz .. 1 MHz),
// pointsPerDecade points per stage on a logarithmic axis, each the cross
// spectrum over its share of bins. The same dBc/Hz as the live trace:
// 10 log10(2 N X / fs) less the live gain correction (Kphi, IF gain,
// prescaler), plus the live loop correction. 0; -200 when a capture fails.
int pn_measure_tavo8100_measurePhaseNoise(Device* device);
// dBc/Hz at one offset (0.1 Hz .. 1 MHz) from single-bin spectra of the
// offset's stage; -300 when the offset lies outside or a capture fails.
double pn_measure_tavo8100_SDmeasureSpotPhaseNoise(Device* device, double offset);
