/*
 * Builds a keyword tree from the registered row tables on the first walk and carries each SCPI
 * message unit through it. Each row path is split into segments, and each segment becomes a plain,
 * suffixed, optional, branch or legacy node; children, gate and branch rows then add to those
 * nodes. A walk resets the per-unit branch flags and indexes, then tries each level's children in
 * order, and the first match runs its gate, its children and then its leaf. Leaves hand the row's
 * value entries to the scpi_node helpers, and a successful setting then runs the row's push
 * callbacks. scpi_tree_setRoots drops the tree so that the next walk rebuilds it.
 */
#include "remote/scpi_tree_walk.h"
#include "foundation/scpi_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "remote/scpi_link.h"
#include "foundation/printd.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"

namespace {

// How a node's keyword is matched: TEST_BRANCH is an optional node that a branch row converted,
// and TEST_LEGACY holds a whole old-style command as its keyword and sits only at the root.
enum NodeTest { TEST_PLAIN, TEST_SUFFIXED, TEST_OPTIONAL, TEST_BRANCH, TEST_LEGACY };

// The order of children is the order the walk tries them in, and the first child that matches ends
// its level.
struct Node {
  std::string keyword;
  NodeTest test = TEST_PLAIN;
  bool suffixed = false;  // of an optional keyword; used once it is a branch
  // Index into the walk's branch flags, handed out in the order of the branch rows; it stays -1 on
  // any other node.
  int slot = -1;          // branch flags word
  const ScpiRow* leaf = nullptr;
  ScpiGate gate = nullptr;
  bool declared = false;  // by a children row; skipped while nothing fills it
  // With -1 the leaf receives SCPI_NO_INDEX.
  int indexDepth = -1;    // of the nearest suffixed keyword of the leaf's path
  std::vector<Node*> children;
};

// A declared child that no row filled: no command, no keyword in the listing.
bool unfilled(const Node* n) { return n->declared && !n->leaf && !n->gate && n->children.empty(); }

// One colon-separated part of a row path: a bracketed part is optional, and a trailing "[n]" marks
// it suffixed.
struct Segment {
  std::string keyword;
  bool optional = false;
  bool suffixed = false;
};

// Nodes live in a deque so the Node pointers stored in children stay valid as more nodes are
// appended.
struct Tree {
  std::deque<Node> nodes;
  Node root;
  int branches = 0;
  // Bit i is set when slot i belongs to a one-segment branch path.
  unsigned rootBranches = 0;  // slots of branches directly at the root
};

// Set by scpi_tree_setRoots; only the pointer is kept, so the tables must outlive the tree.
const ScpiTable* const* rootTables = nullptr;
int rootTableCount = 0;
// Null until the first walk after scpi_tree_setRoots.
std::unique_ptr<Tree> tree;

// "CHANnel[n]" becomes "CHANnel" and returns true; a bare "[n]" is left as it is and then fails in
// parsePath.
bool stripSuffixMark(std::string& word) {
  if (word.size() > 3 && word.compare(word.size() - 3, 3, "[n]") == 0) {
    word.resize(word.size() - 3);
    return true;
  }
  return false;
}

// Example: "SENSe[:FREQuency]:CENTer[n]" yields SENSe (plain), FREQuency (optional) and CENTer
// (suffixed); leading and doubled colons are skipped.
bool parsePath(const char* path, std::vector<Segment>& out) {
  const char* p = path;
  while (*p) {
    if (*p == ':') {
      ++p;
      continue;
    }
    Segment s;
    if (*p == '[') {
      int depth = 0;
      const char* q = p;
      for (; *q; ++q) {
        // Counting depth lets "[:MARKer[n]]" close at its outer bracket.
        if (*q == '[') ++depth;
        if (*q == ']' && --depth == 0) break;
      }
      // An unclosed bracket makes the whole path bad.
      if (!*q) return false;
      std::string inner(p + 1, q);
      while (!inner.empty() && inner.front() == ':') inner.erase(0, 1);
      while (!inner.empty() && inner.back() == ':') inner.pop_back();
      s.optional = true;
      s.suffixed = stripSuffixMark(inner);
      s.keyword = inner;
      p = q + 1;
    } else {
      const char* q = p;
      while (*q && *q != ':' && *q != '[') ++q;
      s.keyword.assign(p, q);
      p = q;
      // Only "[n]" directly after a keyword marks it suffixed; any other '[' starts the next
      // optional segment on the next pass.
      if (std::strncmp(p, "[n]", 3) == 0) {
        s.suffixed = true;
        p += 3;
      }
    }
    // Rejects an empty keyword, as from "[]", and one that still holds a bracket, as "[A[1]]"
    // whose inner "A[1]" keeps its brackets.
    if (s.keyword.empty() || s.keyword.find_first_of("[]") != std::string::npos) return false;
    out.push_back(s);
  }
  // A path of colons alone, or one deeper than SCPI_TREE_MAX_DEPTH, is bad because walkLevel would
  // never reach it.
  return !out.empty() && out.size() <= SCPI_TREE_MAX_DEPTH;
}

// Reuses a child with the same keyword, test and suffix mark, else appends a new one. An optional
// segment also finds a node a branch row already converted, so later rows land on the branch.
// Keywords compare exactly, so "FREQ" and "FREQuency" are separate nodes.
Node* child(Tree& t, Node* parent, const Segment& s) {
  NodeTest test = s.optional ? TEST_OPTIONAL : (s.suffixed ? TEST_SUFFIXED : TEST_PLAIN);
  for (Node* c : parent->children) {
    bool sameTest = c->test == test || (s.optional && c->test == TEST_BRANCH);
    if (c->keyword == s.keyword && sameTest && c->suffixed == s.suffixed) return c;
  }
  Node& n = t.nodes.emplace_back();
  n.keyword = s.keyword;
  n.test = test;
  n.suffixed = s.suffixed;
  parent->children.push_back(&n);
  return &n;
}

// The children row: each declared keyword gets its node now, and the
// declared nodes move to the front in their declared order.
bool declareChildren(Tree& t, Node* parent, const ScpiRow& row) {
  std::vector<Node*> declared;
  // A null list counts as empty, and an empty list makes the row bad even though nothing is
  // declared.
  std::string list = row.children ? row.children : "";
  size_t at = 0;
  bool good = !list.empty();
  while (at < list.size()) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    const std::string word = list.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    std::vector<Segment> one;
    // Each word must be a single non-optional segment; a "[n]" mark is allowed.
    if (!parsePath(word.c_str(), one) || one.size() != 1 || one[0].optional) {
      printd("scpi_tree: bad child <%s> of <%s>\n", word.c_str(), row.path);
      good = false;
      continue;
    }
    Node* c = child(t, parent, one[0]);
    c->declared = true;
    bool twice = false;
    for (Node* d : declared) twice = twice || d == c;
    // A repeated word is still marked declared; only its second place in the order is dropped.
    if (twice) {
      printd("scpi_tree: child <%s> of <%s> declared twice\n", word.c_str(), row.path);
      good = false;
      continue;
    }
    declared.push_back(c);
  }
  // Declared children go first in their listed order, followed by the others in their existing
  // order. Children appended by later rows come after all of these.
  std::vector<Node*> order = declared;
  for (Node* c : parent->children) {
    bool isDeclared = false;
    for (Node* d : declared) isDeclared = isDeclared || d == c;
    if (!isDeclared) order.push_back(c);
  }
  parent->children = order;
  return good;
}

