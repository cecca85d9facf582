/*
 * Interprets the legacy mnemonic command set. ANRITSU_parse copies a unit into a local buffer and
 * hands it to ANRITSU_parseNode one mnemonic at a time. Each mnemonic is tested through
 * scpi_checkNode and then changes the shared AnritsuState, drives the device through its
 * registered entry points, or writes an answer. ZL installs ANRITSU_paramListFreq as the link's
 * continuation parser, which adds the value-terminator pairs of later units to the device's
 * frequency list until ZEL or an idle limit. With GTF set, group execute triggers (from the link
 * or *TRG) step through that list, with the status byte showing busy around each frequency change.
 */
#include "remote/anritsu.h"
#include "foundation/scpi_errors.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "remote/scpi_link.h"
#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "remote/vl_event.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

// The single state that the frequency-list continuation parser takes its device from, since
// ANRITSU_paramListFreq receives no state argument.
AnritsuState anritsu;

namespace {

// Unit words that end a numeric value, as in "10 MH". ANRITSU_isDataTerminator matches them
// case-insensitively and only as whole words.
constexpr std::array<const char*, 23> dataTerminators = {
    "ADR", "DB", "DG", "DM", "DV", "GH", "GV", "HZ", "KH", "KV", "MH", "MS",
    "MV",  "NS", "PCT", "PCV", "RD", "RV", "SEC", "SPS", "TMS", "US", "VT",
};

// Actions passed to Device_setListFrequency. LIST_IDLE_LIMIT bounds how many units in a row may
// add no point before the list is closed.
enum { LIST_START = 0, LIST_ADD = 1, LIST_END = 2, LIST_ABORT = 3, LIST_IDLE_LIMIT = 10 };

// A point of the list, or null past its end. Asked without the registration
// test: the unregistered entry counts the call and has no point.
vlfreq* listFrequency(Device* device, int index) {
  return Device_getListFrequency ? Device_getListFrequency(device, index) : nullptr;
}

// Milliseconds cut to int; used only in log lines.
int now() { return static_cast<int>(vl_abstime_ms()); }

bool isSeparator(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Blanks, control characters and DEL separate words. The terminating null and the newline do
  // not, so a newline stays inside a word.
  return c != '\0' && c != '\n' && (u <= ' ' || u == 0x7F);
}

bool fromPanel(const ScpiLink* link) { return scpi_link_isPanel(link); }

void writeStatusByte(AnritsuState* state, int value) {
  state->statusByte = value;
  // Keeps the state's copy of the byte and reports the same value through updateStb.
  updateStb(value);
}

// The frequency in MHz with 9 decimals, at most 14 characters.
int answerFrequency(Device* device, char* answer, int answerSize, int* answerLength) {
  *answerLength = 0;
  // Needs room for the six leading zeros plus at least one character of the converted text.
  if (answerSize <= 6) return kScpiQueryError;
  // The six zeros let the point move six places left even below 1 MHz. Converted text
  // 100000.000000000 becomes 000000100000.000000000, then 000000.100000000, and after the zeros
  // are stripped, 0.100000000.
  std::memcpy(answer, "000000", 6);
  int length = 0;
  int result = scpi_vl_freq2str(Device_getFrequencyFixed(device), answer + 6, answerSize - 6, &length);
  if (result != 0) {
    answer[0] = '\0';
    return result;
  }
  char* point = std::strchr(answer, '.');
  // Without a point followed by at least nine characters the answer is refused and left empty.
  if (!point || std::strlen(point) < 10) {
    answer[0] = '\0';
    return kScpiQueryError;
  }
  // Shifts the six digits before the point one place right, over the point, then writes a new
  // point six places earlier; this turns Hz into MHz.
  for (char* p = point; p > point - 6; --p) p[0] = p[-1];
  point -= 6;
  *point = '.';
  // Keeps nine decimals: the six moved digits plus three of the old decimals.
  point[10] = '\0';
  char* first = answer;
  while (first[0] == '0' && first[1] != '.') ++first;
  size_t n = std::strlen(first);
  if (n > 14) n = 14;
  std::memmove(answer, first, n);
  answer[n] = '\0';
  *answerLength = static_cast<int>(n);
  return 0;
}

int answerText(char* answer, int answerSize, int* answerLength, int n) {
  // n is an snprintf result. A negative value or one not below the buffer size means the write
  // failed or was cut, so the answer is emptied and refused.
  if (n < 0 || n >= answerSize) {
    if (answerSize > 0) answer[0] = '\0';
    *answerLength = 0;
    return kScpiQueryError;
  }
  *answerLength = n;
  return 0;
}

int answerIdentification(Device* device, char* answer, int answerSize, int* answerLength) {
  const vlfreq* maximum = DEVICE_REGISTERED(Device_getFrequencyMax) ? Device_getFrequencyMax(device) : nullptr;
  // With a registered maximum frequency the identification carries it in GHz in a 5.2 field, so 20
  // GHz prints as 20.00. Otherwise the fixed text is used.
  int n = maximum ? std::snprintf(answer, static_cast<size_t>(answerSize), "3692 0.00%5.2f-110.014.02.070000002A",
                                  vlfreq2double(maximum, nullptr) / 1e9)
                  : std::snprintf(answer, static_cast<size_t>(answerSize), "%s",
                                  "3692 0.0020.00-110.014.02.070000002A");
  return answerText(answer, answerSize, answerLength, n);
}

int answerListSize(Device* device, char* answer, int answerSize, int* answerLength) {
  // A device without a list-size entry reports 0 points.
  unsigned points = DEVICE_REGISTERED(Device_getListPointsMax) ? Device_getListPointsMax(device) : 0u;
  return answerText(answer, answerSize, answerLength,
                    std::snprintf(answer, static_cast<size_t>(answerSize), "%u", points));
}

int setPower(AnritsuState* state, ScpiLink* link, char** cursor) {
  const char* valueStart = nullptr;
  const char* terminatorEnd = nullptr;
  // L1 needs a value followed by a data terminator. Without one it is not accepted and the cursor
  // stays put.
  if (!ANRITSU_getNextParameter(*cursor, &valueStart, &terminatorEnd)) return kScpiUndefinedHeader;
  // The value and its terminator belong to L1 whatever the device does.
  char* end = *cursor + (terminatorEnd - *cursor);
  // Without a registered setter the parameter is still consumed, so the walk carries on after it.
  if (!DEVICE_REGISTERED(Device_setPower)) {
    *cursor = end;
    return 0;
  }
  // The terminator's end is nulled only for the conversion and restored afterwards, so the
  // mnemonics that follow are still read.
  const char kept = *end;
  *end = '\0';
  vlpow power = 0;
  int result = scpi_str2vl_pow(*cursor, &power, SCPI_UNIT_NO_SELECTED);
  *end = kept;
  *cursor = end;
  if (result != 0) return result;
  result = Device_setPower(state->device, &power);
  // Only changes that do not come from the panel are reported through hcupdate_powerFixed.
  if (result == 0 && !fromPanel(link)) hcupdate_powerFixed(state->device);
  return result;
}

int setStatusByte(AnritsuState* state, char** cursor) {
  char* parameter = nullptr;
  int result = _scpi_getParameters(*cursor, 1, &parameter);
  *cursor += std::strlen(*cursor);  // the parameters take the rest of the unit
  if (result != 0) return result;
  unsigned value = 0;
  result = scpi_str2uint(parameter, &value);
  if (result != 0) return result;
  // Only the low eight bits are kept, so STB 300 stores 44.
  writeStatusByte(state, static_cast<int>(value & 0xFFu));
  return 0;
}

// Closes the list. After an earlier error the device list is aborted; otherwise it is ended, and
// the end's result becomes the list error. Any error is queued, and the continuation parser is
// removed.
void endList(ScpiLink* link, Device* device) {
  printd("%d ANRITSU_paramListFreq(): no more data\n", now());
  if (DEVICE_REGISTERED(Device_setListFrequency)) {
    if (link->contError != 0)
      Device_setListFrequency(device, LIST_ABORT, nullptr);
    else
      link->contError = Device_setListFrequency(device, LIST_END, nullptr);
  }
  if (link->contError != 0) scpi_parser_error(link->contError);
  link->contParser = nullptr;
}

bool containsWord(const char* text, const char* word) {
  const char* start = text;
  const char* end = text;
  // Tests every word of the text, not just the first, until ANRITSU_isolateWord finds no more
  // words.
  for (;;) {
    ANRITSU_isolateWord(end, &start, &end);
    if (start == end) return false;
    if (ANRITSU_isWord(start, word)) return true;
  }
}

}  // namespace

