// The stage plan: which frequency-domain stages of the sampling board cover
// which offsets, how many FFTs each averages per pass and how often the pass
// is repeated. Built from the active record's offsetStart (x) and
// correlations (c), kept in meas_data.stages and sent to the board.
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

struct Device;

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

// Plans the active record (configPNPtr) into meas_data.stages with the
// planner the board's stage limit asks for, and sends the plan to the board.
// Results of the board calls are not used; always 0.
int config_staging(Device* device);

// Eight-stage planner (boards with at most eight stages), reading the active
// record.
void getStaging(StageTable* plan);
// Nine-stage planner (the others). The division that spreads the capture
// time over the stages is done in double precision and truncated per stage.
void getStaging_9stages(Device* device, StageTable* plan);

// The stage of meas_data.stages whose band holds the offset (the first one
// when two touch); for an offset in no band the stage with the nearest band.
// 0 without a plan.
int config_getStageFromOffset(Device* device, double offset);
// The same on a given plan.
int stageFromOffset(const StageTable& plan, double offset);

// Registers the planner's entries in the device table.
void registerPlannerFunctions(void);