// False (and a log line) for a bad row; a bad path adds nothing, the other
// faults leave the row as the walk has always taken it.
bool addRow(Tree& t, const ScpiRow& row) {
  // Legacy rows skip child lookup, so two legacy rows with the same text get two root nodes and
  // the first one matches.
  if (row.kind == SCPI_ROW_LEGACY) {
    Node& n = t.nodes.emplace_back();
    n.keyword = row.path;
    n.test = TEST_LEGACY;
    n.leaf = &row;
    t.root.children.push_back(&n);
    return true;
  }
  std::vector<Segment> segments;
  if (!parsePath(row.path, segments)) {
    printd("scpi_tree: bad path <%s>\n", row.path);
    return false;
  }
  Node* n = &t.root;
  // Depth of the last non-optional suffixed segment: "TRACe[n]:DATA" gives 0, so the leaf reads
  // w->index[0]. Optional suffixed segments carry branch indexes instead.
  int indexDepth = -1;
  for (size_t i = 0; i < segments.size(); ++i) {
    n = child(t, n, segments[i]);
    if (segments[i].suffixed && !segments[i].optional) indexDepth = static_cast<int>(i);
  }
  switch (row.kind) {
    case SCPI_ROW_CHILDREN:
      return declareChildren(t, n, row);
    case SCPI_ROW_GATE:
      n->gate = row.gate;
      return true;
    case SCPI_ROW_BRANCH:
      // A second branch row on the same path fails, because child() returned a node whose test is
      // already TEST_BRANCH.
      if (n->test != TEST_OPTIONAL || t.branches >= SCPI_TREE_MAX_BRANCHES) {
        printd("scpi_tree: no branch at <%s>\n", row.path);
        return false;
      }
      n->test = TEST_BRANCH;
      n->slot = t.branches++;
      if (segments.size() == 1) t.rootBranches |= 1u << n->slot;
      // A branch row without a gate keeps any gate that a gate row set earlier.
      if (row.gate) n->gate = row.gate;
      return true;
    default: {
      // A second leaf replaces the first, so the last row wins, but the row still counts as bad.
      const bool second = n->leaf != nullptr;
      if (second) printd("scpi_tree: second leaf at <%s>\n", row.path);
      n->leaf = &row;
      n->indexDepth = indexDepth;
      return !second;
    }
  }
}

