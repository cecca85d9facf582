/*
 * Runs the list commands and queries as continuation parsers. The first unit installs the function
 * in link->contParser, and that function then gets the link's further units until finish clears it
 * and reports contError once. Settings drive a device setter in the order BEGIN, one VALUE per
 * value, then COMMIT or ABORT once the last part arrives. Queries stream getter values by index
 * across answer parts. The test-set command gathers items in the link and hands them over whole at
 * the end.
 */
#include "remote/scpi_listparser.h"
#include "foundation/scpi_errors.h"

#include <cctype>
#include <cfloat>
#include <cstring>
#include <type_traits>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/testset.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"

namespace {

// Longest text of one list value in an answer.
constexpr int kValueMax = 64;
// A list answer part longer than this is logged.
constexpr int kDebugPartSize = 1000;

// Null while parser is null.
Device* device() { return parser ? parser->device : nullptr; }

template <class T>
using Setter = int (*)(Device*, int, const T*);
template <class T>
using Getter = T* (*)(Device*, int);
using Limit = double (*)(Device*);
template <class T>
using Parse = int (*)(char*, T*);
template <class T>
using Format = int (*)(const T*, char*, int, int*);

struct Limits {
  Limit min;
  Limit max;
};

int parsePower(char* text, vlpow* out) { return scpi_str2vl_pow(text, out, 0); }

// Returns unregistered when the device has no such entry.
double limitValue(Limit entry, double unregistered) {
  return DEVICE_REGISTERED(entry) ? entry(device()) : unregistered;
}

// Ends a list: the parser leaves the link and its error is reported once.
void finish(ScpiLink* link) {
  scpi_parser_error(link->contError);
  link->contParser = nullptr;
}

template <class T>
int setList(ScpiLink* link, char* unit, int bufferFull, ScpiContParser self, Setter<T> setter, Parse<T> parse,
            const Limits* limits) {
  // The first unit of a list opens it on the device. When no setter is registered, every value
  // fails with kScpiUndefinedHeader.
  const bool registered = DEVICE_REGISTERED(setter);
  if (link->contParser != self) {
    link->contParser = self;
    link->contError = registered ? 0 : kScpiUndefinedHeader;
    if (registered) setter(device(), SCPI_LIST_BEGIN, nullptr);
  }
  char* rest = unit;
  char* value = nullptr;
  // After the first error, the values of this part and of later parts are no longer parsed, but
  // the list still runs until its last part.
  while (link->contError == 0 && rest) {
    // A result of 1 marks the unit's last parameter, so the loop ends after it; 0 means none was
    // left.
    const int found = scpi_getNextParameter(rest, &value, &rest);
    if (found == 0) break;
    if (found == 1) rest = nullptr;
    T parsed{};
    link->contError = parse(value, &parsed);
    if (link->contError != 0) break;
    // Only the delay and dwell lists pass limits. Example: with a minimum of 0.001 s, a value of 0
    // is stored as 0.001. A missing maximum leaves that side open through DBL_MAX.
    if constexpr (std::is_same_v<T, double>) {
      if (limits) {
        const double low = limitValue(limits->min, 0.0);
        const double high = limitValue(limits->max, DBL_MAX);
        if (parsed < low) parsed = low;
        if (parsed > high) parsed = high;
      }
    }
    link->contError = registered ? setter(device(), SCPI_LIST_VALUE, &parsed) : kScpiUndefinedHeader;
  }
  // While bufferFull is set, more parts follow, so the device list stays open and the parser stays
  // on the link.
  if (bufferFull) return 0;
  // COMMIT only when every value was accepted. Otherwise ABORT runs and the first error is kept.
  if (registered) {
    if (link->contError != 0)
      setter(device(), SCPI_LIST_ABORT, nullptr);
    else
      link->contError = setter(device(), SCPI_LIST_COMMIT, nullptr);
  }
  finish(link);
  return 0;
}

// One part of a list answer: values from contIndex on until the room is used
// up; the last value may run past the room by its text and comma.
template <class T>
int queryList(ScpiLink* link, char* unit, char* answer, int answerSize, ScpiContParser self, Getter<T> getter,
              Format<T> format) {
  const bool registered = DEVICE_REGISTERED(getter);
  // A new query starts at index 0, and any parameter is rejected.
  if (link->contParser != self) {
    link->contParser = self;
    link->contIndex = 0;
    link->contError = !scpi_isEmptyCommand(unit) ? kScpiParameterNotAllowed : registered ? 0 : kScpiUndefinedHeader;
  }
  int length = 0;
  bool ended = link->contError != 0;
  while (!ended && length < answerSize) {
    const T* value = getter(device(), link->contIndex);
    // A null value ends the list. Example: for three values and ample room, indices 0 to 2 give
    // "a,b,c", and index 3 returns null.
    if (!value) {
      ended = true;
      break;
    }
    char text[kValueMax + 1];
    int n = 0;
    const int result = format(value, text, sizeof text, &n);
    if (result != 0) {
      link->contError = result;
      ended = true;
      break;
    }
    // The comma goes before every value except the list's first, so a continuing part starts with
    // a comma and joins the previous part.
    if (link->contIndex > 0) answer[length++] = ',';
    std::memcpy(answer + length, text, static_cast<size_t>(n));
    length += n;
    ++link->contIndex;
  }
  if (length > kDebugPartSize) printd("paramListParser: list answer part of %d bytes\n", length);
  // When the room ran out first, the parser stays installed and the next call goes on from
  // contIndex.
  if (ended) finish(link);
  return length;
}

// Delay and dwell lists: MINimum or MAXimum answer a limit without streaming.
int timeQuery(ScpiLink* link, char* unit, char* answer, int answerSize, ScpiContParser self, Getter<double> getter,
              const Limits& limits) {
  // Only the first unit, with a parameter, takes this path. Exactly one word is accepted, and the
  // answer is the limit alone, with no list state.
  if (link->contParser != self && !scpi_isEmptyCommand(unit)) {
    char* word = nullptr;
    char* rest = nullptr;
    if (scpi_getNextParameter(unit, &word, &rest) != 1) {
      scpi_parser_error(kScpiParameterNotAllowed);
      return 0;
    }
    Limit entry = scpi_isParam("MINimum", word) ? limits.min : scpi_isParam("MAXimum", word) ? limits.max : nullptr;
    if (!entry || !DEVICE_REGISTERED(entry)) {
      scpi_parser_error(kScpiUndefinedHeader);
      return 0;
    }
    const double value = entry(device());
    int length = 0;
    const int result = scpi_vl_time2str(&value, answer, answerSize, &length);
    if (result != 0) {
      scpi_parser_error(result);
      return 0;
    }
    return length;
  }
  // An empty unit, or a list already running, streams the values.
  return queryList<double>(link, unit, answer, answerSize, self, getter, scpi_vl_time2str);
}

int testSetType(char letter) {
  static constexpr char kLetters[] = "OFPJIDRM";
  const char* at = std::strchr(kLetters, std::toupper(static_cast<unsigned char>(letter)));
  // strchr would find the table's own terminator for a NUL letter, hence the test of letter.
  // Letters outside the table give -1.
  return letter != '\0' && at ? static_cast<int>(at - kLetters) : -1;
}

}  // namespace

