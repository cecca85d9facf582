// The root keywords DISPlay, MEMory[n] and OUTPut[n]: the panel's display,
// the user files (list and flatness files, user memory), the raw buffers of
// the sampling board with a fixed test pattern, and the RF output.
#include <array>
#include <cctype>
#include <cstddef>
#include <string_view>

#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlstuff.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "scpi_tree/tree_memory_callbacks.h"

namespace {

// Room for the longest path the path entries build: a folder below
// /velmora/cust and a name of at most kNameLength characters.
constexpr size_t kPathRoom = 256;
constexpr size_t kNameLength = 64;
// Room for a list name an entry writes back.
constexpr size_t kNameRoom = 256;
// The filtered buffers of one channel leave as this many stages.
constexpr int kFilteredStages = 6;

// 55 floats, five rows of eleven: row r holds 1 + r/10, 2 + r/10, ... 11 + r/10.
constexpr std::array<float, 55> makeTestPattern() {
  std::array<float, 55> t{};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 11; ++c) t[size_t(r * 11 + c)] = static_cast<float>((10.0 * (c + 1) + r) / 10.0);
  return t;
}
constexpr std::array<float, 55> ramTestPattern = makeTestPattern();
static_assert(sizeof ramTestPattern == 220);

int memoryGate(ScpiWalk* w) { return scpi_tree_suffixGate(w, 0, Device_setMemoryIndex); }
int outputGate(ScpiWalk* w) { return scpi_tree_suffixGate(w, 0, Device_setOutputIndex); }

// ---- Parameters ------------------------------------------------------------------

// The unit's parameters, at most max of them: their count, or the error.
int parameters(ScpiWalk* w, char** out, int max) {
  if (scpi_analyse_isCbufFull()) return kScpiQueueOverflow;
  char* cursor = w->cursor;
  int n = 0;
  while (cursor) {
    char* start = nullptr;
    char* next = nullptr;
    const int r = scpi_getNextParameter(cursor, &start, &next);
    if (r == 0) break;
    if (n == max) return kScpiParameterNotAllowed;
    out[n++] = start;
    cursor = r == 2 ? next : nullptr;
  }
  return n;
}

// A client's name becomes a path below the user folders: only a plain base
// name may, so no name reaches outside them.
int plainName(const char* name) {
  const std::string_view n(name);
  if (n.empty() || n.size() > kNameLength || n == "." || n == "..") return kScpiIllegalParameterValue;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return kScpiIllegalParameterValue;
  return 0;
}

// A quoted name, checked.
int nameOf(char* parameter, char** name) {
  int r = scpi_str2chararray(parameter, name);
  if (r == 0) r = plainName(*name);
  return r;
}

// Exactly one quoted name, checked; false with the error set otherwise.
bool oneName(ScpiWalk* w, char** name) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return false;
  w->error = nameOf(p, name);
  return w->error == 0;
}

// One parameter: ALL, passed as "*", or a name.
bool nameOrAll(ScpiWalk* w, const char** name) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return false;
  if (scpi_isParam("ALL", p)) {
    *name = "*";
    return true;
  }
  char* n = nullptr;
  w->error = nameOf(p, &n);
  *name = n;
  return w->error == 0;
}

// ---- Transfers -------------------------------------------------------------------

void sendFile(ScpiWalk* w, const char* path, bool header, BdDoneCallback done) {
  scpi_exec_startBdSend_file(&w->link->txBlock, path, done, parser);
  w->error = header ? scpi_exec_bdSend_asciiHeader(&w->link->txBlock) : 0;
}

void receiveFile(ScpiWalk* w, const char* path, const char* header, BdDoneCallback done) {
  scpi_exec_startBdReceive_file(&w->link->rxBlock, path, done, done ? parser : nullptr, header ? header : "");
  w->error = 0;
}

// ---- FILE:CORRection:FLATness ------------------------------------------------------