void ANRITSU_init(AnritsuState* state, Device* device) {
  *state = AnritsuState{};
  state->device = device;
}

// ---- Word operations -------------------------------------------------------

void ANRITSU_isolateWord(const char* text, const char** start, const char** end) {
  const char* p = text;
  while (isSeparator(*p)) ++p;
  *start = p;
  while (*p != '\0' && !isSeparator(*p)) ++p;
  *end = p;
}

int ANRITSU_isWord(const char* text, const char* word) {
  if (!text || !word) return 0;
  const size_t n = std::strlen(word);
  if (strncasecmp(text, word, n) != 0) return 0;
  // The match must end at the text's end or at a separator, so "MHZ" does not count as "MH".
  return (text[n] == '\0' || isSeparator(text[n])) ? 1 : 0;
}

int ANRITSU_isDataTerminator(const char* text) {
  if (!text) return 0;
  for (const char* word : dataTerminators)
    if (ANRITSU_isWord(text, word)) return 1;
  return 0;
}

int ANRITSU_getNextParameter(const char* text, const char** valueStart, const char** terminatorEnd) {
  const char* value = nullptr;
  const char* valueEnd = nullptr;
  const char* terminator = nullptr;
  const char* end = nullptr;
  ANRITSU_isolateWord(text, &value, &valueEnd);
  // A value word that is itself a terminator is rejected, so "MH 10" gives 0.
  if (value != valueEnd && !ANRITSU_isDataTerminator(value)) {
    ANRITSU_isolateWord(valueEnd, &terminator, &end);
    if (terminator != end && ANRITSU_isDataTerminator(terminator)) {
      *valueStart = value;
      *terminatorEnd = end;
      return 1;
    }
  }
  *valueStart = text;
  *terminatorEnd = nullptr;
  return 0;
}

