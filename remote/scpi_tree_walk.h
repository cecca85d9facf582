// The engine's walk of a command tree given as data. Each root subtree is one
// table of rows; the command tree hands its root tables in at start-up
// (scpi_tree_setRoots), the tree is built from the tables in their order, and
// a unit walks it from the root: at every level the children are tried in row
// order and the first that matches ends the level. Until roots are handed in
// the tree is empty and every header is undefined (-113).
//
// Paths are written as the command tables write them:
//   KEYword            plain keyword (short form in capitals)
//   KEYword[n]         keyword with an optional numeric suffix
//   [:KEYword]         optional keyword; as the last keyword of a path the
//                      leaf runs only when the header ends there, otherwise
//                      the children follow and, when the keyword was not
//                      given and no child matched, the siblings are tried
//   [KEYword[n]:]      the same, with a suffix
// A node becomes an optional branch (own flags word, see scpi_analyse.h) by
// a branch row, and a lower-case service word ("alcdac=") by a legacy row.
#pragma once

#include "foundation/device_fptrs.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_link.h"
#include "remote/scpi_node.h"

enum {
  SCPI_TREE_MAX_DEPTH = 12,
  SCPI_TREE_MAX_BRANCHES = 8,
};

// The state of one unit's walk.
struct ScpiWalk {
  ScpiLink* link;
  Device* device;
  char* unit;    // the whole unit (legacy words look at its start)
  char* cursor;  // behind the keywords matched so far
  int kind;      // header ending of the last keyword test
  int error;     // -113 until a leaf decides
  char* answer;
  int answerSize;  // the answer must stay shorter than this (room + overrun + NUL)
  int answerLength;
  int activity;  // cleared only where no link activity is to be reported
  int branch[SCPI_TREE_MAX_BRANCHES];
  int index[SCPI_TREE_MAX_DEPTH];  // suffix of the keyword at each depth
  int ignoreErrors;                // the unit's errors are not queued
};

typedef void (*ScpiLeaf)(ScpiWalk* walk);
// Runs when its node matched, before the children: a non-zero result becomes
// the error and ends the walk.
typedef int (*ScpiGate)(ScpiWalk* walk);
typedef int (*ScpiPush)(Device* device);

// Which header endings reach a leaf, and what the frame does around it.
enum ScpiLeafKind {
  SCPI_QUERY = 1,    // "?" only
  SCPI_SETTING,      // without "?" only
  SCPI_BOTH,         // either
  SCPI_EVENT,        // without "?"; the frame refuses parameters first
  SCPI_QUERY_NO_PARAMETERS,  // "?" only; the frame refuses parameters first
  SCPI_ANY,          // whatever the ending (query-any, event-any)
  SCPI_NONE,         // the frame only refuses parameters; no handler
  SCPI_SUBTREE,      // matches further keywords itself: runs also when the
                     // header goes on and no child matched, and in list mode
  SCPI_ROW_GATE,     // row attaches a gate to the node of its path
  SCPI_ROW_BRANCH,   // row makes the node of its path an optional branch
  SCPI_ROW_LEGACY,   // row is a lower-case service word; its leaf always runs
  SCPI_ROW_CHILDREN, // row declares the children of its path's node in order
};

// The handler a typed row hands its entries to (scpi_node.h).
enum ScpiValueKind : unsigned char {
  SCPI_VALUE_NONE = 0,
  SCPI_VALUE_DOUBLE,
  SCPI_VALUE_FLOAT,
  SCPI_VALUE_INT32,
  SCPI_VALUE_INT,
  SCPI_VALUE_UINT32,
  SCPI_VALUE_TIME,
  SCPI_VALUE_ANGLE,
  SCPI_VALUE_FREQ,
  SCPI_VALUE_POW,  // through scpi_tree_pow
  SCPI_VALUE_BOOL,
  SCPI_VALUE_INDEX_DOUBLE,  // index: suffix of the nearest suffixed keyword
  SCPI_VALUE_INDEX_FLOAT,
  SCPI_VALUE_INDEX_UINT32,
  SCPI_VALUE_INDEX_BOOL,
  SCPI_VALUE_ENUM,  // scpi_tree_enumeration over values
  SCPI_VALUE_CALL,  // one int (Device*) entry; its result is the error
  SCPI_VALUE_CODES, // scpi_codes: one getter and one setter of a code
};

