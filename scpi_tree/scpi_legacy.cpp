// The lower-case service words of the earlier controller's tools, and EXIT:
// the last alternatives of the root. Each matches only at the very start of
// the unit; the rest of the unit is its value, read as plain integers. The
// entries are called without the registration test, so an unregistered one
// answers 0 and is counted for the tail's debug line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/calibration_file.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlfile.h"
#include "platform/fsroot.h"
#include "remote/scpi_link.h"
#include "remote/vlsocket.h"
#include "scpi_tree/scpi_tree.h"

namespace {

// atoi's rules: leading blanks and a sign, digits up to the first other
// character, 0 without digits.
int valueOf(const ScpiWalk* w) { return std::atoi(w->cursor ? w->cursor : ""); }

void answerInt(ScpiWalk* w, int value) { w->error = scpi_tree_answer(w, "%d", value); }

void alcadc(ScpiWalk* w) { answerInt(w, Device_getAlcAdc(w->device)); }

void alccorr(ScpiWalk* w) {
  printd("got <alccorr=%s/>\n", w->cursor ? w->cursor : "");
  w->error = 0;
}

void alcdacSet(ScpiWalk* w) {
  (void)Device_setAlcDac(w->device, valueOf(w));
  w->error = 0;
}

void alcdac16Set(ScpiWalk* w) {
  (void)Device_setAlcDac16(w->device, valueOf(w));
  w->error = 0;
}

void alcdacGet(ScpiWalk* w) { answerInt(w, Device_getAlcDac(w->device)); }

// The file words' transfers run on the socket server's connection: a word
// from any other link would move files over an unrelated client's socket.
bool onSocketLink(const ScpiWalk* w) { return w->link == &link_socket; }

void flutrd(ScpiWalk* w) {
  if (!onSocketLink(w)) return;  // stays -113
  const char* name = Device_getSynthesizerLutFilename(w->device);
  if (name && *name) Vlsocket_rcmSendFile(&vlsocket, name);
  w->error = 0;
}

// Receives into target + ".part": a broken upload never touches the
// target. 0 or the error to queue (the part file is then gone).
int receivePart(const char* target) {
  const std::string part = std::string(target) + ".part";
  const int rc = Vlsocket_rcmReceiveFile(&vlsocket, part.c_str());
  if (rc != 0) std::remove(fsroot_path(part).c_str());
  return rc;
}

// The received part replaces the target. 0 or -200.
int replaceWithPart(const char* target) {
  const std::string part = fsroot_path(std::string(target) + ".part");
  if (vlfile_rename(part.c_str(), fsroot_path(target).c_str()) == 0) return 0;
  std::remove(part.c_str());
  return kScpiExecutionError;
}

void flutwr(ScpiWalk* w) {
  if (!onSocketLink(w)) return;  // stays -113
  const char* name = Device_getSynthesizerLutFilename(w->device);
  if (!name || !*name) {
    // No table to write: the tool's lines are taken all the same (the link
    // stays in step), and nothing is reported as updated.
    (void)Vlsocket_rcmReceiveFile(&vlsocket, nullptr);
    w->error = kScpiExecutionError;
    return;
  }
  w->error = receivePart(name);
  if (w->error == 0) w->error = replaceWithPart(name);
  if (w->error != 0) return;
  int length = 0;
  w->error = Device_loadSynthesizerLut(w->device, &length);
  const int answered = scpi_tree_answer(w, "Rabbit: synth_lut updated, new len = %d", length);
  if (w->error == 0) w->error = answered;
}

void fmpmset(ScpiWalk* w) { w->error = scpi_tree_answerText(w, "LFO DAC: 0, FM/PM DAC: 0"); }

void ignored(ScpiWalk* w) { w->error = 0; }

void mrf(ScpiWalk* w) { w->error = scpi_tree_answerText(w, Device_isRfEnabled(w->device) ? "rf on" : "rf off"); }

void mt(ScpiWalk* w) {
  w->error = scpi_tree_answer(w, "temp_celsius=%.4f/", static_cast<double>(Device_getContTemperature(w->device)));
}

void ta(ScpiWalk* w) {
  (void)Device_setTotalStepAttenuation(w->device, valueOf(w));
  w->error = 0;
}

void taeSet(ScpiWalk* w) {
  (void)Device_setEattStage(w->device, valueOf(w));
  w->error = 0;
}

void taeGet(ScpiWalk* w) { answerInt(w, static_cast<int>(Device_getEattStage(w->device))); }

void taeauto(ScpiWalk* w) {
  if (valueOf(w) != 0) {
    if (DEVICE_REGISTERED(Device_enableAutoAttenuation)) (void)Device_enableAutoAttenuation(w->device);
  } else {
    if (DEVICE_REGISTERED(Device_disableAutoAttenuation)) (void)Device_disableAutoAttenuation(w->device);
  }
  w->error = 0;
}

void tax(ScpiWalk* w) {
  int first = 0, second = 0, third = 0;
  if (std::sscanf(w->cursor ? w->cursor : "", "%d?%d?%d", &first, &second, &third) < 1) first = 0;
  (void)third;
  if (first < 0) first = 0;
  if (second < 0) second = 0;
  if (DEVICE_REGISTERED(Device_setStepAttenuation)) {
    w->error = Device_setStepAttenuation(w->device, first, second);
  } else if (DEVICE_REGISTERED(Device_setTotalStepAttenuation)) {
    w->error = Device_setTotalStepAttenuation(w->device, first);
  } else {
    w->error = 0;
  }
  // The separators are no query marks: the tail must not echo an empty answer.
  for (char* p = w->unit; *p; ++p) {
    if (*p == '?') *p = ',';
  }
}

void tcg(ScpiWalk* w) {
  if (!onSocketLink(w)) return;  // stays -113
  Vlsocket_rcmSendFile(&vlsocket, CALIBRATION_FILE);
  w->error = 0;
}

// The new calibration file replaces the old one only when it reads as a
// calibration, and in one rename: the target is never missing or cut, so
// file and calibration in use stay the factory's.
int installCalibration(Device* device) {
  const std::string partName = std::string(CALIBRATION_FILE) + ".part";
  const std::string part = fsroot_path(partName);
  const int checked = checkCalibrationFile(partName.c_str());
  if (checked != 0) {
    std::remove(part.c_str());
    return checked;
  }
  if (vlfile_rename(part.c_str(), fsroot_path(CALIBRATION_FILE).c_str()) != 0) {
    std::remove(part.c_str());
    return kScpiExecutionError;
  }
  return Device_loadCalibrationData(device);
}

void tcs(ScpiWalk* w) {
  if (!onSocketLink(w) || !DEVICE_REGISTERED(Device_loadCalibrationData)) return;  // stays -113
  // A refused upload keeps the old file and gets the verdict text as well.
  w->error = receivePart(CALIBRATION_FILE);
  if (w->error == 0) w->error = installCalibration(w->device);
  const int answered = scpi_tree_answerText(
      w, w->error == 0 ? "Rabbit: calibration table updated" : "Rabbit: invalid calibration data file");
  if (w->error == 0) w->error = answered;
}

// EXIT ends the process at once, past the orderly exit: no measurement is
// stopped and no device closed. The status is written whole, without a
// shell; _exit because other threads still run and must not meet the
// process's static destructors.
void exitWord(ScpiWalk* w) {
  printd("scpi_parser(): EXIT\n");
  static const char kStatus[] = "exit_success\n";
  const std::string status = fsroot_path("/media/ram/vl_framework_status");
  vlfile_replace(status.c_str(), kStatus, sizeof kStatus - 1);
  std::fflush(stdout);
  std::fflush(stderr);
  w->error = 0;
  _exit(0);
}

const ScpiRow rows[] = {
    {"alcadc/", SCPI_ROW_LEGACY, alcadc},
    {"alccorr=", SCPI_ROW_LEGACY, alccorr},
    {"alcdac=", SCPI_ROW_LEGACY, alcdacSet},
    {"alcdac16=", SCPI_ROW_LEGACY, alcdac16Set},
    {"alcdac/", SCPI_ROW_LEGACY, alcdacGet},
    {"flutrd/", SCPI_ROW_LEGACY, flutrd},
    {"flutwr/", SCPI_ROW_LEGACY, flutwr},
    {"fmpmset/", SCPI_ROW_LEGACY, fmpmset},
    {"fp=", SCPI_ROW_LEGACY, ignored},
    {"mrf/", SCPI_ROW_LEGACY, mrf},
    {"mt/", SCPI_ROW_LEGACY, mt},
    {"ta=", SCPI_ROW_LEGACY, ta},
    {"tae=", SCPI_ROW_LEGACY, taeSet},
    {"tae/", SCPI_ROW_LEGACY, taeGet},
    {"taeauto=", SCPI_ROW_LEGACY, taeauto},
    {"tax=", SCPI_ROW_LEGACY, tax},
    {"tcg/", SCPI_ROW_LEGACY, tcg},
    {"tcs/", SCPI_ROW_LEGACY, tcs},
    {"EXIT", SCPI_ROW_LEGACY, exitWord},
};

}  // namespace

extern const ScpiTable scpi_legacy_table = scpi_table(rows);