// ---- Status and device -----------------------------------------------------

void ANRITSU_setRfStatus(AnritsuState* state, int busy) {
  if (!busy)
    writeStatusByte(state, ANRITSU_STB_IDLE);
  else
    writeStatusByte(state, state->statusFlag ? ANRITSU_STB_BUSY_FLAGGED : ANRITSU_STB_BUSY);
}

void ANRITSU_configureDevice(Device* device) {
  printd("ANRITSU_configureDevice(): configuring device for Anritsu compliance\n");
  if (DEVICE_REGISTERED(Device_disableOutputBlanking)) Device_disableOutputBlanking(device);
  if (DEVICE_REGISTERED(Device_setAlcBandwidthHigh)) Device_setAlcBandwidthHigh(device);
}

void ANRITSU_setListIndex(AnritsuState* state, ScpiLink*, int index) {
  // The index is stored even when no point exists there. The next trigger then starts from it and
  // wraps to point 0 if it is still empty.
  state->listIndex = index;
  vlfreq* point = listFrequency(state->device, index);
  if (!point) {
    printd("%d ANRITSU_setListIndex() warning: selected list index does not exist\n", now());
    return;
  }
  // The status byte shows busy only while the frequency is being set.
  ANRITSU_setRfStatus(state, 1);
  Device_setFrequencyFixed(state->device, point);
  printd("%d ANRITSU_setListIndex(): jump to point %u (%llu Hz)\n", now(), static_cast<unsigned>(index),
         static_cast<unsigned long long>(point->whole));
  ANRITSU_setRfStatus(state, 0);
}

