/*
 * Matches SCPI header keywords, splits parameters, and lists every command the parser tree
 * accepts. Normally the check functions use matchHeader, which compares the next header word with
 * a keyword's short or full form, splits off a numeric suffix and moves the cursor. A keyword
 * followed by ':' is appended to the link's stored path, and while that path is replayed it is
 * matched instead of the input. With scpiListMode set, the same functions call processNode, so
 * each parser walk descends one untried branch of a ListNode tree. scpi_analize_listAllCommands
 * repeats these walks and writes each leaf's path to a file.
 */
#include "remote/scpi_analyse.h"
#include "foundation/scpi_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "remote/scpi_chars.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "foundation/vlstuff.h"

// While set, _scpi_getParameters refuses every parameter read with a queue overflow.
int scpi_analyse_cbufFull = 0;
// While set, every check function records its keyword in the list tree instead of reading input.
int scpiListMode = 0;
// The listing loop ends once this is set during a walk.
int listMode_reachedEnd = 0;
// A walk that replaces scpi_parser during listings when it is set.
ScpiContParser scpi_analyse_listWalk = nullptr;

namespace {

// The list tree, the node the current walk has reached, and the count of live nodes, which is
// printed in the listing log.
ListNode* root = nullptr;
ListNode* currentNode = nullptr;
int nNodes = 0;
// The listing's output, non-null only inside scpi_analize_listAllCommands.
FILE* scpiFile = nullptr;

using scpi_chars::equalsNoCase;
using scpi_chars::isBlank;
using scpi_chars::isDigit;
using scpi_chars::lower;
bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
// A header word ends at a colon, a query mark, a blank or the text's end.
bool isWordEnd(char c) { return c == '\0' || c == ':' || c == '?' || isBlank(c); }

bool onlyBlanks(const char* p) {
  for (; *p; ++p)
    if (!isBlank(*p)) return false;
  return true;
}

// The short form is the leading run before the first lowercase letter, so "FREQuency" gives 4.
size_t shortFormLength(const char* keyword) {
  size_t n = 0;
  while (keyword[n] && !isLowerLetter(keyword[n])) ++n;
  return n;
}

// Matches the keyword against the header word at *cursor. With index the
// trailing digits of the word are its numeric suffix. On a match: the short
// form's length (kind, index and cursor written); 0 otherwise.
int matchHeader(const char* keyword, char** cursor, int* kind, int* index) {
  if (index) *index = SCPI_NO_INDEX;
  char* word = *cursor;
  while (isBlank(*word)) ++word;
  char* end = word;
  while (!isWordEnd(*end)) ++end;

  // With index, trailing digits are split off as the suffix: "OUTP2" tested against "OUTPut" has
  // stem OUTP and suffix 2. Without index the digits stay part of the word.
  char* stem = end;
  int suffix = SCPI_NO_INDEX;
  if (index) {
    while (stem > word && isDigit(stem[-1])) --stem;
    if (stem < end) {
      char digits[12];
      // Twelve or more digits are refused before conversion.
      if (end - stem >= static_cast<long>(sizeof digits)) return 0;
      memcpy(digits, stem, static_cast<size_t>(end - stem));
      digits[end - stem] = '\0';
      // The converter saturates, so a suffix past the int range reads as the
      // no-suffix marker; neither is a suffix the tree can address.
      if (scpi_str2int(digits, &suffix) || suffix == SCPI_NO_INDEX) return 0;
    }
  }
  size_t shortLen = shortFormLength(keyword);
  std::string_view w(word, static_cast<size_t>(stem - word));
  // The stem must equal the short form or the whole keyword, ignoring case. A partial long form
  // such as "FREQu" does not match "FREQuency".
  if (shortLen == 0 || !(equalsNoCase(w, std::string_view(keyword, shortLen)) || equalsNoCase(w, keyword))) return 0;

  char* next = end;
  int k;
  // The character after the word gives the kind: ':' means more header follows, '?' a query, and
  // anything else a setting, whose parameters start after the blanks.
  if (*end == ':') {
    k = SCPI_KIND_MORE;
    ++next;
  } else if (*end == '?') {
    k = SCPI_KIND_QUERY;
    ++next;
  } else {
    k = SCPI_KIND_SETTING;
    while (isBlank(*next)) ++next;
  }
  *kind = k;
  if (index) *index = suffix;
  *cursor = next;
  return static_cast<int>(shortLen);
}

// The stored path is replayed while its cursor points at unread text.
bool replayingStoredPath(const ScpiLink* link) { return link && link->pathCursor && *link->pathCursor; }

void appendStoredPath(ScpiLink* link, std::string_view text) {
  if (!link || !link->pathCursor) return;
  size_t used = static_cast<size_t>(link->pathCursor - link->storedPath);
  // The two extra bytes hold the ':' and the null. A path that would not fit is left unextended
  // and only logged.
  if (used + text.size() + 2 > SCPI_STORED_PATH_SIZE) {
    printd("scpi_expandStoredPath(): Path too long!");
    return;
  }
  memcpy(link->pathCursor, text.data(), text.size());
  link->pathCursor[text.size()] = ':';
  link->pathCursor[text.size() + 1] = '\0';
  link->pathCursor += text.size() + 1;
}

// One keyword test with the stored path: replayed first, then the input.
int checkWithPath(const char* keyword, char** cursor, int* kind, int* index, ScpiLink* link) {
  int k = SCPI_KIND_NONE;
  // While replaying, the keyword is matched against the stored path, not the input, and the input
  // cursor does not move.
  if (replayingStoredPath(link)) {
    if (!matchHeader(keyword, &link->pathCursor, &k, index)) return 0;
    *kind = k;
    return 1;
  }
  int shortLen = matchHeader(keyword, cursor, &k, index);
  if (!shortLen) return 0;
  if (k == SCPI_KIND_MORE) {
    // The suffix is kept with the keyword so that the units that follow
    // address the same instance.
    char stored[SCPI_STORED_PATH_SIZE + 16];
    // The keyword "OUTPut" matched as "OUTP2:" stores OUTP2, to which appendStoredPath adds the
    // colon.
    int n = (index && *index != SCPI_NO_INDEX) ? snprintf(stored, sizeof stored, "%.*s%d", shortLen, keyword, *index)
                                                : snprintf(stored, sizeof stored, "%.*s", shortLen, keyword);
    if (n < 0 || n >= static_cast<int>(sizeof stored)) n = static_cast<int>(sizeof stored) - 1;  // refused below
    appendStoredPath(link, std::string_view(stored, static_cast<size_t>(n)));
  }
  *kind = k;
  return 1;
}

bool inSubtree(const ListNode* node, const ListNode* top) {
  for (; node; node = node->parent)
    if (node == top) return true;
  return false;
}

void deleteSubtree(ListNode* node) {
  // Recursive; every deleted node lowers nNodes.
  for (int i = 0; i < node->nChildren; ++i) deleteSubtree(node->children[i]);
  delete node;
  --nNodes;
}

void ensureRoot() {
  // The root is created on first use, and the current node defaults to it.
  if (!root) root = createNode("root", nullptr);
  if (!currentNode) currentNode = root;
}

}  // namespace

