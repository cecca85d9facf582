// The stage plan: which frequency-domain stages of the sampling board cover
// which offsets, how many FFTs each averages per pass and how often the pass
// is repeated. Built from the active record's offsetStart (x) and
// correlations (c), kept in meas_data.stages and sent to the board. The
// record and how to read it: measure/core/stage_table.h.
#pragma once

#include "measure/core/stage_table.h"

struct Device;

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