// ---- Settings --------------------------------------------------------------

int paramListParser_ListFreqCmd(ScpiLink* link, char* unit, char*, int, int bufferFull, int) {
  return setList<vlfreq>(link, unit, bufferFull, paramListParser_ListFreqCmd, Device_setListFrequency,
                         scpi_str2vl_freq, nullptr);
}

int paramListParser_ListPowCmd(ScpiLink* link, char* unit, char*, int, int bufferFull, int) {
  return setList<vlpow>(link, unit, bufferFull, paramListParser_ListPowCmd, Device_setListPower, parsePower, nullptr);
}

int paramListParser_ListPhasCmd(ScpiLink* link, char* unit, char*, int, int bufferFull, int) {
  return setList<double>(link, unit, bufferFull, paramListParser_ListPhasCmd, Device_setListPhase, scpi_str2vl_angle,
                         nullptr);
}

int paramListParser_ListDelCmd(ScpiLink* link, char* unit, char*, int, int bufferFull, int) {
  // The limit entries are read on each call.
  const Limits now{Device_getListDelayTimeMin, Device_getListDelayTimeMax};
  return setList<double>(link, unit, bufferFull, paramListParser_ListDelCmd, Device_setListDelayTime, scpi_str2vl_time,
                         &now);
}

int paramListParser_ListDwelCmd(ScpiLink* link, char* unit, char*, int, int bufferFull, int) {
  const Limits now{Device_getListDwellTimeMin, Device_getListDwellTimeMax};
  return setList<double>(link, unit, bufferFull, paramListParser_ListDwelCmd, Device_setListDwellTime, scpi_str2vl_time,
                         &now);
}

