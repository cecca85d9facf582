#include "tests/scpi_tree/tree_fakes.h"

#include "remote/scpi_link.h"

struct Device;

std::vector<std::string> panelLines;
std::vector<std::string> settingsCalls;
int settingsResult = 0;

int hcupdate(const char* text) {
  panelLines.push_back(text);
  return 0;
}
int hcupdate_rst(void) { return hcupdate("*RST"); }
int hcupdate_remoteOPC(void) { return hcupdate("*OPC"); }
int hcupdate_settings(Device*) { return hcupdate("<settings>"); }

namespace {
int settings(const char* what, int n) {
  settingsCalls.push_back(std::string(what) + " " + std::to_string(n));
  return n > 999 ? -113 : settingsResult;
}
}  // namespace

int scpi_storeDeviceSettings(ScpiLink*, int n) { return settings("store", n); }
int scpi_recallDeviceSettings(ScpiLink*, int n) { return settings("recall", n); }
int scpi_deleteDeviceSettings(ScpiLink*, int n) { return settings("delete", n); }
