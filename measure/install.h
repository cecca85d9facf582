// The engine's one registration: every mode's procedure and every table
// entry of the settings, the steps and the modes.
#pragma once

// Run once by the engine's start, before the settings are set up.
void registerMeasureFunctions(void);