int ANRITSU_handleEvent(AnritsuState* state, ScpiLink* link, int event) {
  // Only group execute triggers are taken; every other event is left to the caller.
  if (event != VLEV_GET) return ANRITSU_NOT_LEGACY;
  if (!state->listenForGet) {
    printd("%d ANRITSU_handleEvent() error: GET, but not configured to listen\n", now());
    return ANRITSU_NOT_LEGACY;
  }
  // Takes the point at listIndex and advances the index. Past the list's end it wraps to point 0,
  // and the next trigger goes to point 1. A three-point list triggered at index 3 sets point 0.
  vlfreq* point = listFrequency(state->device, state->listIndex);
  if (point) {
    ++state->listIndex;
  } else {
    state->listIndex = 0;
    point = listFrequency(state->device, 0);
    if (!point) {
      printd("%d ANRITSU_handleEvent(): GET, but list is empty\n", now());
      return 0;
    }
    state->listIndex = 1;
  }
  ANRITSU_setRfStatus(state, 1);
  Device_setFrequencyFixed(state->device, point);
  ANRITSU_setRfStatus(state, 0);
  // The host's copy of the frequency is refreshed on the 1st, 33rd, 65th and later such trigger
  // steps, and never for panel links.
  if (!fromPanel(link) && state->triggerSteps % 32 == 0) hcupdate_frequencyFixed(state->device);
  ++state->triggerSteps;
  return 0;
}

// ---- Frequency list --------------------------------------------------------

int ANRITSU_paramListFreq(ScpiLink* link, char* text, char*, int, int, int) {
  Device* device = anritsu.device;
  // The first call of a list, when the parser is not yet installed, installs it, resets the idle
  // count and starts the device list. If the device has no list entry, the list error is preset so
  // no point is added.
  if (link->contParser != ANRITSU_paramListFreq) {
    link->contParser = ANRITSU_paramListFreq;
    link->contIndex = 0;
    if (DEVICE_REGISTERED(Device_setListFrequency)) {
      link->contError = 0;
      Device_setListFrequency(device, LIST_START, nullptr);
    } else {
      link->contError = kScpiUndefinedHeader;
    }
  }
  printd("%d ANRITSU_paramListFreq(): command <%s>\n", now(), text);

  bool added = false;
  char* rest = text;
  const char* valueStart = nullptr;
  const char* terminatorEnd = nullptr;
  // Each pass takes one value-terminator pair, so "1.5 GH 2 GH" adds two points. The loop stops at
  // the first conversion or device error, which stays in contError.
  while (link->contError == 0 && ANRITSU_getNextParameter(rest, &valueStart, &terminatorEnd)) {
    char* value = rest + (valueStart - rest);
    char* end = rest + (terminatorEnd - rest);
    // The terminator's end is nulled only for the conversion and then restored, because the rest
    // of the text is still scanned.
    const char kept = *end;
    *end = '\0';
    vlfreq frequency{};
    int result = scpi_str2vl_freq(value, &frequency);
    *end = kept;
    rest = end;
    link->contError = result;
    if (result != 0) break;
    result = DEVICE_REGISTERED(Device_setListFrequency) ? Device_setListFrequency(device, LIST_ADD, &frequency) : kScpiUndefinedHeader;
    link->contError = result;
    added = true;
    printd("%d ANRITSU_paramListFreq(): add %llu\n", now(), static_cast<unsigned long long>(frequency.whole));
  }

  // ZEL anywhere in the rest of the text ends the list, and a unit that added a point resets the
  // idle count. Otherwise the list ends on the 12th point-less unit in a row, when contIndex is
  // already 11 before its post-increment.
  if (containsWord(rest, "ZEL")) {
    endList(link, device);
  } else if (added) {
    link->contIndex = 0;
  } else if (link->contIndex++ > LIST_IDLE_LIMIT) {
    endList(link, device);
  }
  return 0;
}

// ---- Units -----------------------------------------------------------------