// Row marks of typed rows.
enum : unsigned {
  SCPI_MARK_CALLED = 1u << 0,        // ENUM, CALL, BOOL: entries called without the registration test
  SCPI_MARK_NOT_REPORTED = 1u << 1,  // ENUM, CALL, CODES: the setting entry's result is dropped
  SCPI_MARK_NO_MATCH_0 = 1u << 2,    // ENUM: a word matching no value leaves 0 (else -113)
  SCPI_MARK_PARAMETER_113 = 1u << 3, // ENUM, CODES: a wrong number of parameters is -113 (else -108/-109)
  SCPI_MARK_NUMBER = 1u << 4,        // CODES: a parameter matching no word is read as an unsigned number
};

// One word of a coded enumeration: the setting hands code to the setter, the
// query answers answer for it.
struct ScpiCodeValue {
  const char* word;  // long form, short form in capitals
  const char* answer;
  int code;
};

struct ScpiEnumValue;

// The entries of a typed row: addresses of device-table entries (null: the
// entry is absent), in the order getter, MINimum, MAXimum, setter, or query,
// ON, OFF. Made only by the scpi_value* helpers below, which fix the types.
struct ScpiValue {
  ScpiValueKind kind = SCPI_VALUE_NONE;
  const void* entry[4] = {};
  const ScpiEnumValue* values = nullptr;
  int count = 0;
  const ScpiCodeValue* codes = nullptr;  // SCPI_VALUE_CODES, count of them
};

struct ScpiPushList {
  const ScpiPush* push = nullptr;
  int count = 0;
};

// A guard: the row's leaf runs only when it answers true (scpi_registered).
typedef bool (*ScpiGuard)(void);

struct ScpiRow {
  const char* path;
  ScpiLeafKind kind;
  ScpiLeaf leaf = nullptr;
  // After a successful setting from any link but the front panel's.
  ScpiPush push = nullptr;
  ScpiGate gate = nullptr;
  // Typed row: runs instead of leaf.
  ScpiValue value = {};
  // Further pushes after push, in order.
  ScpiPushList pushes = {};
  unsigned marks = 0;
  ScpiGuard guard = nullptr;
  // SCPI_ROW_CHILDREN: the child keywords, blank-separated ("AM SUPPly[n]").
  // Each lands at its declared place whichever table creates it; one no row
  // fills is skipped by the walk and the listing. Children not declared
  // follow the declared ones.
  const char* children = nullptr;
};

struct ScpiTable {
  const ScpiRow* rows;
  int count;
};

template <int N>
constexpr ScpiTable scpi_table(const ScpiRow (&rows)[N]) {
  return ScpiTable{rows, N};
}

// ---- Typed rows ---------------------------------------------------------------
// A regular leaf as one line of data:
//   scpi_row("FREQuency[:CW]", SCPI_BOTH, scpi_freq(&Device_getFrequencyFixed, &Device_getFrequencyMin,
//            &Device_getFrequencyMax, &Device_setFrequencyFixed), hcupdate_frequencyFixed)
template <class T>
using ScpiEntry = T* const*;

namespace scpi_tree_detail {
template <class G, class L, class S>
constexpr ScpiValue value(ScpiValueKind kind, G get, L minimum, L maximum, S set) {
  ScpiValue v;
  v.kind = kind;
  v.entry[0] = get;
  v.entry[1] = minimum;
  v.entry[2] = maximum;
  v.entry[3] = set;
  return v;
}
}  // namespace scpi_tree_detail

#define SCPI_TREE_SCALAR(fn, KIND, T)                                                                      \
  constexpr ScpiValue fn(ScpiEntry<T(Device*)> get, ScpiEntry<T(Device*)> minimum,                         \
                         ScpiEntry<T(Device*)> maximum, ScpiEntry<int(Device*, T)> set) {                   \
    return scpi_tree_detail::value(KIND, get, minimum, maximum, set);                                      \
  }
#define SCPI_TREE_POINTER(fn, KIND, T)                                                                     \
  constexpr ScpiValue fn(ScpiEntry<T*(Device*)> get, ScpiEntry<T*(Device*)> minimum,                       \
                         ScpiEntry<T*(Device*)> maximum, ScpiEntry<int(Device*, const T*)> set) {           \
    return scpi_tree_detail::value(KIND, get, minimum, maximum, set);                                      \
  }