// A node with neither leaf nor children: a gate or branch row whose path no
// command row shares (a typo in one of the two paths).
bool checkReached(const Node* node, std::string& path) {
  bool good = true;
  for (const Node* c : node->children) {
    const size_t mark = path.size();
    path += ':';
    path += c->keyword;
    // Declared children that nothing filled have no children either, so there is nothing below
    // them to check.
    if (unfilled(c)) {
      path.resize(mark);
      continue;
    }
    if (!c->leaf && c->children.empty()) {
      printd("scpi_tree: no command at <%s>\n", path.c_str());
      good = false;
    }
    // The recursion comes before "&& good" so it runs even after a fault, and every fault below
    // gets logged.
    good = checkReached(c, path) && good;
    path.resize(mark);
  }
  return good;
}

// 0, or -1 when a row was bad.
int build(Tree& t, const ScpiTable* const* tables, int count) {
  bool good = true;
  for (int i = 0; i < count; ++i)
    for (int r = 0; r < tables[i]->count; ++r) good = addRow(t, tables[i]->rows[r]) && good;
  std::string path;
  good = checkReached(&t.root, path) && good;
  return good ? 0 : -1;
}

// Builds lazily, and build's result is dropped: the walk serves whatever rows went in.
Tree& currentTree() {
  if (!tree) {
    tree = std::make_unique<Tree>();
    build(*tree, rootTables, rootTableCount);  // bad rows are logged; the rest still serves
  }
  return *tree;
}

bool moreFollows(const ScpiWalk* w) { return w->kind == SCPI_KIND_MORE || w->kind == SCPI_KIND_OPTIONAL_MORE; }

int walkLevel(ScpiWalk* w, const Node* parent, int depth);

// Value slots hold pointers to function pointers; a null slot gives nullptr, otherwise the stored
// function pointer, which may itself be null.
template <class F>
F entryOf(const ScpiValue& v, int i) {
  return v.entry[i] ? *static_cast<const F*>(v.entry[i]) : nullptr;
}

// A setting entry's result as the row's marks say.
int callEntry(int (*entry)(Device*), Device* device, unsigned marks) {
  if (!(marks & SCPI_MARK_CALLED) && !DEVICE_REGISTERED(entry)) return kScpiUndefinedHeader;
  if (!entry) return kScpiUndefinedHeader;
  const int r = entry(device);
  return marks & SCPI_MARK_NOT_REPORTED ? 0 : r;
}

