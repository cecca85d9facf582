// A recording sink for the front-panel pushes, and the real settings files
// (below the test root), both set before any test runs.
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> panelLines;     // every push, one line each
