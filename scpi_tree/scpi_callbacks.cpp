/*
 * SCPI callbacks for the diagnostic and calibration commands: each takes the ScpiContext as a void
 * pointer, calls a device routine through the device function pointers and pushes its result code
 * onto the context's error queue. Every callback returns 0, so a failure reaches the host only
 * through that queue. The read callbacks do nothing and return 0.
 */
#include "scpi_tree/scpi_callbacks.h"

#include <cstdio>

#include "device/vl_xml_config_writer.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "platform/fsroot.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_parser.h"

namespace {

ScpiContext* contextOf(void* argument) { return static_cast<ScpiContext*>(argument); }

// A null context gives a null device to the routine and queues nothing.
Device* deviceOf(void* argument) { return argument ? contextOf(argument)->device : nullptr; }

// The error queue ignores 0.
void queue(void* argument, int code) {
  if (argument) scpi_pushErrorQueue(code, &contextOf(argument)->errorQueue);
}

}  // namespace

int DiagCalRead_Callback(void*, const char*) { return 0; }

int DiagCalIlsvRead_Callback(void*, const char*) { return 0; }

int eraseXMLCallback(void*, const char*) {
  // A failed removal, for example of a missing file, is ignored.
  std::remove(fsroot_path(VL_XML_CONFIG_FILE).c_str());
  return 0;
}

// The loaders are called without the registration test: an unregistered one
// answers 0 through its default.
int DiagCalWrit_Callback(void* context, const char*) {
  queue(context, Device_loadCalibrationData(deviceOf(context)));
  return 0;
}

int DiagCalIlsvWrit_Callback(void* context, const char*) {
  queue(context, Device_loadIlsVorCalibrationData(deviceOf(context)));
  printd("ILS/VOR calibration table upload completed\n");
  return 0;
}

int DiagLutWrit_Callback(void* context, const char*) {
  int length = 0;
  // Only this loader is tested for registration; when it is absent nothing is queued.
  if (DEVICE_REGISTERED(Device_loadSynthesizerLut)) queue(context, Device_loadSynthesizerLut(deviceOf(context), &length));
  return 0;
}

int DiagRudvTcs_Callback(void* context, const char*) {
  printd("DIAG:RUDV:TCS callback\n");
  printd("Sending calibration data to Z8\n");
  // The result is logged before it is queued, whether it is 0 or an error.
  const int error = Device_storeCalibrationData(deviceOf(context));
  printd("Got error %d (sending calibration data to Z8 done)\n", error);
  queue(context, error);
  return 0;
}
