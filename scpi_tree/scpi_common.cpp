// The IEEE 488.2 common commands, first at the root.
#include <cstdint>
#include <cstdio>

#include "foundation/scpi_errors.h"
#include "remote/scpi_link.h"
#include "foundation/device_config.h"
#include "foundation/device_global.h"
#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"
#include "foundation/vlspi.h"

namespace {

// Settings numbers run from 0 to 999. A suffix of 1000 or more is refused, and an unsigned
// parameter above 1000 is clamped to it, so *RCL 5000 recalls number 1000.
constexpr int kSettingsCount = 1000;

void panel(const char* text) {
  hcupdate(text);
}

// Null when the device has not registered its status-register getter. *ESE, *SRE and *ESR then
// leave the error as the walk set it, while *STB? sets the undefined-header error itself.
DeviceStatusRegisters* statusRegisters(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getStatusRegisters)) return nullptr;
  return Device_getStatusRegisters(w->device);
}

// *ESE and *SRE: "%u" of the register, or one unsigned parameter kept in 8 bits.
void enableRegister(ScpiWalk* w, int (*get)(DeviceStatusRegisters*), void (*set)(DeviceStatusRegisters*, unsigned)) {
  DeviceStatusRegisters* regs = statusRegisters(w);
  if (!regs) return;
  if (w->kind == SCPI_KIND_QUERY) {
    w->error = scpi_tree_answer(w, "%u", static_cast<unsigned>(get(regs)));
    return;
  }
  char* p = nullptr;
  unsigned value = 0;
  w->error = _scpi_getParameters(w->cursor, 1, &p);
  if (w->error == 0) w->error = scpi_str2uint(p, &value);
  // Only the low 8 bits are kept, so *ESE 300 stores 44.
  if (w->error == 0) set(regs, value & 0xFF);
}

// The settings number of *RCL, *SAV and *SDS: the suffix (then no parameter)
// or the one parameter. False when the leaf is to stop with the error set.
bool settingsNumber(ScpiWalk* w, bool asUnsigned, int* n) {
  // A suffix such as *SAV5 names the settings directly and forbids any parameter. A suffix of 1000
  // or more returns false without touching the error.
  const int suffix = w->index[0];
  if (suffix != SCPI_NO_INDEX) {
    if (suffix >= kSettingsCount) return false;
    *n = suffix;
    w->error = _scpi_getParameters(w->cursor, 0);
    return w->error == 0;
  }
  char* p = nullptr;
  w->error = _scpi_getParameters(w->cursor, 1, &p);
  if (w->error != 0) return false;
  // *RCL reads the number as unsigned, while *SAV and *SDS read a signed int and turn negatives
  // into the undefined-header error.
  if (asUnsigned) {
    unsigned u = 0;
    w->error = scpi_str2uint(p, &u);
    // The recall refuses what lies beyond its range itself.
    *n = u > static_cast<unsigned>(kSettingsCount) ? kSettingsCount : static_cast<int>(u);
  } else {
    w->error = scpi_str2int(p, n);
    // A negative number would name a file that no *SAV writes.
    if (w->error == 0 && *n < 0) w->error = kScpiUndefinedHeader;
  }
  return w->error == 0;
}

// After *RCL and *RST: the panel follows a reset made elsewhere.
void resetPushes(ScpiWalk* w) {
  // Runs whether or not the leaf failed. The reset push goes out only for a non-panel link, the
  // settings push only on success, and the remote OPC push every time.
  if (w->error == 0 && !scpi_link_isPanel(w->link)) hcupdate_rst();
  if (w->error == 0) hcupdate_settings(w->device);
  hcupdate_remoteOPC();
}

void ese(ScpiWalk* w) { enableRegister(w, statusregister_getEse, statusregister_setEse); }
void sre(ScpiWalk* w) { enableRegister(w, statusregister_getSre, statusregister_setSre); }

void esr(ScpiWalk* w) {
  if (DeviceStatusRegisters* regs = statusRegisters(w))
    w->error = scpi_tree_answer(w, "%u", static_cast<unsigned>(statusregister_getEsr(regs)));
}

void idn(ScpiWalk* w) {
  char text[IDENTIFICATION_STRING_SIZE];
  getIdentificationString(text, w->device);
  w->error = scpi_tree_answerText(w, text);
  if (w->error == 0) w->activity = 0;
}