#define SCPI_TREE_INDEXED(fn, KIND, T)                                                                     \
  constexpr ScpiValue fn(ScpiEntry<T(Device*, int)> get, ScpiEntry<T(Device*, int)> minimum,               \
                         ScpiEntry<T(Device*, int)> maximum, ScpiEntry<int(Device*, int, T)> set) {         \
    return scpi_tree_detail::value(KIND, get, minimum, maximum, set);                                      \
  }
SCPI_TREE_SCALAR(scpi_double, SCPI_VALUE_DOUBLE, double)
SCPI_TREE_SCALAR(scpi_float, SCPI_VALUE_FLOAT, float)
SCPI_TREE_SCALAR(scpi_int32, SCPI_VALUE_INT32, int32_t)
SCPI_TREE_SCALAR(scpi_int, SCPI_VALUE_INT, int)
SCPI_TREE_SCALAR(scpi_uint32, SCPI_VALUE_UINT32, uint32_t)
SCPI_TREE_POINTER(scpi_time, SCPI_VALUE_TIME, double)
SCPI_TREE_POINTER(scpi_angle, SCPI_VALUE_ANGLE, double)
SCPI_TREE_POINTER(scpi_freq, SCPI_VALUE_FREQ, vlfreq)
SCPI_TREE_POINTER(scpi_pow, SCPI_VALUE_POW, vlpow)
SCPI_TREE_INDEXED(scpi_index_double, SCPI_VALUE_INDEX_DOUBLE, double)
SCPI_TREE_INDEXED(scpi_index_float, SCPI_VALUE_INDEX_FLOAT, float)
SCPI_TREE_INDEXED(scpi_index_uint32, SCPI_VALUE_INDEX_UINT32, uint32_t)
#undef SCPI_TREE_SCALAR
#undef SCPI_TREE_POINTER
#undef SCPI_TREE_INDEXED

constexpr ScpiValue scpi_bool(ScpiEntry<int(Device*)> query, ScpiEntry<int(Device*)> on,
                              ScpiEntry<int(Device*)> off) {
  return scpi_tree_detail::value(SCPI_VALUE_BOOL, query, on, off, nullptr);
}
constexpr ScpiValue scpi_index_bool(ScpiEntry<int(Device*, int)> query, ScpiEntry<int(Device*, int)> on,
                                    ScpiEntry<int(Device*, int)> off) {
  return scpi_tree_detail::value(SCPI_VALUE_INDEX_BOOL, query, on, off, nullptr);
}
constexpr ScpiValue scpi_call(ScpiEntry<int(Device*)> entry) {
  return scpi_tree_detail::value(SCPI_VALUE_CALL, entry, nullptr, nullptr, nullptr);
}
template <int N>
constexpr ScpiValue scpi_enum(const ScpiEnumValue (&values)[N]) {
  ScpiValue v;
  v.kind = SCPI_VALUE_ENUM;
  v.values = values;
  v.count = N;
  return v;
}

// Coded enumeration. Query: the getter's code answers its word's answer, a
// code of no word is -200. Setting: the setter is tested before the
// parameter; NUMBER, NO_MATCH_0, PARAMETER_113 and NOT_REPORTED apply.
template <int N>
constexpr ScpiValue scpi_codes(ScpiEntry<int(Device*)> get, ScpiEntry<int(Device*, int)> set,
                               const ScpiCodeValue (&codes)[N]) {
  ScpiValue v = scpi_tree_detail::value(SCPI_VALUE_CODES, get, nullptr, nullptr, set);
  v.codes = codes;
  v.count = N;
  return v;
}

template <int N>
constexpr ScpiPushList scpi_pushes(const ScpiPush (&push)[N]) {
  return ScpiPushList{push, N};
}

constexpr ScpiRow scpi_row(const char* path, ScpiLeafKind kind, ScpiValue value, ScpiPush push = nullptr,
                           unsigned marks = 0, ScpiGuard guard = nullptr) {
  ScpiRow r{path, kind};
  r.value = value;
  r.push = push;
  r.marks = marks;
  r.guard = guard;
  return r;
}
constexpr ScpiRow scpi_row(const char* path, ScpiLeafKind kind, ScpiValue value, ScpiPushList pushes,
                           unsigned marks = 0, ScpiGuard guard = nullptr) {
  ScpiRow r = scpi_row(path, kind, value, nullptr, marks, guard);
  r.pushes = pushes;
  return r;
}
// A hand-written leaf with a guard and pushes.
constexpr ScpiRow scpi_row(const char* path, ScpiLeafKind kind, ScpiLeaf leaf, ScpiPushList pushes,
                           ScpiGuard guard = nullptr) {
  ScpiRow r{path, kind, leaf};
  r.pushes = pushes;
  r.guard = guard;
  return r;
}
// The children of path's node in their order (SCPI_ROW_CHILDREN).
constexpr ScpiRow scpi_children(const char* path, const char* children) {
  ScpiRow r{path, SCPI_ROW_CHILDREN};
  r.children = children;
  return r;
}

