// The command tree as data. Each root subtree is one table of rows; the tree
// is built from the tables in their order, and a unit walks it from the root:
// at every level the children are tried in row order and the first that
// matches ends the level.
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
};

struct ScpiRow {
  const char* path;
  ScpiLeafKind kind;
  ScpiLeaf leaf = nullptr;
  // After a successful setting from any link but the front panel's.
  ScpiPush push = nullptr;
  ScpiGate gate = nullptr;
};

struct ScpiTable {
  const ScpiRow* rows;
  int count;
};

template <int N>
constexpr ScpiTable scpi_table(const ScpiRow (&rows)[N]) {
  return ScpiTable{rows, N};
}

// The root tables in root order (scpi_roots.cpp).
extern const ScpiTable* const scpi_tree_roots[];
extern const int scpi_tree_rootCount;
// The common commands (scpi_common.cpp).
extern const ScpiTable scpi_common_table;

// The unit parser of the tree (legacy mnemonics, then the walk), and its
// registration with the executor; the program calls scpi_tree_init at start-up.
int scpi_tree_parser(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);
void scpi_tree_init(void);

// Replaces the roots the walk uses (tests); the tree is rebuilt at the next
// unit. Null restores scpi_tree_roots.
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