// ---- Header matching -------------------------------------------------------

int scpi_checkForAbsolutePath(char** cursor) {
  // A leading ':' makes the header absolute; it is consumed and 1 is returned.
  if (!cursor || !*cursor || **cursor != ':') return 0;
  ++*cursor;
  return 1;
}

int scpi_compareNodes(const char* keyword, char** cursor, int* kind) {
  return matchHeader(keyword, cursor, kind, nullptr);
}

void scpi_expandStoredPath(const char* keyword, int shortLength, ScpiLink* link) {
  appendStoredPath(link, std::string_view(keyword, static_cast<size_t>(shortLength)));
}

int scpi_checkNode(const char* keyword, char** cursor, int* kind, ScpiLink* link) {
  // In list mode the cursor is not read. The keyword goes to processNode, where 1 means the walk
  // enters that node.
  if (scpiListMode) return processNode(keyword);
  return checkWithPath(keyword, cursor, kind, nullptr, link);
}

int scpi_checkNodeWithIndex(const char* keyword, char** cursor, int* kind, int* index, ScpiLink* link) {
  if (scpiListMode) {
    *index = SCPI_NO_INDEX;
    return processNode(keyword);
  }
  return checkWithPath(keyword, cursor, kind, index, link);
}

int scpi_checkOptionalNode(const char* keyword, char** cursor, int* kind, ScpiLink* link) {
  if (scpiListMode) return processNode(keyword);
  // A query or setting already reached answers 1 without a test. After ':' the keyword is tried,
  // and 1 is returned whether or not it matched; a match followed by ':' becomes
  // SCPI_KIND_OPTIONAL_MORE.
  if (*kind == SCPI_KIND_QUERY || *kind == SCPI_KIND_SETTING) return 1;
  if (*kind != SCPI_KIND_MORE && *kind != SCPI_KIND_OPTIONAL_MORE) return 0;
  int k = SCPI_KIND_NONE;
  if (checkWithPath(keyword, cursor, &k, nullptr, link)) *kind = k == SCPI_KIND_MORE ? SCPI_KIND_OPTIONAL_MORE : k;
  return 1;
}