// A query is delegated; a setting reads one parameter and calls the set entry of the first word
// that scpi_isParam matches. When nothing matches, the result is 0 under SCPI_MARK_NO_MATCH_0 and
// undefined header otherwise.
void runEnum(ScpiWalk* w, const ScpiRow* row) {
  const ScpiValue& v = row->value;
  if (w->kind == SCPI_KIND_QUERY) {
    scpi_tree_enumeration(w, v.values, v.count, kScpiUndefinedHeader);
    return;
  }
  if (w->kind != SCPI_KIND_SETTING) return;
  char* p = nullptr;
  w->error = _scpi_getParameters(w->cursor, 1, &p);
  if (w->error != 0) {
    if (row->marks & SCPI_MARK_PARAMETER_113) w->error = kScpiUndefinedHeader;
    return;
  }
  for (int i = 0; i < v.count; ++i)
    if (scpi_isParam(v.values[i].word, p)) {
      w->error = callEntry(v.values[i].set ? *v.values[i].set : nullptr, w->device, row->marks);
      return;
    }
  w->error = row->marks & SCPI_MARK_NO_MATCH_0 ? 0 : kScpiUndefinedHeader;
}

// A query looks the getter's code up in the table and answers the first matching word; an unknown
// code gives an execution error. An unregistered getter or setter leaves the error untouched.
void runCodes(ScpiWalk* w, const ScpiRow* row) {
  const ScpiValue& v = row->value;
  if (w->kind == SCPI_KIND_QUERY) {
    auto get = entryOf<int (*)(Device*)>(v, 0);
    if (!DEVICE_REGISTERED(get)) return;
    const int code = get(w->device);
    w->error = kScpiExecutionError;
    for (int i = 0; i < v.count; ++i)
      if (v.codes[i].code == code) {
        w->error = scpi_tree_answerText(w, v.codes[i].answer);
        return;
      }
    return;
  }
  if (w->kind != SCPI_KIND_SETTING) return;
  auto set = entryOf<int (*)(Device*, int)>(v, 3);
  if (!DEVICE_REGISTERED(set)) return;
  char* p = nullptr;
  w->error = _scpi_getParameters(w->cursor, 1, &p);
  if (w->error != 0) {
    if (row->marks & SCPI_MARK_PARAMETER_113) w->error = kScpiUndefinedHeader;
    return;
  }
  int code = 0;
  bool found = false;
  for (int i = 0; i < v.count && !found; ++i)
    if (scpi_isParam(v.codes[i].word, p)) {
      code = v.codes[i].code;
      found = true;
    }
  // With SCPI_MARK_NUMBER a parameter that matches no word is read as an unsigned number, and
  // scpi_str2uint rounds half up, so "2.5" becomes code 3.
  if (!found && (row->marks & SCPI_MARK_NUMBER)) {
    unsigned number = 0;
    w->error = scpi_str2uint(p, &number);
    if (w->error != 0) return;
    // The entry decides what a code outside the words means.
    code = static_cast<int>(number);
    found = true;
  }
  if (!found) {
    w->error = row->marks & SCPI_MARK_NO_MATCH_0 ? 0 : kScpiUndefinedHeader;
    return;
  }
  const int r = set(w->device, code);
  w->error = row->marks & SCPI_MARK_NOT_REPORTED ? 0 : r;
}