// Guard: every named entry is registered.
template <auto*... Entries>
bool scpi_registered() {
  return (DEVICE_REGISTERED(*Entries) && ...);
}

// The unit parser of the walk (legacy mnemonics, then the walk), for the
// executor (scpi_parser_setUnitParser).
int scpi_tree_parser(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);

// Hands in the root tables the walk uses, in root order; the tables must
// outlive the walk. The tree is rebuilt at the next unit. Null: no roots.
void scpi_tree_setRoots(const ScpiTable* const* tables, int count);
// Builds a tree of the tables aside (the walk's tree is untouched) and checks
// every row: a path that does not parse, a second leaf on one node, a branch
// row where no branch can be (not an optional keyword, or too many), and a
// gate or branch row that reaches no command. 0, or -1 when a row is bad;
// each bad row is logged.
int scpi_tree_checkRows(const ScpiTable* const* tables, int count);

// Walks the root level. 1 when a root node matched or a used branch ended the
// walk, 0 when nothing matched.
int scpi_tree_walk(ScpiWalk* walk);

// ---- Helpers for leaves ------------------------------------------------------
// The arguments every typed handler of scpi_node.h starts with.
#define SCPI_NODE_ARGS(w) &(w)->error, (w)->kind, (w)->cursor, (w)->answer, (w)->answerSize, &(w)->answerLength, \
                          (w)->device

// A power leaf: numbers from the front panel without suffix are dBm.
void scpi_tree_pow(ScpiWalk* walk, vlpow* (*getter)(Device*), vlpow* (*minimum)(Device*),
                   vlpow* (*maximum)(Device*), int (*setter)(Device*, const vlpow*));

// Gate of a suffixed root keyword (MEMory[n], OUTPut[n], [SOURce[n]:]): hands
// the suffix at depth to its index entry; without the entry only no suffix or
// the suffix 1 is accepted (-113 otherwise).
int scpi_tree_suffixGate(ScpiWalk* walk, int depth, int (*setIndex)(Device*, int));

// What the hand-written leaves ask of every unit: a query, and its
// parameters (false, with the error set, when there are others).
inline bool scpi_tree_isQuery(const ScpiWalk* w) { return w->kind == SCPI_KIND_QUERY; }
inline bool scpi_tree_noParameter(ScpiWalk* w) {
  w->error = _scpi_getParameters(w->cursor, 0);
  return w->error == 0;
}
inline bool scpi_tree_oneParameter(ScpiWalk* w, char** p) {
  w->error = _scpi_getParameters(w->cursor, 1, p);
  return w->error == 0;
}

// Writes the formatted answer; 0, or -400 (nothing answered) when it does not
// fit the answer room.
int scpi_tree_answer(ScpiWalk* walk, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Copies a finished text into the answer; 0 or -400.
int scpi_tree_answerText(ScpiWalk* walk, const char* text);

// Two steps of enumerations, each with one table entry: the entry's truth
// (0 when unregistered), and the entry's result (-113 when unregistered).
int scpi_isEnumElement(int (*entry)(Device*));
int scpi_setEnumElement(int (*entry)(Device*));

struct ScpiEnumValue {
  const char* word;    // long form, short form in capitals
  const char* answer;  // the query's answer
  int (*const* is)(Device*);
  int (*const* set)(Device*);
};

// Query: the first value whose is-entry is true answers (none: the error stays).
// Setting: one parameter; the first value whose word matches is set; no value
// matching leaves noMatchError (0 or -113).
void scpi_tree_enumeration(ScpiWalk* walk, const ScpiEnumValue* values, int count, int noMatchError);
template <int N>
void scpi_tree_enumeration(ScpiWalk* walk, const ScpiEnumValue (&values)[N], int noMatchError) {
  scpi_tree_enumeration(walk, values, N, noMatchError);
}