// ---- Queries ---------------------------------------------------------------

int paramListParser_ListFreqQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int, int) {
  return queryList<vlfreq>(link, unit, answer, answerSize, paramListParser_ListFreqQuery, Device_getListFrequency,
                           scpi_vl_freq2str);
}

int paramListParser_ListFreqBandQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int, int) {
  return queryList<vlfreq>(link, unit, answer, answerSize, paramListParser_ListFreqBandQuery,
                           Device_getListFrequencyBand, scpi_vl_freq2str);
}

int paramListParser_ListPowQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int, int) {
  return queryList<vlpow>(link, unit, answer, answerSize, paramListParser_ListPowQuery, Device_getListPower,
                          scpi_vl_pow2str);
}

int paramListParser_ListPhasQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int, int) {
  return queryList<double>(link, unit, answer, answerSize, paramListParser_ListPhasQuery, Device_getListPhase,
                           scpi_vl_angle2str);
}

int paramListParser_ListDelQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int, int) {
  const Limits now{Device_getListDelayTimeMin, Device_getListDelayTimeMax};
  return timeQuery(link, unit, answer, answerSize, paramListParser_ListDelQuery, Device_getListDelayTime, now);
}

int paramListParser_ListDwelQuery(ScpiLink* link, char* unit, char* answer, int answerSize, int, int) {
  const Limits now{Device_getListDwellTimeMin, Device_getListDwellTimeMax};
  return timeQuery(link, unit, answer, answerSize, paramListParser_ListDwelQuery, Device_getListDwellTime, now);
}

// ---- Test-set definition ---------------------------------------------------

int paramListParser_AteTestSetCmd(ScpiLink* link, char* unit, char*, int, int bufferFull, int) {
  const bool registered = DEVICE_REGISTERED(Automeasure_setTestSetDefinition);
  // A new definition starts with no items.
  if (link->contParser != paramListParser_AteTestSetCmd) {
    link->contParser = paramListParser_AteTestSetCmd;
    link->contError = registered ? 0 : kScpiUndefinedHeader;
    link->contItemCount = 0;
  }
  // Items of every part are kept until the last one; the store takes one
  // item more than a definition may hold, so a longer list still reaches the
  // entry as too long, and nothing is written past the store.
  constexpr int kStore = TESTSET_MAX_ITEMS + 1;
  char* rest = unit;
  char* value = nullptr;
  while (rest) {
    const int found = scpi_getNextParameter(rest, &value, &rest);
    if (found == 0) break;
    if (found == 1) rest = nullptr;
    const int type = testSetType(value[0]);
    // Items with an unknown leading letter are skipped, and no error is raised.
    if (type < 0) continue;
    double number = -1.0;
    // Only the spot type carries a number, which is taken from the text after its letter; the
    // other types keep -1. Once an error is set, numbers are not parsed, but the items are still
    // counted.
    if (type == TESTSET_TYPE_SPOT && link->contError == 0) {
      const int result = scpi_str2double(value + 1, &number);
      if (result != 0) link->contError = result;
    }
    // Items past the store are dropped, and the count stays at kStore.
    if (link->contItemCount < kStore) {
      link->contItems[link->contItemCount] = TestSetItem{type, number};
      ++link->contItemCount;
    }
  }
  if (bufferFull) return 0;
  // The end item goes at most at index TESTSET_MAX_ITEMS + 1, the last slot of contItems.
  link->contItems[link->contItemCount] = TestSetItem{TESTSET_TYPE_END, -1.0};
  if (link->contError == 0) link->contError = Automeasure_setTestSetDefinition(device(), link->contItems);
  // Reset so that the next definition starts empty, even after a failure.
  link->contItemCount = 0;
  finish(link);
  return 0;
}
