// A recording sink for the front-panel pushes and recording settings-file
// hooks, both set before any test runs.
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> panelLines;     // every push, one line each
extern std::vector<std::string> settingsCalls;  // "store 5", "recall 7", "delete 1"
extern int settingsResult;                      // what a settings call returns below 1000
