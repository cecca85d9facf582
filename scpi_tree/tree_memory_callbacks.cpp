/*
 * Completion callbacks for the list-file transfers. Each takes its parser context from the
 * argument, or from the global parser when the argument is null. Each ends by deleting the
 * device's transfer file through the registered delete entry. The write callback first loads or
 * verifies the received file and queues that result.
 */
#include "scpi_tree/tree_memory_callbacks.h"
#include "foundation/scpi_errors.h"

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_parser.h"

namespace {

ScpiContext* contextOf(void* argument) { return argument ? static_cast<ScpiContext*>(argument) : parser; }

void deleteTransferFile(Device* device) {
  if (DEVICE_REGISTERED(Device_deleteList)) Device_deleteList(device, nullptr);
}

}  // namespace

int MemFileListRead_Callback(void* context, const char*) {
  printd("MemFileListRead_Callback()!\n");
  ScpiContext* c = contextOf(context);
  if (c) deleteTransferFile(c->device);
  return 0;
}

int MemFileListWrite_Callback(void* context, const char* path) {
  printd("MemFileListWrite_Callback()!\n");
  ScpiContext* c = contextOf(context);
  if (!c) return 0;
  Device* d = c->device;
  const bool ramList = DEVICE_REGISTERED(Device_isRamList) && Device_isRamList(d, path) != 0;
  // A path the device reports as a RAM list is loaded; any other path is only verified. An
  // unregistered entry queues "Undefined header".
  int (*use)(Device*, const char*) = ramList ? Device_loadList : Device_verifyList;
  const int r = DEVICE_REGISTERED(use) ? use(d, path) : kScpiUndefinedHeader;
  if (r != 0) printd("MemFileListWrite_Callback(): err=%d\n", r);
  scpi_pushErrorQueue(r, &c->errorQueue);
  deleteTransferFile(d);
  return 0;
}