int flatnessPath(ScpiWalk* w, const char* name, char (&path)[kPathRoom]) {
  path[0] = '\0';
  return Device_getFlatnessAbsolutePath(w->device, name, path, sizeof path);
}

void flatnessData(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_getFlatnessAbsolutePath)) return;
  char path[kPathRoom];
  if (scpi_tree_isQuery(w)) {
    char* name = nullptr;
    if (!oneName(w, &name)) return;
    if ((w->error = flatnessPath(w, name, path)) == 0) sendFile(w, path, true, nullptr);
    return;
  }
  if (!DEVICE_REGISTERED(Device_flatnessStore)) return;
  char* p[2] = {};
  const int n = parameters(w, p, 2);
  if (n != 2) {
    w->error = n < 0 ? n : kScpiMissingParameter;
    return;
  }
  char* name = nullptr;
  if ((w->error = nameOf(p[0], &name)) != 0) return;
  if ((w->error = flatnessPath(w, name, path)) == 0) receiveFile(w, path, p[1], nullptr);
}

void flatnessRead(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_getFlatnessAbsolutePath)) return;
  char* name = nullptr;
  char path[kPathRoom];
  if (!oneName(w, &name)) return;
  if ((w->error = flatnessPath(w, name, path)) == 0) sendFile(w, path, false, nullptr);
}

void flatnessWrite(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_getFlatnessAbsolutePath)) return;
  char* name = nullptr;
  char path[kPathRoom];
  if (!oneName(w, &name)) return;
  if ((w->error = flatnessPath(w, name, path)) == 0) receiveFile(w, path, nullptr, nullptr);
}

void flatnessDelete(ScpiWalk* w) {
  const char* name = nullptr;
  if (DEVICE_REGISTERED(Device_flatnessDelete) && nameOrAll(w, &name))
    w->error = Device_flatnessDelete(w->device, name);
}

// One checked name handed to the entry; its result is the error.
template <auto* E>
void nameCall(ScpiWalk* w) {
  char* name = nullptr;
  if (DEVICE_REGISTERED(*E) && oneName(w, &name)) w->error = (*E)(w->device, name);
}

template <auto* E>
void namePeek(ScpiWalk* w) {
  char* name = nullptr;
  unsigned value = 0;
  if (!DEVICE_REGISTERED(*E) || !oneName(w, &name)) return;
  if ((w->error = (*E)(w->device, name, &value)) == 0) w->error = scpi_tree_answer(w, "%u", value);
}

// ---- FILE:DELete:ALL, FILE:FREE ------------------------------------------------------

void deleteAll(ScpiWalk* w) { w->error = vlstuff_deleteUserMemory(); }

void freeMemory(ScpiWalk* w) {
  long long freeBytes = 0, usedBytes = 0;
  if ((w->error = vlstuff_getUserMemoryStats(&freeBytes, &usedBytes)) == 0)
    w->error = scpi_tree_answer(w, "%lld,%lld", usedBytes, freeBytes);
}

// ---- FILE:LIST -------------------------------------------------------------------------

int answerName(ScpiWalk* w, int (*entry)(Device*, char*)) {
  char name[kNameRoom] = "";
  const int r = entry(w->device, name);
  if (r != 0) return r;
  // The default of an unregistered entry leaves no name to answer.
  if (name[0] == '\0') return kScpiUndefinedHeader;
  return scpi_chararray2str(name, w->answer, w->answerSize, &w->answerLength);
}

// The list names; these entries are called without the registration test.
void listName(ScpiWalk* w) {
  if (!scpi_tree_isQuery(w)) {
    char* name = nullptr;
    if (oneName(w, &name)) w->error = Device_setCurrentListName(w->device, name);
    return;
  }
  char* p[1] = {};
  const int n = parameters(w, p, 1);
  if (n < 0) {
    w->error = n;
    return;
  }
  if (n == 0) {
    w->error = answerName(w, Device_getCurrentListName);
    return;
  }
  static constexpr struct {
    const char* word;
    int (*const* entry)(Device*, char*);
  } kSteps[] = {{"NEXT", &Device_getNextListName},
                {"PREVious", &Device_getPrevListName},
                {"FIRSt", &Device_getFirstListName},
                {"LAST", &Device_getLastListName}};
  for (const auto& s : kSteps)
    if (scpi_isParam(s.word, p[0])) {
      w->error = answerName(w, *s.entry);
      return;
    }
}

