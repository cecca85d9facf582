// The stage plan as the planner leaves it in meas_data.stages (x: the
// active record's offsetStart).
//
// Reading the plan (acquisition, spur detector):
// - stages 0 .. count-1 are in use; stage 0 covers the highest offsets,
//   stage count-1 the lowest. Bands of neighbouring stages touch
//   (lower[k] == upper[k+1]); the last used stage reaches down to x
//   (lower[count-1] <= x), so every offset from x up to upper[0] lies in a
//   used stage.
// - correlations[k]: FFTs the board averages in stage k per pass, already
//   divided by repeat (at least 1).
// - fftLength[k]: the points count N sent with Device_setFdSamplesCount (the
//   board's FFT is 2N long); the board may round or ignore it, ask the board
//   for what it uses.
// - repeat: passes over the whole plan per average (R). PN makes C/R passes
//   per average, AN and FN make R.
// - sampleRate[k]: written by the nine-stage planner only (0 otherwise).
// Entries beyond count hold the planner's table values and mean nothing.
//
// Concurrency: the plan is written by the main thread (command tree, reset,
// mode switch) only while no measurement runs; the measurement thread reads
// it without a lock.
#pragma once

constexpr int STAGE_TABLE_SIZE = 9;

struct StageTable {
  double lower[STAGE_TABLE_SIZE];  // Hz
  double upper[STAGE_TABLE_SIZE];  // Hz
  int correlations[STAGE_TABLE_SIZE];
  int fftLength[STAGE_TABLE_SIZE];
  int repeat;
  int count;
  double sampleRate[STAGE_TABLE_SIZE];  // Hz
};
