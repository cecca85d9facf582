#include "tests/scpi_tree/tree_fakes.h"

#include "foundation/hcupdate.h"
#include "foundation/vlhooks.h"
#include "remote/scpi_link.h"

std::vector<std::string> panelLines;
std::vector<std::string> settingsCalls;
int settingsResult = 0;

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

int settings(const char* what, int n) {
  settingsCalls.push_back(std::string(what) + " " + std::to_string(n));
  return n > 999 ? -113 : settingsResult;
}
int store(ScpiLink*, int n) { return settings("store", n); }
int recall(ScpiLink*, int n) { return settings("recall", n); }
int erase(ScpiLink*, int n) { return settings("delete", n); }

// Set before any test runs, as the program's start-up would.
[[maybe_unused]] const bool installed = [] {
  hcupdate_setSink(recordPush);
  vlhooks_setStoreDeviceSettings(store);
  vlhooks_setRecallDeviceSettings(recall);
  vlhooks_setDeleteDeviceSettings(erase);
  return true;
}();
}  // namespace