// Indexed booleans, and booleans without SCPI_MARK_CALLED, go to the node helpers. With that mark,
// a query answers the getter's value as "%d" (0 without a getter), and a setting calls slot 1 for
// on or slot 2 for off through callEntry.
void runBool(ScpiWalk* w, const ScpiRow* row, int index) {
  const ScpiValue& v = row->value;
  if (v.kind == SCPI_VALUE_INDEX_BOOL) {
    using F = int (*)(Device*, int);
    scpi_node_index_bool(SCPI_NODE_ARGS(w), index, entryOf<F>(v, 0), entryOf<F>(v, 1), entryOf<F>(v, 2));
    return;
  }
  using F = int (*)(Device*);
  if (!(row->marks & SCPI_MARK_CALLED)) {
    scpi_node_bool(SCPI_NODE_ARGS(w), entryOf<F>(v, 0), entryOf<F>(v, 1), entryOf<F>(v, 2));
    return;
  }
  if (w->kind == SCPI_KIND_QUERY) {
    if (_scpi_getParameters(w->cursor, 0) != 0) return;
    F get = entryOf<F>(v, 0);
    w->error = scpi_tree_answer(w, "%d", get ? get(w->device) : 0);
    return;
  }
  char* p = nullptr;
  int on = 0;
  w->error = _scpi_getParameters(w->cursor, 1, &p);
  if (w->error == 0) w->error = scpi_str2bool(p, &on);
  if (w->error == 0) w->error = callEntry(entryOf<F>(v, on ? 1 : 2), w->device, row->marks);
}

// The macros keep the slot order of scpi_tree_pow: 0 getter, 1 minimum, 2 maximum, 3 setter.
// SCALAR getters return by value, POINTER getters return a pointer and setters take a const
// pointer, and INDEXED passes the suffix index first.
void runValue(ScpiWalk* w, const ScpiRow* row, int index) {
  const ScpiValue& v = row->value;
  switch (v.kind) {
#define SCALAR(KIND, fn, T)                                                                                 \
  case KIND: {                                                                                              \
    using G = T (*)(Device*);                                                                               \
    fn(SCPI_NODE_ARGS(w), entryOf<G>(v, 0), entryOf<G>(v, 1), entryOf<G>(v, 2),                             \
       entryOf<int (*)(Device*, T)>(v, 3));                                                                 \
    return;                                                                                                 \
  }
#define POINTER(KIND, fn, T)                                                                                \
  case KIND: {                                                                                              \
    using G = T* (*)(Device*);                                                                              \
    fn(SCPI_NODE_ARGS(w), entryOf<G>(v, 0), entryOf<G>(v, 1), entryOf<G>(v, 2),                             \
       entryOf<int (*)(Device*, const T*)>(v, 3));                                                          \
    return;                                                                                                 \
  }
#define INDEXED(KIND, fn, T)                                                                                \
  case KIND: {                                                                                              \
    using G = T (*)(Device*, int);                                                                          \
    fn(SCPI_NODE_ARGS(w), index, entryOf<G>(v, 0), entryOf<G>(v, 1), entryOf<G>(v, 2),                      \
       entryOf<int (*)(Device*, int, T)>(v, 3));                                                            \
    return;                                                                                                 \
  }
    SCALAR(SCPI_VALUE_DOUBLE, scpi_node_double, double)
    SCALAR(SCPI_VALUE_FLOAT, scpi_node_float, float)
    SCALAR(SCPI_VALUE_INT32, scpi_node_int32, int32_t)
    SCALAR(SCPI_VALUE_INT, scpi_node_int, int)
    SCALAR(SCPI_VALUE_UINT32, scpi_node_uint32, uint32_t)
    POINTER(SCPI_VALUE_TIME, scpi_node_time, double)
    POINTER(SCPI_VALUE_ANGLE, scpi_node_angle, double)
    POINTER(SCPI_VALUE_FREQ, scpi_node_freq, vlfreq)
    INDEXED(SCPI_VALUE_INDEX_DOUBLE, scpi_node_index_double, double)
    INDEXED(SCPI_VALUE_INDEX_FLOAT, scpi_node_index_float, float)
    INDEXED(SCPI_VALUE_INDEX_UINT32, scpi_node_index_uint32, uint32_t)
#undef SCALAR
#undef POINTER
#undef INDEXED
    case SCPI_VALUE_POW: {
      using G = vlpow* (*)(Device*);
      scpi_tree_pow(w, entryOf<G>(v, 0), entryOf<G>(v, 1), entryOf<G>(v, 2),
                    entryOf<int (*)(Device*, const vlpow*)>(v, 3));
      return;
    }
    case SCPI_VALUE_BOOL:
    case SCPI_VALUE_INDEX_BOOL:
      runBool(w, row, index);
      return;
    case SCPI_VALUE_ENUM:
      runEnum(w, row);
      return;
    case SCPI_VALUE_CODES:
      runCodes(w, row);
      return;
    // A single entry serves both the setting and the query form.
    case SCPI_VALUE_CALL:
      if (w->kind == SCPI_KIND_SETTING || w->kind == SCPI_KIND_QUERY)
        w->error = callEntry(entryOf<int (*)(Device*)>(v, 0), w->device, row->marks);
      return;
    case SCPI_VALUE_NONE:
      return;
  }
}