int ANRITSU_parseNode(AnritsuState* state, ScpiLink* link, char** cursor, char* answer, int answerSize, int,
                      int* answerLength) {
  *answerLength = 0;
  Device* device = state->device;
  int kind = SCPI_KIND_NONE;
  // In command-list mode scpi_checkNode answers through processNode instead of reading the cursor,
  // and the kind it writes is never looked at here.
  auto is = [&](const char* keyword) { return scpi_checkNode(keyword, cursor, &kind, link) != 0; };

  if (is("*CLS")) {
    writeStatusByte(state, 0);
    return 0;
  }
  if (is("*TRG")) return ANRITSU_handleEvent(state, link, VLEV_GET);
  if (is("CSB")) {
    writeStatusByte(state, 0);
    return 0;
  }
  // Accepted and ignored.
  if (is("FB0") || is("FB1")) return 0;
  if (is("GTF")) {
    state->listenForGet = 1;
    return 0;
  }
  if (is("GTO")) {
    state->listenForGet = 0;
    return 0;
  }
  if (is("L1")) return setPower(state, link, cursor);
  if (is("LS0")) {
    state->statusFlag = 0;
    return 0;
  }
  if (is("LS1")) {
    state->statusFlag = 1;
    return 0;
  }
  // MB1 is compared case-sensitively, on its first three characters only, and without
  // scpi_checkNode. It therefore needs no separator after it and never goes through processNode.
  if (std::strncmp(*cursor, "MB1", 3) == 0) {
    *cursor += 3;
    return 0;
  }
  if (is("OF1")) return answerFrequency(device, answer, answerSize, answerLength);
  if (is("OI")) return answerIdentification(device, answer, answerSize, answerLength);
  if (is("OZN") || is("OZS")) return answerListSize(device, answer, answerSize, answerLength);
  if (is("RF0")) {
    // RF0 turns the output off without the busy status that RF1 shows around its changes.
    Device_disableRf(device);
    if (!fromPanel(link)) hcupdate_rfOutputState(device);
    return 0;
  }
  if (is("RF1")) {
    ANRITSU_setRfStatus(state, 1);
    ANRITSU_configureDevice(device);
    Device_enableRf(device);
    if (!fromPanel(link)) hcupdate_rfOutputState(device);
    ANRITSU_setRfStatus(state, 0);
    return 0;
  }
  if (is("SQ0")) return 0;
  if (is("SQ1")) {
    ANRITSU_configureDevice(device);
    return 0;
  }
  if (is("STB")) return setStatusByte(state, cursor);
  // ZL hands the rest of the unit to the list parser, which stays installed for later units. The
  // null cursor tells ANRITSU_parse that the unit is used up.
  if (is("ZL")) {
    ANRITSU_configureDevice(device);
    ANRITSU_paramListFreq(link, *cursor, answer, answerSize, 0, 0);
    *cursor = nullptr;
    return 0;
  }
  int index = SCPI_NO_INDEX;
  // ZS takes its list index from a numeric suffix, so ZS5 jumps to point 5. Without a suffix the
  // index is SCPI_NO_INDEX.
  if (scpi_checkNodeWithIndex("ZS", cursor, &kind, &index, link)) {
    ANRITSU_setListIndex(state, link, index);
    return 0;
  }
  // Nothing matched, so the unit is left for the SCPI command tree.
  return ANRITSU_NOT_LEGACY;
}

int ANRITSU_parse(AnritsuState* state, ScpiLink* link, const char* unit, char* answer, int answerSize, int spare,
                  int* answerLength) {
  *answerLength = 0;
  const size_t length = std::strlen(unit);
  // Units longer than the local buffer are refused rather than cut.
  if (length > ANRITSU_UNIT_MAX) return kScpiOutOfMemory;
  char text[ANRITSU_UNIT_MAX + 1];
  // The unit is copied because mnemonics write into the text: L1 and the list parser null a
  // terminator's end for a moment.
  std::memcpy(text, unit, length + 1);

  char* cursor = text;
  int result = 0;
  // Runs mnemonics one after another, as in "RF1 L1 10 DM", until the unit is used up, a list has
  // taken it, or one mnemonic answers non-zero. The result of the last one run is returned.
  for (;;) {
    result = ANRITSU_parseNode(state, link, &cursor, answer, answerSize, spare, answerLength);
    if (!cursor) break;
    while (isSeparator(*cursor)) ++cursor;
    if (*cursor == '\0' || result != 0) break;
  }
  return result;
}