bool listTransfersRegistered() {
  return DEVICE_REGISTERED(Device_storeList) && DEVICE_REGISTERED(Device_getListAbsolutePath);
}

// An absent or empty name stands for the current list (null to the entries).
int listPath(ScpiWalk* w, const char* name, char (&path)[kPathRoom]) {
  path[0] = '\0';
  return Device_getListAbsolutePath(w->device, name, path, sizeof path);
}

int optionalName(char* parameter, char** name) {
  *name = nullptr;
  if (!parameter) return 0;
  char* n = nullptr;
  int r = scpi_str2chararray(parameter, &n);
  if (r != 0 || n[0] == '\0') return r;
  if ((r = plainName(n)) == 0) *name = n;
  return r;
}

void listSend(ScpiWalk* w, bool header) {
  if (!w->link || !listTransfersRegistered()) return;
  char* p[1] = {};
  const int n = parameters(w, p, 1);
  char* name = nullptr;
  if ((w->error = n < 0 ? n : optionalName(p[0], &name)) != 0) return;
  char path[kPathRoom];
  if ((w->error = listPath(w, name, path)) != 0) return;
  // A failed store would send the file of an earlier list.
  if (!name && (w->error = Device_storeList(w->device, nullptr)) != 0) return;
  sendFile(w, path, header, MemFileListRead_Callback);
}

void listReceive(ScpiWalk* w, char* nameParameter, char* header) {
  char* name = nullptr;
  if ((w->error = optionalName(nameParameter, &name)) != 0) return;
  char path[kPathRoom];
  if ((w->error = listPath(w, name, path)) == 0) receiveFile(w, path, header, MemFileListWrite_Callback);
}

// Query: send with header. Setting: name and block header, or the header
// alone for the current list.
void listData(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    listSend(w, true);
    return;
  }
  if (!w->link || !listTransfersRegistered()) return;
  char* p[2] = {};
  const int n = parameters(w, p, 2);
  if (n <= 0) {
    w->error = n < 0 ? n : kScpiMissingParameter;
    return;
  }
  if (n == 1)
    listReceive(w, nullptr, p[0]);
  else
    listReceive(w, p[0], p[1]);
}

void listRead(ScpiWalk* w) { listSend(w, false); }

void listWrite(ScpiWalk* w) {
  if (!w->link || !listTransfersRegistered()) return;
  char* p[1] = {};
  const int n = parameters(w, p, 1);
  if (n < 0) {
    w->error = n;
    return;
  }
  listReceive(w, p[0], nullptr);
}

void listDelete(ScpiWalk* w) {
  const char* name = nullptr;
  if (DEVICE_REGISTERED(Device_deleteList) && nameOrAll(w, &name)) w->error = Device_deleteList(w->device, name);
}

void listLoad(ScpiWalk* w) {
  if (!scpi_tree_isQuery(w)) {
    nameCall<&Device_loadList>(w);
    return;
  }
  if (DEVICE_REGISTERED(Device_getLoadedListName) && scpi_tree_noParameter(w)) {
    char name[kNameRoom] = "";
    if ((w->error = Device_getLoadedListName(w->device, name)) == 0)
      w->error = scpi_chararray2str(name, w->answer, w->answerSize, &w->answerLength);
  }
}

// ---- RAM ---------------------------------------------------------------------------------

// A buffer of the board, sent as it stands without header.
void sendBuffer(ScpiWalk* w, int bytes, const void* data) {
  // A negative count is a failure of the board, not a length.
  if (bytes < 0 || (bytes > 0 && !data)) {
    w->error = kScpiExecutionError;
    return;
  }
  scpi_exec_startBdSend_memory(&w->link->txBlock, unsigned(bytes), data, nullptr, nullptr);
  w->error = 0;
}