// In list mode only SCPI_SUBTREE rows run, through their leaf callback. Otherwise the row kind
// decides whether this unit's kind runs it. EVENT and QUERY_NO_PARAMETERS rows also require that
// no parameters follow, and SCPI_NONE only checks parameters and never runs.
void runLeaf(ScpiWalk* w, const Node* node) {
  const ScpiRow* row = node->leaf;
  if (scpiListMode) {
    if (row->kind == SCPI_SUBTREE && row->leaf) row->leaf(w);
    return;
  }
  bool runs = true;
  switch (row->kind) {
    case SCPI_QUERY:
      runs = w->kind == SCPI_KIND_QUERY;
      break;
    case SCPI_SETTING:
      runs = w->kind == SCPI_KIND_SETTING;
      break;
    case SCPI_BOTH:
      runs = w->kind == SCPI_KIND_QUERY || w->kind == SCPI_KIND_SETTING;
      break;
    case SCPI_EVENT:
      runs = w->kind == SCPI_KIND_SETTING;
      if (runs) {
        w->error = _scpi_getParameters(w->cursor, 0);
        runs = w->error == 0;
      }
      break;
    case SCPI_QUERY_NO_PARAMETERS:
      runs = w->kind == SCPI_KIND_QUERY;
      if (runs) {
        w->error = _scpi_getParameters(w->cursor, 0);
        runs = w->error == 0;
      }
      break;
    case SCPI_NONE:
      w->error = _scpi_getParameters(w->cursor, 0);
      runs = false;
      break;
    default:
      break;
  }
  if (!runs) return;
  // A guard that refuses leaves the walk's error untouched.
  if (row->guard && !row->guard()) return;
  // A value kind takes precedence over the leaf callback.
  if (row->value.kind != SCPI_VALUE_NONE)
    runValue(w, row, node->indexDepth >= 0 ? w->index[node->indexDepth] : SCPI_NO_INDEX);
  else if (row->leaf)
    row->leaf(w);
  // Pushes follow only a successful setting, and never on the panel link.
  if (w->kind != SCPI_KIND_SETTING || w->error != 0 || scpi_link_isPanel(w->link)) return;
  if (row->push) row->push(w->device);
  for (int i = 0; i < row->pushes.count; ++i) row->pushes.push[i](w->device);
}

// After the node's own keyword matched: gate, children, leaf. 1: the level ends.
int enterNode(ScpiWalk* w, const Node* node, int depth) {
  // A non-zero gate result becomes the error and stops the unit.
  if (node->gate && !scpiListMode) {
    int r = node->gate(w);
    if (r != 0) {
      w->error = r;
      return 1;
    }
  }
  // A matching child consumes the unit; only when no child matches does this node's leaf run. The
  // result is always 1, so sibling nodes are not tried even when nothing ran.
  if (!node->children.empty() && walkLevel(w, node, depth + 1)) return 1;
  if (node->leaf && (!scpiListMode || node->leaf->kind == SCPI_SUBTREE)) runLeaf(w, node);
  return 1;
}

