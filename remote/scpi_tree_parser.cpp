#include "foundation/scpi_errors.h"
#include "remote/scpi_tree_walk.h"

#include "remote/anritsu.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_parser.h"
#include "remote/vl_event.h"

namespace {

void settle(int error, int ignoreErrors) {
  if (ignoreErrors) {
    if (error != 0) printd("scpi_parser(): ignoring errors\n");
    return;
  }
  if (parser) scpi_pushErrorQueue(error, &parser->errorQueue);
}

}  // namespace

// The engine has already offered the unit to the link's continuation parser.
int scpi_tree_parser(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors) {
  ScpiWalk w{};
  w.link = link;
  w.device = parser ? parser->device : nullptr;
  w.unit = unit;
  w.cursor = unit;
  w.kind = SCPI_KIND_MORE;
  w.error = kScpiUndefinedHeader;
  w.answer = answer;
  w.ignoreErrors = ignoreErrors;
  // Leaves write up to the end of the answer buffer: room, overrun and NUL.
  w.answerSize = answerSize + SCPI_ANS_OVERRUN + 1;
  scpi_analyse_setCbufFull(bufferFull);
  answer[0] = '\0';

  if (scpi_checkForAbsolutePath(&w.cursor) || scpi_isEmptyCommand(unit)) link->storedPath[0] = '\0';
  link->pathCursor = link->storedPath;
  Device_unregisteredFunctionCalls = 0;

  if (!scpiListMode) {
    int length = 0;
    if (ANRITSU_parse(&anritsu, link, w.cursor, answer, w.answerSize, bufferFull, &length) == 0) return length;
    // What a declined mnemonic may have written is no answer of the tree.
    answer[0] = '\0';
    w.error = kScpiUndefinedHeader;
  }

  // Every unit that reaches the walk counts as link activity, whether or not
  // it matched, except an empty one and the identification query.
  w.activity = 1;
  if (!scpi_tree_walk(&w)) {
    if (scpi_isEmptyCommand(unit)) {
      w.error = 0;
      w.activity = 0;
    } else {
      listMode_reachedEnd = 1;
    }
  }

  if (scpi_isQuery(unit) && w.answerLength == 0 && (scpi_link_isQueryEchoEnabled(link) || fallbackEnabled) &&
      !scpi_exec_sendingBlockData(link)) {
    answer[0] = '\0';
    w.answerLength = 1;
  }
  if (w.error == 0 && DEVICE_REGISTERED(Device_lastDeviceError)) w.error = Device_lastDeviceError(w.device);
  if (scpiListMode) w.error = 0;
  settle(w.error, ignoreErrors);
  if (!scpiListMode) {
    const int unregisteredCalls = Device_unregisteredFunctionCalls.exchange(0);
    if (unregisteredCalls > 0)
      printd("scpi_parser(): %d unregistered device function calls on command <%s>\n", unregisteredCalls, unit);
  }
  if (w.activity) vl_event_indicateLinkActivity(link);
  return w.answerLength;
}