// The stage is the suffix of FD[n], FNA[n] or FNB[n], unchanged.
int stageOf(const ScpiWalk* w) { return w->index[2]; }

void fdRead(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_getPhaseNoiseFdBuffer)) return;
  void* data = nullptr;
  int transfer = 0;
  const int bytes = Device_getPhaseNoiseFdBuffer(w->device, stageOf(w), &data, &transfer);
  sendBuffer(w, bytes, data);
}

void fdSize(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_getPhaseNoiseFdBufferSize))
    w->error = scpi_tree_answer(w, "%d", Device_getPhaseNoiseFdBufferSize(w->device, stageOf(w)));
}

template <int Channel>
void filteredRead(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_getPhaseNoiseFbuffer)) return;
  void* data = nullptr;
  const int bytes = Device_getPhaseNoiseFbuffer(w->device, Channel, stageOf(w), &data);
  sendBuffer(w, bytes, data);
}

// The six stages of one channel back to back in one transfer; a stage
// without a buffer stays in the list as an empty fragment, so the fragment
// words always name six stages.
template <int Channel>
void filteredStages(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_getPhaseNoiseFbuffer)) return;
  static const char kEmpty = 0;
  printd("get filtered samples (%c): ", Channel == 0 ? 'A' : 'B');
  scpi_exec_bd_clearFragments(w->link);
  for (int stage = 0; stage < kFilteredStages; ++stage) {
    void* data = nullptr;
    const int bytes = Device_getPhaseNoiseFbuffer(w->device, Channel, stage, &data);
    printd(stage + 1 < kFilteredStages ? "%d / " : "%d\n", bytes);
    if (bytes < 0 || (bytes > 0 && !data)) {
      scpi_exec_bd_clearFragments(w->link);
      w->error = kScpiExecutionError;
      return;
    }
    const void* fragment = bytes > 0 ? data : &kEmpty;
    if ((w->error = scpi_exec_bd_appendFragment(w->link, unsigned(bytes), fragment)) != 0) return;
  }
  scpi_exec_startBdSend_fragmentedMemory(&w->link->txBlock, nullptr, nullptr);
  w->error = 0;
}

void filteredSize(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_getFNSize)) w->error = scpi_tree_answer(w, "%d", Device_getFNSize(w->device, stageOf(w)));
}

// Called without the registration test: unregistered, it answers 0.
void filteredSamples(ScpiWalk* w) {
  w->error = scpi_tree_answer(w, "%d", Device_getFNSamplesCount(w->device, stageOf(w)));
}

template <bool Header>
void testPattern(ScpiWalk* w) {
  if (!w->link) return;
  scpi_exec_startBdSend_memory(&w->link->txBlock, sizeof ramTestPattern, ramTestPattern.data(), nullptr, nullptr);
  w->error = Header ? scpi_exec_bdSend_asciiHeader(&w->link->txBlock) : 0;
}

// ---- DISPlay -------------------------------------------------------------------------------

// The panel's display state: without a panel the settings fail with -241.
void displayEnable(ScpiWalk* w) {
  scpi_node_bool(SCPI_NODE_ARGS(w), hcupdate_isDisplayEnabled, hcupdate_enableDisplay, hcupdate_disableDisplay);
}

constexpr ScpiEnumValue kOffModes[] = {
    {"QUICk", "QUIC", &Device_isOutputOffModeQuick, &Device_setOutputOffModeQuick},
    {"FULL", "FULL", &Device_isOutputOffModeFull, &Device_setOutputOffModeFull},
};

