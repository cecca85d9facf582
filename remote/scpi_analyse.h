// SCPI header rules for the command tree: keyword matching (short and long
// forms, numeric suffixes, optional keywords and branches), the per-link
// stored header path, parameter splitting, and the command-list mode in which
// the tree's walk writes every command path to a file.
//
// Matching never reports errors: a failed test lets the walk try the next
// keyword. A cursor is the address of a pointer into the unit text; a match
// advances it past what it consumed.
#pragma once

#include <string>

#include "remote/scpi_link.h"

// What follows a matched keyword (the "kind" or header ending).
enum {
  SCPI_KIND_NONE = 0,
  SCPI_KIND_QUERY = 1,         // "?"
  SCPI_KIND_SETTING = 2,       // blank or end of the unit
  SCPI_KIND_MORE = 3,          // ":"; the tree starts each unit with it
  SCPI_KIND_OPTIONAL_MORE = 4, // an optional keyword was present, ":" followed
};

enum { SCPI_NO_INDEX = 2147483647 };

// Optional-branch state bits; the tree starts each unit with 3.
enum {
  SCPI_BRANCH_PRESENT = 1,
  SCPI_BRANCH_SUB_EXPECTED = 2,
  SCPI_BRANCH_MANDATORY = 4,
};

enum { SCPI_LIST_MAX_CHILDREN = 90 };

extern int scpi_analyse_cbufFull;
extern int scpiListMode;          // 1 while a command listing runs
extern int listMode_reachedEnd;   // set by the tree when a walk matched nothing

// ---- Header matching (in list mode the keyword tests build the list) -------
int scpi_checkForAbsolutePath(char** cursor);
// Length of the keyword's short form on a match, 0 otherwise.
int scpi_compareNodes(const char* keyword, char** cursor, int* kind);
int scpi_checkNode(const char* keyword, char** cursor, int* kind, ScpiLink* link);
// *index: the trailing digits of the word, SCPI_NO_INDEX without.
int scpi_checkNodeWithIndex(const char* keyword, char** cursor, int* kind, int* index, ScpiLink* link);
int scpi_checkOptionalNode(const char* keyword, char** cursor, int* kind, ScpiLink* link);
// index may be null.
int scpi_checkOptionalBranchNode(const char* keyword, char** cursor, int* kind, ScpiLink* link, int* branch,
                                 int* index);
void scpi_setOptionalBranchNoSubUsed(int* branch);
int scpi_checkIfOptionalBranchWasUsed(const int* branch);
int scpi_checkMessageUnitComplete(const int* kind);
// A legacy lower-case word ("tcs/", "alcdac=") at the start of the unit: its
// length, *rest behind it; 0 when absent or followed by ":".
int scpi_isOldStyleCommand(const char* word, char* text, char** rest);
void scpi_expandStoredPath(const char* keyword, int shortLength, ScpiLink* link);

// ---- Units and parameters --------------------------------------------------
int scpi_isQuery(const char* text);
int scpi_isEmptyCommand(const char* text);
int scpi_isParam(const char* word, const char* text);
// 0 when nothing is left, 2 when a "," followed (*next behind it), 1 for the last.
int scpi_getNextParameter(char* text, char** start, char** next);
// Exactly n parameters into n char** places: 0, -108, -109, or -350 while the
// command buffer is full.
int _scpi_getParameters(char* text, int n, ...);
void scpi_analyse_setCbufFull(int flag);
int scpi_analyse_isCbufFull(void);

// ---- Command-list mode -----------------------------------------------------
struct ListNode {
  std::string keyword;
  int done;
  ListNode* parent;
  int nChildren;
  ListNode* children[SCPI_LIST_MAX_CHILDREN];
};

// The listing's file, in the working directory.
inline constexpr const char* SCPI_COMMANDS_FILE = "SCPI_Commands.txt";
// Writes every command path to SCPI_COMMANDS_FILE.
// Returns 0, or -200 when the file cannot be created.
int scpi_analize_listAllCommands(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull,
                                 int ignoreErrors);
// The walk that list mode repeats: scpi_parser unless replaced (tests).
extern ScpiContParser scpi_analyse_listWalk;

int processNode(const char* keyword);
ListNode* createNode(const char* keyword, ListNode* parent);
ListNode* insertChild(ListNode* parent, const char* keyword);
int equalsKey(const char* keyword, const ListNode* node);
// The node's path from the first level down, joined by ":" (static buffer).
const char* getSCPICommand(const ListNode* node);
void markCurrentNodeDone(void);
void removeNode(ListNode* node);
void cleanUpTree(ListNode* node);
void printTree(const ListNode* node, int depth);