void opc(ScpiWalk* w) {
  w->error = _scpi_getParameters(w->cursor, 0);
  // Parameters are checked for both forms, and the setting form does nothing more.
  if (w->kind != SCPI_KIND_QUERY) return;
  if (DEVICE_REGISTERED(Device_opc)) Device_opc(w->device);
  if (w->error == 0) w->error = scpi_tree_answerText(w, "1");
}

void opt(ScpiWalk* w) {
  printd("scpi_parser(): *OPT? query\n");
  char options[256] = "";
  device_config_getOptionsString(options);
  // The options text becomes the answer, and that answer is also pushed to the panel after "*OPT
  // ". After a failed conversion the panel gets "*OPT " alone.
  w->error = scpi_chararray2str(options, w->answer, w->answerSize, &w->answerLength);
  printd("scpi_parser(): ans <%s>\n", w->error == 0 ? w->answer : "");
  char line[300];
  std::snprintf(line, sizeof line, "*OPT %s", w->error == 0 ? w->answer : "");
  printd("scpi_parser(): send %s to FP\n", line);
  panel(line);
}

void rcl(ScpiWalk* w) {
  int n = 0;
  if (settingsNumber(w, true, &n)) {
    // SPI reset first, then the device, then the stored settings. Each step runs only after the
    // one before succeeded.
    w->error = vlspiReset();
    // Called without the registration test: unregistered, it answers 0.
    if (w->error == 0) w->error = Device_reset(w->device);
    if (w->error == 0) w->error = scpi_recallDeviceSettings(w->link, n);
  }
  // Called even when the settings number was refused.
  resetPushes(w);
}

void rst(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Automeasure_config_reset)) w->error = Automeasure_config_reset(w->device);
  // Without a registered Device_reset the leaf returns before any panel push. A failing
  // automeasure reset also skips the SPI and device resets.
  if (!DEVICE_REGISTERED(Device_reset)) return;
  if (w->error == 0) w->error = vlspiReset();
  if (w->error == 0) w->error = Device_reset(w->device);
  resetPushes(w);
}

void sav(ScpiWalk* w) {
  int n = 0;
  if (!settingsNumber(w, false, &n)) return;
  w->error = scpi_storeDeviceSettings(w->link, n);
}

void sds(ScpiWalk* w) {
  int n = 0;
  if (!settingsNumber(w, false, &n)) return;
  w->error = scpi_deleteDeviceSettings(w->link, n);
}

void stb(ScpiWalk* w) {
  DeviceStatusRegisters* regs = statusRegisters(w);
  if (!regs) {
    w->error = kScpiUndefinedHeader;
    return;
  }
  w->error = scpi_tree_answer(w, "%d", statusregister_getStb(regs) & 0xFF);
}

void trg(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_triggerImmediate)) w->error = Device_triggerImmediate(w->device);
}

void tst(ScpiWalk* w) {
  // An unregistered self test answers 0. The low 16 bits are read as signed, so a result of 0xFFFF
  // answers -1 and 0x18000 answers -32768, and the panel gets the same value.
  const int result = DEVICE_REGISTERED(Device_selftest) ? Device_selftest(w->device) : 0;
  const int value = static_cast<int16_t>(result & 0xFFFF);
  w->error = scpi_tree_answer(w, "%d", value);
  char line[32];
  std::snprintf(line, sizeof line, "*TST %d", value);
  panel(line);
}

// *CLS and *WAI carry no leaf function. Every other row names the leaf its header reaches.
constexpr ScpiRow kRows[] = {
    {"*CLS", SCPI_NONE},
    {"*ESE", SCPI_BOTH, ese},
    {"*ESR", SCPI_QUERY, esr},
    {"*IDN", SCPI_QUERY, idn},
    {"*OPC", SCPI_BOTH, opc},
    {"*OPT", SCPI_QUERY, opt},
    {"*RCL[n]", SCPI_SETTING, rcl},
    {"*RST", SCPI_EVENT, rst},
    {"*SAV[n]", SCPI_SETTING, sav},
    {"*SDS[n]", SCPI_SETTING, sds},
    {"*SRE", SCPI_BOTH, sre},
    {"*STB", SCPI_QUERY_NO_PARAMETERS, stb},
    {"*TRG", SCPI_EVENT, trg},
    {"*TST", SCPI_QUERY_NO_PARAMETERS, tst},
    {"*WAI", SCPI_NONE},
};

}  // namespace

const ScpiTable scpi_common_table = scpi_table(kRows);
