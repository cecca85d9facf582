// Leaves shared by the generator groups of the [SOURce[n]:] branch: typed
// handlers the row kinds do not cover (unit tables, text), counts that take
// INFinite, and the TEST enumerations that push their own panel line.
#pragma once

#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "remote/scpi_node.h"
#include "scpi_tree/scpi_tree.h"

// A double with the suffixes of a unit table.
template <auto* Get, auto* Min, auto* Max, auto* Set, UnitTable* Units>
void scpi_tree_dblunitLeaf(ScpiWalk* w) {
  scpi_node_dblunit(SCPI_NODE_ARGS(w), Units, *Get, *Min, *Max, *Set);
}

// A text value: the getter fills the handler's buffer, the setter takes the
// rest of the unit.
template <auto* Get, auto* Set>
void scpi_tree_stringLeaf(ScpiWalk* w) {
  scpi_node_string(SCPI_NODE_ARGS(w), *Get, *Set);
}

// A repeat count where 0 means endless: the plain query answers "INF" for 0,
// the setting INFinite sets 0 (its result dropped); every other form is an
// unsigned value.
void scpi_tree_count(ScpiWalk* w, uint32_t (*get)(Device*), uint32_t (*minimum)(Device*),
                     uint32_t (*maximum)(Device*), int (*set)(Device*, uint32_t));
template <auto* Get, auto* Min, auto* Max, auto* Set>
void scpi_tree_countLeaf(ScpiWalk* w) {
  scpi_tree_count(w, *Get, *Min, *Max, *Set);
}

// One word of a TEST setting: its entry and the line the panel gets after
// the entry succeeded.
struct ScpiTestWord {
  const char* word;
  int (*const* set)(Device*);
  const char* line;
};
// Setting only; a wrong number of parameters and an unknown word are -113.
void scpi_tree_test(ScpiWalk* w, const ScpiTestWord* words, int count);
template <const auto& Words>
void scpi_tree_testLeaf(ScpiWalk* w) {
  scpi_tree_test(w, Words, static_cast<int>(sizeof Words / sizeof Words[0]));
}
