/*
 * Implements two shared leaves. The count leaf maps a count of 0 to INF and INFinite to 0, passing
 * every other form to scpi_node_uint32. The TEST leaf runs one matched word's setter and pushes
 * its panel line.
 */
#include "scpi_tree/tree_source_leaves.h"
#include "foundation/scpi_errors.h"

#include <cstdio>

#include "remote/scpi_analyse.h"
#include "remote/scpi_link.h"

namespace {

// The text after the header without its leading blanks.
const char* parameterText(const ScpiWalk* w) {
  const char* p = w->cursor ? w->cursor : "";
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

void scpi_tree_count(ScpiWalk* w, uint32_t (*get)(Device*), uint32_t (*minimum)(Device*),
                     uint32_t (*maximum)(Device*), int (*set)(Device*, uint32_t)) {
  const char* p = parameterText(w);
  if (w->kind == SCPI_KIND_QUERY && *p == '\0' && DEVICE_REGISTERED(get)) {
    const uint32_t count = get(w->device);
    // A plain query with count 0 answers INF, and with 25 answers 25.
    w->error = count == 0 ? scpi_tree_answerText(w, "INF") : scpi_tree_answer(w, "%u", count);
    return;
  }
  if (w->kind == SCPI_KIND_SETTING && scpi_isParam("INFinite", p)) {
    if (!DEVICE_REGISTERED(set)) return;
    set(w->device, 0);
    w->error = 0;
    return;
  }
  scpi_node_uint32(SCPI_NODE_ARGS(w), get, minimum, maximum, set);
}

void scpi_tree_test(ScpiWalk* w, const ScpiTestWord* words, int count) {
  char* p = nullptr;
  if (_scpi_getParameters(w->cursor, 1, &p) != 0) {
    w->error = kScpiUndefinedHeader;
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (!scpi_isParam(words[i].word, p)) continue;
    w->error = scpi_setEnumElement(*words[i].set);
    // The line is pushed only after a successful setting that did not come from the panel link.
    if (w->error == 0 && !scpi_link_isPanel(w->link)) hcupdate(words[i].line);
    return;
  }
  w->error = kScpiUndefinedHeader;
}