int scpi_checkOptionalBranchNode(const char* keyword, char** cursor, int* kind, ScpiLink* link, int* branch,
                                 int* index) {
  int unused = SCPI_NO_INDEX;
  if (!index) index = &unused;
  if (scpiListMode) {
    *index = SCPI_NO_INDEX;
    return processNode(keyword);
  }
  // A branch of 0 answers no. With SCPI_BRANCH_MANDATORY the keyword must match like a plain node,
  // and the caller's kind is left unchanged.
  if (*branch == 0) return 0;
  if (*branch & SCPI_BRANCH_MANDATORY) {
    int k = *kind;
    return checkWithPath(keyword, cursor, &k, index, link);
  }
  *branch = SCPI_BRANCH_PRESENT | SCPI_BRANCH_SUB_EXPECTED;
  if (*kind != SCPI_KIND_MORE) {
    *branch = SCPI_BRANCH_SUB_EXPECTED;
    *index = SCPI_NO_INDEX;
    return 1;
  }
  int k = SCPI_KIND_NONE;
  if (checkWithPath(keyword, cursor, &k, index, link))
    *kind = k;
  else
    *branch &= ~SCPI_BRANCH_PRESENT;
  return 1;
}

void scpi_setOptionalBranchNoSubUsed(int* branch) { *branch &= ~SCPI_BRANCH_SUB_EXPECTED; }

int scpi_checkIfOptionalBranchWasUsed(const int* branch) { return *branch != 0; }

int scpi_checkMessageUnitComplete(const int* kind) {
  // List mode always answers 0. Otherwise any kind except NONE and MORE counts as complete,
  // OPTIONAL_MORE included.
  if (scpiListMode) return 0;
  return *kind != SCPI_KIND_NONE && *kind != SCPI_KIND_MORE;
}

int scpi_isOldStyleCommand(const char* word, char* text, char** rest) {
  if (scpiListMode) return processNode(word);
  size_t n = strlen(word);
  // A case-insensitive prefix test against the whole word; a word followed by ':' is not an
  // old-style command. rest points just past the word, so "*rst" tested for "*RST" answers 4.
  if (!text || strlen(text) < n || !equalsNoCase(std::string_view(text, n), word)) return 0;
  if (text[n] == ':') return 0;
  if (rest) *rest = text + n;
  return static_cast<int>(n);
}

// ---- Units and parameters --------------------------------------------------

int scpi_isQuery(const char* text) { return text && strchr(text, '?') != nullptr; }

int scpi_isEmptyCommand(const char* text) { return !text || onlyBlanks(text); }