int tryOptional(ScpiWalk* w, const Node* node, int depth) {
  char* before = w->cursor;
  char* pathBefore = w->link ? w->link->pathCursor : nullptr;
  // w->kind is passed in, so the check can update the unit's kind.
  if (!scpi_checkOptionalNode(node->keyword.c_str(), &w->cursor, &w->kind, w->link)) return 0;
  w->index[depth] = SCPI_NO_INDEX;
  // In list mode a test that returns 1 stands for the keyword.
  bool given = scpiListMode || w->cursor != before || (w->link && w->link->pathCursor != pathBefore);
  if (!node->children.empty() && walkLevel(w, node, depth + 1)) return 1;
  // The leaf runs only when scpi_checkMessageUnitComplete passes for the current kind.
  if (node->leaf && scpi_checkMessageUnitComplete(&w->kind)) {
    runLeaf(w, node);
    return 1;
  }
  // An absent keyword that led nowhere gives 0, so the siblings still get their turn.
  return given ? 1 : 0;
}

// A branch's state lives in its slot of the walk's branch flags, and a suffixed branch writes its
// index at this depth. The branch node's own leaf is never run here.
int tryBranch(ScpiWalk* w, const Node* node, int depth) {
  int* flags = &w->branch[node->slot];
  int* index = &w->index[depth];
  if (!scpi_checkOptionalBranchNode(node->keyword.c_str(), &w->cursor, &w->kind, w->link, flags,
                                    node->suffixed ? index : nullptr))
    return 0;
  if (!node->suffixed) *index = SCPI_NO_INDEX;
  if (node->gate && !scpiListMode) {
    int r = node->gate(w);
    if (r != 0) {
      w->error = r;
      return 1;
    }
  }
  if (walkLevel(w, node, depth + 1)) return 1;
  // With no matching child, the result comes from the branch flags after marking that no sub-node
  // was used.
  scpi_setOptionalBranchNoSubUsed(flags);
  return scpi_checkIfOptionalBranchWasUsed(flags);
}

int tryNode(ScpiWalk* w, const Node* node, int depth) {
  // A declared child that no row filled is never matched.
  if (unfilled(node)) return 0;
  const char* keyword = node->keyword.c_str();
  switch (node->test) {
    case TEST_OPTIONAL:
      return tryOptional(w, node, depth);
    case TEST_BRANCH:
      return tryBranch(w, node, depth);
    case TEST_LEGACY: {
      char* rest = nullptr;
      // Legacy keywords are matched against the whole unit, not the cursor. Their leaf callback
      // runs directly, without the row kind, guard, value or push checks.
      if (!scpi_isOldStyleCommand(keyword, w->unit, &rest)) return 0;
      if (rest) w->cursor = rest;
      w->index[depth] = SCPI_NO_INDEX;
      if (node->leaf && !scpiListMode && node->leaf->leaf) node->leaf->leaf(w);
      return 1;
    }
    case TEST_SUFFIXED:
      // A header that already ended cannot name a child: its rest is parameters.
      if (!scpiListMode && !moreFollows(w)) return 0;
      if (!scpi_checkNodeWithIndex(keyword, &w->cursor, &w->kind, &w->index[depth], w->link)) return 0;
      return enterNode(w, node, depth);
    case TEST_PLAIN:
    default:
      if (!scpiListMode && !moreFollows(w)) return 0;
      if (!scpi_checkNode(keyword, &w->cursor, &w->kind, w->link)) return 0;
      w->index[depth] = SCPI_NO_INDEX;
      return enterNode(w, node, depth);
  }
}

int walkLevel(ScpiWalk* w, const Node* parent, int depth) {
  // Bounds the recursion and the index array, even for paths that parsePath accepted.
  if (depth >= SCPI_TREE_MAX_DEPTH) return 0;
  for (const Node* c : parent->children)
    if (tryNode(w, c, depth)) return 1;
  return 0;
}

}  // namespace

// A null table array sets the count to 0; the tree is dropped and rebuilt on the next walk.
void scpi_tree_setRoots(const ScpiTable* const* tables, int count) {
  rootTables = tables;
  rootTableCount = tables ? count : 0;
  tree.reset();
}

// Validates the tables in a throwaway tree and leaves the served tree as it is.
int scpi_tree_checkRows(const ScpiTable* const* tables, int count) {
  Tree t;
  return build(t, tables, count);
}

