// Raw time captures of the two mixer outputs and what the engine reads from
// them before a lock: amplitude, zero crossings, beat frequency, the
// reference's tuning sensitivity and the input attenuation.
//
// Captures are offset-binary: 32768 is 0 V, 65536 counts span 1.6 V. The
// capture buffers belong to the sampling-board layer and stay valid until
// the next capture. Everything here runs in the measurement thread, except
// the sensitivity measurement and the plot, which the command tree calls
// while no measurement runs.
#pragma once

#include <cstdint>
#include <vector>

struct Device;

constexpr int ADC_MIDSCALE = 32768;
// Half width of the band around mid-scale that never flips a crossing sign.
constexpr int ZERO_CROSSING_BAND = 1228;
constexpr int BEAT_HIGH_THRESHOLD = 49152;
constexpr int BEAT_LOW_THRESHOLD = 16384;
constexpr int ERR_NO_VALID_BEAT = -196808;

double adc2volt(double counts);
double adc2absvolt(double counts);

// Samples per channel, 0 when nothing usable came back (the two channels'
// byte counts differ, or no buffer).
int getTimeSamples(Device* device, uint16_t** bufferA, uint16_t** bufferB, int samples, int divider, int channels);
// The same capture with the settings already in force; samples and divider
// are ignored.
int getTimeSamplesPREC(Device* device, uint16_t** bufferA, uint16_t** bufferB, int samples, int divider,
                       int channels);
// Channel A's maximum - minimum; 0 without samples (outputs then untouched).
int getP2PValue(Device* device, int* minA, int* maxA, int* minB, int* maxB, int samples, int divider, int channels,
                int plot);

void removeDC(uint16_t* bufferA, uint16_t* bufferB, int count, int channels);
// Crossings of each channel (the smaller count with two channels); -1 when a
// needed buffer is missing. Lists may be null.
int getZeroCrossings(const uint16_t* bufferA, const uint16_t* bufferB, int count, int channels,
                     std::vector<int>* listA, std::vector<int>* listB);
// The beat of one channel from its threshold crossings: complete periods
// (at most `periods`) x ((fs / span) / divider), integer divisions; -1.0
// when not one period is complete.
double beatFrequency(const uint16_t* samples, int count, int periods, uint32_t baseFs, int divider);
void checkBeat(Device* device, double* frequencyA, double* frequencyB, int periods, int filter);

void detectMinimalBeatMeasurementSettings(Device* device);
// 0; -191 outside mode PN; -224 with the standard references; -196808 when
// no beat was measurable or a maximum tune voltage is 0 (old values kept).
int pn_measure_measureSensitivity(Device* device);
int pn_measure_adjustInputAttenuation(Device* device);
int pn_measure_plotTimeData(Device* device);

// The 21-tap low-pass of the acquisition, applied to captures of low
// carriers; unset: captures pass unfiltered. Returns the former one.
using BeatLowPass = void (*)(uint16_t* samples, int count);
BeatLowPass measure_setBeatLowPass(BeatLowPass filter);
void measure_beatLowPass(uint16_t* samples, int count);

// State of the automatic attenuation kept for the run of the daemon.
extern double PREVIOUS_freq;
extern int previous_pp;

// Table entries of this file (sensitivity, time-data plot).
void registerBeatFunctions(void);

// ---- Helpers nothing in the daemon calls (measure_beat_helpers.cpp) --------
// Volts back to counts, truncated toward zero and held to 0..65535:
// absolute volts (no offset) and volts about mid-scale.
uint16_t absvolt2adc(double volts);
uint16_t volt2adc(double volts);
void volt2adc_array(const double* volts, uint16_t* counts, int n);
// Counts to volts about mid-scale; removeMean subtracts the capture's mean
// volts, a non-null weights multiplies sample i by weights[i] afterwards.
void adc2volt_array(const uint16_t* counts, double* volts, int n, int removeMean, const double* weights);
// 1 when the index list holds value, else 0.
int arrayContains(const std::vector<int>& list, int value);
// Maximum - minimum of a capture in counts; 0 without samples.
int getPeakPeak(const uint16_t* samples, int n);
// The FFT length of the beat analysis.
int getFFTSize(void);
// Mean power of a capture about its mean, in V^2 (into 1 ohm); 0 without
// samples.
double getPower(const uint16_t* samples, int n);
// Retired entry points: the counter search answers -200, the lock-property
// update hands its argument back.
int pn_measure_frequency(Device* device);
int updateLockProperties(int properties);