int scpi_isParam(const char* word, const char* text) {
  if (!word || !text) return 0;
  // The text must be exactly the short form or the long form, apart from trailing blanks.
  // "VOLTage" accepts "VOLT" and "voltage " but not "VOLTA".
  size_t shortLen = shortFormLength(word);
  if (strnlen(text, shortLen) < shortLen || !equalsNoCase(std::string_view(text, shortLen), {word, shortLen}))
    return 0;
  if (onlyBlanks(text + shortLen)) return 1;
  size_t n = strlen(word);
  if (strnlen(text, n) < n || !equalsNoCase(std::string_view(text, n), word)) return 0;
  return onlyBlanks(text + n);
}

// Cuts the next comma-separated parameter in place, trimming blanks around it and nulling its end.
// It returns 2 with next after the comma, 1 for the last parameter, and 0 when only blanks remain;
// " 5 , 6" gives "5" and next " 6".
int scpi_getNextParameter(char* text, char** start, char** next) {
  if (!text) return 0;
  char* p = text;
  while (isBlank(*p)) ++p;
  if (!*p) return 0;
  char* comma = strchr(p, ',');
  char* end = comma ? comma : p + strlen(p);
  while (end > p && isBlank(end[-1])) --end;
  *end = '\0';
  *start = p;
  if (comma) {
    *next = comma + 1;
    return 2;
  }
  *next = end;
  return 1;
}

int _scpi_getParameters(char* text, int n, ...) {
  // A full command buffer refuses every parameter read.
  if (scpi_analyse_cbufFull) return kScpiQueueOverflow;
  // A missing text is an error only when parameters are asked for.
  if (!text) return n > 0 ? kScpiMissingParameter : 0;
  va_list ap;
  va_start(ap, n);
  char* cursor = text;
  int result = 0;
  for (int i = 0; i < n; ++i) {
    char** place = va_arg(ap, char**);
    char* start = nullptr;
    char* next = nullptr;
    int r = cursor ? scpi_getNextParameter(cursor, &start, &next) : 0;
    if (r == 0) {
      result = kScpiMissingParameter;
      break;
    }
    *place = start;
    // After the last parameter, one with no comma after it, any further request reports a missing
    // parameter.
    cursor = r == 2 ? next : nullptr;
  }
  va_end(ap);
  // Text left after the n parameters, beyond blanks, is refused, so "1,2" read as one parameter
  // fails.
  if (result == 0 && cursor && !scpi_isEmptyCommand(cursor)) result = kScpiParameterNotAllowed;
  return result;
}

void scpi_analyse_setCbufFull(int flag) { scpi_analyse_cbufFull = flag; }
int scpi_analyse_isCbufFull(void) { return scpi_analyse_cbufFull; }

// ---- Command-list mode -----------------------------------------------------

ListNode* createNode(const char* keyword, ListNode* parent) {
  // Every node is counted in nNodes, and a null keyword is stored as empty.
  ListNode* node = new ListNode{};
  node->keyword = keyword ? keyword : "";
  node->parent = parent;
  ++nNodes;
  return node;
}

ListNode* insertChild(ListNode* parent, const char* keyword) {
  if (parent->nChildren >= SCPI_LIST_MAX_CHILDREN) {
    // Refused rather than replacing the last child: a replaced child would
    // come back on the next walk and the listing would never end.
    printd("more children than list size: %s\n in %s", keyword, getSCPICommand(parent));
    return nullptr;
  }
  ListNode* child = createNode(keyword, parent);
  parent->children[parent->nChildren++] = child;
  return child;
}

// Compares the node's keyword text exactly and case-sensitively.
int equalsKey(const char* keyword, const ListNode* node) { return node && node->keyword == keyword; }

const char* getSCPICommand(const ListNode* node) {
  // The path lives in one static string, so the pointer is valid only until the next call. The
  // root's own keyword is left out, giving paths such as "SOURce:FREQuency".
  static std::string path;
  path.clear();
  for (; node && node->parent; node = node->parent) path.insert(0, path.empty() ? node->keyword : node->keyword + ":");
  return path.c_str();
}