int scpi_tree_walk(ScpiWalk* walk) {
  Tree& t = currentTree();
  // A registered analyzer entry makes the root branches mandatory; only its
  // presence counts.
  const int rootStart = DEVICE_REGISTERED(Device_isAnalyzer) ? 7 : 3;
  // Example: with rootBranches 0b101 and an analyzer entry registered, slots 0 and 2 start at 7
  // and every other slot at 3.
  for (int i = 0; i < SCPI_TREE_MAX_BRANCHES; ++i) walk->branch[i] = (t.rootBranches >> i) & 1u ? rootStart : 3;
  // Each unit starts with no index at any depth.
  for (int& i : walk->index) i = SCPI_NO_INDEX;
  return walkLevel(walk, &t.root, 0);
}

void scpi_tree_pow(ScpiWalk* w, vlpow* (*getter)(Device*), vlpow* (*minimum)(Device*), vlpow* (*maximum)(Device*),
                   int (*setter)(Device*, const vlpow*)) {
  // The panel link parses power without the table's selected unit.
  const int flags = scpi_link_isPanel(w->link) ? SCPI_UNIT_NO_SELECTED : 0;
  scpi_node_pow(SCPI_NODE_ARGS(w), flags, getter, minimum, maximum, setter);
}

// A registered setter receives the index. Without one, only an absent index or 1 passes, so
// "CHANnel2" gives undefined header.
int scpi_tree_suffixGate(ScpiWalk* w, int depth, int (*setIndex)(Device*, int)) {
  const int index = w->index[depth];
  if (DEVICE_REGISTERED(setIndex)) return setIndex(w->device, index);
  return index == SCPI_NO_INDEX || index == 1 ? 0 : kScpiUndefinedHeader;
}

// Writes the whole answer at once. answerSize already counts the overrun room and the NUL, as set
// in scpi_tree_parser.
int scpi_tree_answer(ScpiWalk* w, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = w->answerSize > 0 ? std::vsnprintf(w->answer, static_cast<size_t>(w->answerSize), format, ap) : -1;
  va_end(ap);
  // A result of n >= answerSize means vsnprintf truncated; the answer is cleared and a query error
  // is returned.
  if (n < 0 || n >= w->answerSize) {
    if (w->answerSize > 0) w->answer[0] = '\0';
    w->answerLength = 0;
    return kScpiQueryError;
  }
  w->answerLength = n;
  return 0;
}

int scpi_tree_answerText(ScpiWalk* w, const char* text) { return scpi_tree_answer(w, "%s", text); }

// Uses the parser's device rather than the walk's, and treats an unregistered entry as not the
// current element.
int scpi_isEnumElement(int (*entry)(Device*)) {
  if (!DEVICE_REGISTERED(entry)) return 0;
  return entry(parser ? parser->device : nullptr);
}

// An unregistered set entry gives undefined header.
int scpi_setEnumElement(int (*entry)(Device*)) {
  if (!DEVICE_REGISTERED(entry)) return kScpiUndefinedHeader;
  return entry(parser ? parser->device : nullptr);
}

// A query answers with the first element whose test entry returns non-zero; with none, there is no
// answer and the error is left as it was. A setting takes the caller's noMatchError when no word
// matches, and no row marks apply here.
void scpi_tree_enumeration(ScpiWalk* w, const ScpiEnumValue* values, int count, int noMatchError) {
  if (w->kind == SCPI_KIND_QUERY) {
    for (int i = 0; i < count; ++i)
      if (scpi_isEnumElement(*values[i].is)) {
        w->error = scpi_tree_answerText(w, values[i].answer);
        return;
      }
    return;
  }
  if (w->kind != SCPI_KIND_SETTING) return;
  char* p = nullptr;
  w->error = _scpi_getParameters(w->cursor, 1, &p);
  if (w->error != 0) return;
  for (int i = 0; i < count; ++i)
    if (scpi_isParam(values[i].word, p)) {
      w->error = scpi_setEnumElement(*values[i].set);
      return;
    }
  w->error = noMatchError;
}
