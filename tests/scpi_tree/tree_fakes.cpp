#include "tests/scpi_tree/tree_fakes.h"

#include "foundation/hcupdate.h"
#include "remote/scpi_settings.h"

std::vector<std::string> panelLines;

namespace {
// The pushes these tests look at, one recorded line each; every other push
// is taken and dropped.
int recordPush(HcupdateId id, const HcupdateArgs* args) {
  const char* line = nullptr;
  switch (id) {
    case HCUPDATE_ID_hcupdate: line = args->text; break;
    case HCUPDATE_ID_hcupdate_rst: line = "*RST"; break;
    case HCUPDATE_ID_hcupdate_remoteOPC: line = "*OPC"; break;
    case HCUPDATE_ID_hcupdate_settings: line = "<settings>"; break;
    case HCUPDATE_ID_hcupdate_gpibAddress: line = "<gpib>"; break;
    case HCUPDATE_ID_hcupdate_triggerOutputMode: line = "<trigger output mode>"; break;
    case HCUPDATE_ID_hcupdate_rfOutputState: line = "<rf>"; break;
    case HCUPDATE_ID_hcupdate_roscSour: line = "<rosc>"; break;
    default: break;
  }
  if (line) panelLines.push_back(line);
  return 0;
}

// Set before any test runs, as the program's start-up would.
[[maybe_unused]] const bool installed = [] {
  hcupdate_setSink(recordPush);
  scpi_settings_register();
  return true;
}();
}  // namespace