// Offers the keyword as a child of the current node. A known child marked done answers 0. A known
// open child, or a newly inserted one, becomes current and answers 1. A full child list answers 0.
int processNode(const char* keyword) {
  ensureRoot();
  for (int i = 0; i < currentNode->nChildren; ++i) {
    ListNode* child = currentNode->children[i];
    if (!equalsKey(keyword, child)) continue;
    if (child->done) return 0;
    currentNode = child;
    return 1;
  }
  ListNode* child = insertChild(currentNode, keyword);
  if (!child) return 0;
  currentNode = child;
  return 1;
}

void markCurrentNodeDone(void) {
  if (currentNode) currentNode->done = 1;
}

// Unlinks the node from its parent, moves the current node up if it lay inside the removed
// subtree, and clears root when the whole tree goes.
void removeNode(ListNode* node) {
  if (!node) return;
  if (ListNode* parent = node->parent) {
    int i = 0;
    while (i < parent->nChildren && parent->children[i] != node) ++i;
    if (i < parent->nChildren) {
      memmove(&parent->children[i], &parent->children[i + 1],
              sizeof(ListNode*) * static_cast<size_t>(parent->nChildren - i - 1));
      --parent->nChildren;
    }
  }
  if (inSubtree(currentNode, node)) currentNode = node->parent;
  if (node == root) root = nullptr;
  deleteSubtree(node);
}

void cleanUpTree(ListNode* node) {
  if (!node) return;
  // Empties every child of the node but keeps the children themselves. Removing index 0 again and
  // again works because removeNode shifts the rest down.
  for (int i = 0; i < node->nChildren; ++i)
    while (node->children[i]->nChildren > 0) removeNode(node->children[i]->children[0]);
}

void printTree(const ListNode* node, int depth) {
  if (!node) return;
  printd("%*s%s\n", depth * 2, "", node->keyword.c_str());
  for (int i = 0; i < node->nChildren; ++i) printTree(node->children[i], depth + 1);
}

int scpi_analize_listAllCommands(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull,
                                 int ignoreErrors) {
  // vlstuffWriteVl here and vlstuffProtectVl on each return bracket the whole listing.
  scpiListMode = 1;
  vlstuffWriteVl();
  // A listing replaces the file of an earlier one only once it is whole.
  VlFileReplace out(SCPI_COMMANDS_FILE);
  scpiFile = out.file();
  // A walk set in scpi_analyse_listWalk replaces scpi_parser.
  ScpiContParser walk = scpi_analyse_listWalk ? scpi_analyse_listWalk : scpi_parser;
  if (!scpiFile || !walk) {
    out.discard();
    scpiFile = nullptr;
    vlstuffProtectVl();
    scpiListMode = 0;
    return kScpiExecutionError;
  }
  std::string text = unit ? unit : "";
  int lines = 0;
  // Every listing starts from an empty tree: the done marks of an earlier
  // one would leave its file empty.
  removeNode(root);
  currentNode = nullptr;
  listMode_reachedEnd = 0;
  // Each pass walks the parser once from the root, entering only keywords not yet done. A walk
  // that sets listMode_reachedEnd or leaves the current node at root ends the listing. A leaf's
  // path is written out, and the reached node is marked done so the next walk takes another
  // branch.
  while (!listMode_reachedEnd) {
    ensureRoot();
    currentNode = root;
    std::string copy = text;  // the walk may cut the unit in place
    walk(link, copy.data(), answer, answerSize, bufferFull, ignoreErrors);
    if (listMode_reachedEnd || currentNode == root) break;
    if (currentNode->nChildren == 0) {
      const char* path = getSCPICommand(currentNode);
      fprintf(scpiFile, "%s\n", path);
      printd("%04d (list size: %d)> %s\n", ++lines, nNodes, path);
    }
    currentNode->done = 1;
  }
  currentNode = root;
  scpiFile = nullptr;
  // The file replaces the earlier listing only on a successful commit; a failed commit gives an
  // execution error.
  const int rc = out.commit() == 0 ? 0 : kScpiExecutionError;
  vlstuffProtectVl();
  printd("done\n");
  scpiListMode = 0;
  return rc;
}