#define M "MEMory[n]:"
#define FLAT M "FILE:CORRection:FLATness:"
const ScpiRow kRows[] = {
    {"DISPlay:ENABle", SCPI_BOTH, displayEnable},

    {"MEMory[n]", SCPI_ROW_GATE, nullptr, nullptr, memoryGate},
    {FLAT "DATA", SCPI_BOTH, flatnessData},
    {FLAT "DELete", SCPI_SETTING, flatnessDelete},
    {FLAT "LOAD", SCPI_SETTING, nameCall<&Device_flatnessLoad>},
    {FLAT "PEEK", SCPI_QUERY, namePeek<&Device_flatnessPeek>},
    {FLAT "READ", SCPI_QUERY, flatnessRead},
    {FLAT "STORe", SCPI_SETTING, nameCall<&Device_flatnessStore>},
    {FLAT "WRITe", SCPI_SETTING, flatnessWrite},
    {M "FILE:DELete:ALL", SCPI_EVENT, deleteAll},
    {M "FILE:FREE[:ALL]", SCPI_QUERY_NO_PARAMETERS, freeMemory},
    {M "FILE:LIST", SCPI_BOTH, listName},
    {M "FILE:LIST:DATA", SCPI_BOTH, listData},
    {M "FILE:LIST:DELete", SCPI_SETTING, listDelete},
    {M "FILE:LIST:LOAD", SCPI_BOTH, listLoad},
    {M "FILE:LIST:PEEK", SCPI_QUERY, namePeek<&Device_peekList>},
    {M "FILE:LIST:READ", SCPI_QUERY, listRead},
    {M "FILE:LIST:STORe", SCPI_SETTING, nameCall<&Device_storeList>},
    {M "FILE:LIST:WRITe", SCPI_SETTING, listWrite},
    {M "RAM:FD[n]:READ", SCPI_QUERY, fdRead},
    {M "RAM:FD[n]:SIZE", SCPI_QUERY_NO_PARAMETERS, fdSize},
    // The plain keywords before their suffixed forms.
    {M "RAM:FNA:READ", SCPI_QUERY, filteredStages<0>},
    {M "RAM:FNB:READ", SCPI_QUERY, filteredStages<1>},
    {M "RAM:FNA[n]:READ", SCPI_QUERY, filteredRead<0>},
    {M "RAM:FNA[n]:SIZE", SCPI_QUERY_NO_PARAMETERS, filteredSize},
    {M "RAM:FNA[n]:SAMPles", SCPI_QUERY_NO_PARAMETERS, filteredSamples},
    {M "RAM:FNB[n]:READ", SCPI_QUERY, filteredRead<1>},
    {M "RAM:FNB[n]:SIZE", SCPI_QUERY_NO_PARAMETERS, filteredSize},
    {M "RAM:FNB[n]:SAMPles", SCPI_QUERY_NO_PARAMETERS, filteredSamples},
    {M "RAM:TEST:DATA", SCPI_QUERY_NO_PARAMETERS, testPattern<true>},
    {M "RAM:TEST:READ", SCPI_QUERY_NO_PARAMETERS, testPattern<false>},

    {"OUTPut[n]", SCPI_ROW_GATE, nullptr, nullptr, outputGate},
    scpi_row("OUTPut[n][:STATe]", SCPI_BOTH, scpi_bool(&Device_isRfEnabled, &Device_enableRf, &Device_disableRf),
             hcupdate_rfOutputState),
    scpi_row("OUTPut[n]:BLANking[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isOutputBlankingEnabled, &Device_enableOutputBlanking,
                       &Device_disableOutputBlanking)),
    scpi_row("OUTPut[n]:OFF:MODE", SCPI_BOTH, scpi_enum(kOffModes), nullptr, SCPI_MARK_PARAMETER_113),
    scpi_row("OUTPut[n]:PROTection", SCPI_BOTH,
             scpi_bool(&Device_isOutputProtectionEnabled, &Device_enableOutputProtection,
                       &Device_disableOutputProtection)),
};
#undef FLAT
#undef M

}  // namespace

extern const ScpiTable scpi_memory_table;
const ScpiTable scpi_memory_table = scpi_table(kRows);
