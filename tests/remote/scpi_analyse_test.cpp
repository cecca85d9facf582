/*
 * Exercises the SCPI header analyser: keyword matching in short or long form, numeric suffixes,
 * the stored path that lets a unit carry on from the one before, optional nodes and branches,
 * old-style words, parameter splitting, and the command-list mode that walks a tree and writes
 * every command path to a file. Most tests are tables run through one call. Each run gets a fresh
 * writable copy of its input, because the analyser moves a cursor through the text. startUnit
 * repeats what the tree does before each unit. The list-mode tests hook a small generated tree
 * into scpi_analyse_listWalk and run inside the temporary root.
 */
#include "remote/scpi_analyse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/kill_rewrite.h"
#include "tests/support/tempfs.h"

namespace {

// ---- Keyword comparison ------------------------------------------------------

struct CompareCase {
  const char* keyword;
  const char* input;
  int length;  // 0: no match
  // Kind the match should report; it is checked only when length is nonzero.
  int kind;
  // Text the cursor should be left at after a match. For example, "FREQ:CW 5" leaves "CW 5", so
  // the colon is consumed.
  const char* rest;
};

class CompareNodes : public ::testing::TestWithParam<CompareCase> {};

// A match returns the short form's length, 4 for FREQuency, whether the short or the long spelling
// is used. A partial long form such as FREQU fails, and so does the keyword followed by 'X', ';'
// or a newline.
TEST_P(CompareNodes, ShortOrLongFormOnly) {
  const CompareCase& c = GetParam();
  std::string input = c.input;
  // The cursor points into a local copy, so a cursor that did not move can be compared with
  // input.data().
  char* cursor = input.data();
  int kind = -1;
  EXPECT_EQ(scpi_compareNodes(c.keyword, &cursor, &kind), c.length) << c.input;
  if (c.length) {
    EXPECT_EQ(kind, c.kind) << c.input;
    EXPECT_STREQ(cursor, c.rest) << c.input;
  } else {
    // A failed match must leave the cursor where it was, so the caller can try the next keyword on
    // the same text.
    EXPECT_EQ(cursor, input.data()) << "cursor moved on a failed match: " << c.input;
  }
}

// Blanks and tabs are skipped before the keyword and between it and the value, so "  frequency \t
// 1E9" ends at "1E9".
INSTANTIATE_TEST_SUITE_P(
    Table, CompareNodes,
    ::testing::Values(CompareCase{"FREQuency", "freq?", 4, SCPI_KIND_QUERY, ""},
                      CompareCase{"FREQuency", "FREQUENCY?", 4, SCPI_KIND_QUERY, ""},
                      CompareCase{"FREQuency", "FREQU?", 0, 0, ""}, CompareCase{"FREQuency", "FRE", 0, 0, ""},
                      CompareCase{"FREQuency", "FREQ:CW 5", 4, SCPI_KIND_MORE, "CW 5"},
                      CompareCase{"FREQuency", "  frequency \t 1E9", 4, SCPI_KIND_SETTING, "1E9"},
                      CompareCase{"FREQuency", "FREQ", 4, SCPI_KIND_SETTING, ""},
                      CompareCase{"FREQuency", "FREQuencyX", 0, 0, ""}, CompareCase{"FREQuency", "FREQ;", 0, 0, ""},
                      CompareCase{"FREQuency", "FREQ\n", 0, 0, ""},
                      CompareCase{"*IDN", "*idn?", 4, SCPI_KIND_QUERY, ""},
                      CompareCase{"LOOP", "LOOPx", 0, 0, ""}, CompareCase{"LOOP", "loop 1", 4, SCPI_KIND_SETTING, "1"}));

// Digits straight after the keyword become the index; without digits the index is SCPI_NO_INDEX.
// The table shows 2147483647 refused as well, so 2147483646 is the largest suffix that matches.
// Letters after the digits, or a partial long form, fail.
TEST(CheckNodeWithIndex, NumericSuffix) {
  struct {
    const char* input;
    int match;
    int index;
    int kind;
    const char* rest;
  } cases[] = {
      {"OUTPut2:STATe ON", 1, 2, SCPI_KIND_MORE, "STATe ON"},
      {"OUTPut:STATe ON", 1, SCPI_NO_INDEX, SCPI_KIND_MORE, "STATe ON"},
      {"outp12?", 1, 12, SCPI_KIND_QUERY, ""},
      {"OUTP2 ON", 1, 2, SCPI_KIND_SETTING, "ON"},
      {"OUTP2", 1, 2, SCPI_KIND_SETTING, ""},
      {"OUTPut2x", 0, SCPI_NO_INDEX, 0, nullptr},
      {"OUTPU2", 0, SCPI_NO_INDEX, 0, nullptr},
      {"OUTP123456789012345", 0, SCPI_NO_INDEX, 0, nullptr},
      // Past the int range the converter saturates to the no-suffix marker.
      {"OUTP99999999999", 0, SCPI_NO_INDEX, 0, nullptr},
      {"OUTP2147483648?", 0, SCPI_NO_INDEX, 0, nullptr},
      {"OUTP2147483647", 0, SCPI_NO_INDEX, 0, nullptr},
      {"OUTP2147483646?", 1, 2147483646, SCPI_KIND_QUERY, ""},
  };
  for (const auto& c : cases) {
    std::string input = c.input;
    char* cursor = input.data();
    // index starts at -5, so a failed match must visibly write SCPI_NO_INDEX into it.
    int kind = 0, index = -5;
    EXPECT_EQ(scpi_checkNodeWithIndex("OUTPut", &cursor, &kind, &index, nullptr), c.match) << c.input;
    EXPECT_EQ(index, c.index) << c.input;
    if (c.match) {
      EXPECT_EQ(kind, c.kind) << c.input;
      EXPECT_STREQ(cursor, c.rest) << c.input;
    }
  }
}

// ---- Stored path ---------------------------------------------------------------

class StoredPath : public ::testing::Test {
 protected:
  // storedPath holds the headers already walked, in short form with trailing colons. pathCursor is
  // the place in it where the next keyword is compared or appended.
  ScpiLink link{};
  // link{} zeroes storedPath, so each test starts with an empty path and the cursor at its start.
  void SetUp() override { link.pathCursor = link.storedPath; }
  // What the command tree does at the start of every unit.
  char* startUnit(std::string& unit) {
    char* cursor = unit.data();
    // A leading colon or an empty unit drops the stored path; otherwise the path is kept for
    // replay. The ":POWer 0" case relies on the colon being stepped over.
    if (scpi_checkForAbsolutePath(&cursor) || scpi_isEmptyCommand(unit.c_str())) link.storedPath[0] = '\0';
    link.pathCursor = link.storedPath;
    return cursor;
  }
  // Every check passes the link, so keywords are replayed from storedPath or appended to it.
  bool node(const char* keyword, char** cursor, int* kind) { return scpi_checkNode(keyword, cursor, kind, &link); }
};

// After "SOURce:FREQuency:CW 1E9" the path is "SOUR:FREQ:"; the leaf CW is not stored. In the next
// unit SOURce and FREQuency are matched from the path without consuming input. POWer, which
// differs from the replayed keyword, fails.
TEST_F(StoredPath, UnitContinuesWhereThePreviousLeftOff) {
  std::string u1 = "SOURce:FREQuency:CW 1E9";
  char* c = startUnit(u1);
  int kind = SCPI_KIND_MORE;
  ASSERT_TRUE(node("SOURce", &c, &kind));
  ASSERT_TRUE(node("FREQuency", &c, &kind));
  ASSERT_TRUE(node("CW", &c, &kind));
  EXPECT_EQ(kind, SCPI_KIND_SETTING);
  EXPECT_STREQ(c, "1E9");
  EXPECT_STREQ(link.storedPath, "SOUR:FREQ:");

  std::string u2 = "MODE FIX";
  c = startUnit(u2);
  EXPECT_FALSE(node("POWer", &c, &kind));  // not on the stored path
  ASSERT_TRUE(node("SOURce", &c, &kind));
  EXPECT_EQ(kind, SCPI_KIND_MORE);
  EXPECT_EQ(c, u2.data()) << "replay consumed input";
  ASSERT_TRUE(node("FREQuency", &c, &kind));
  ASSERT_TRUE(node("MODE", &c, &kind));
  EXPECT_EQ(kind, SCPI_KIND_SETTING);
  EXPECT_STREQ(c, "FIX");

  // The leading colon clears the path, so POWer is matched against the text at the root.
  std::string u3 = ":POWer 0";
  c = startUnit(u3);
  EXPECT_STREQ(link.storedPath, "");
  ASSERT_TRUE(node("POWer", &c, &kind));
  EXPECT_STREQ(c, "0");
}

// The path kept from "FREQ:CW" puts *IDN below FREQuency, so the check against the replayed
// keyword fails.
TEST_F(StoredPath, CommonCommandAfterCompoundHeaderIsRelative) {
  std::string u1 = "FREQ:CW 1E8";
  char* c = startUnit(u1);
  int kind = SCPI_KIND_MORE;
  ASSERT_TRUE(node("FREQuency", &c, &kind));
  std::string u2 = "*IDN?";
  c = startUnit(u2);
  EXPECT_FALSE(node("*IDN", &c, &kind));
}

TEST_F(StoredPath, FullPathRefusesMoreButStillMatches) {
  // 29 characters take one more one-letter keyword exactly (31 + NUL).
  memcpy(link.storedPath, "AAAAAAAAAAAAAAAAAAAAAAAAAAAA:", 30);
  link.pathCursor = link.storedPath + 29;
  std::string u = "X:Y:Z";
  char* c = u.data();
  int kind = SCPI_KIND_MORE;
  // Appending X brings the path to exactly 31 characters.
  ASSERT_TRUE(node("X", &c, &kind));
  EXPECT_EQ(strlen(link.storedPath), 31u);
  EXPECT_EQ(link.pathCursor, link.storedPath + 31);
  // Y does not fit, so the path stays at 31 characters, but Y still matches the text and reports
  // MORE.
  ASSERT_TRUE(node("Y", &c, &kind));
  EXPECT_EQ(kind, SCPI_KIND_MORE);
  EXPECT_EQ(strlen(link.storedPath), 31u);
  EXPECT_STREQ(c, "Z");
}

// The suffix of OUTPut2 is stored with the path. The next unit "STATe?" replays OUTPut and gets
// index 2 back with no digits in its text.
TEST_F(StoredPath, SuffixIsReplayed) {
  std::string u1 = "OUTPut2:STATe ON";
  char* c = startUnit(u1);
  int kind = SCPI_KIND_MORE, index = 0;
  ASSERT_TRUE(scpi_checkNodeWithIndex("OUTPut", &c, &kind, &index, &link));
  ASSERT_TRUE(node("STATe", &c, &kind));
  std::string u2 = "STATe?";
  c = startUnit(u2);
  ASSERT_TRUE(scpi_checkNodeWithIndex("OUTPut", &c, &kind, &index, &link));
  EXPECT_EQ(index, 2);
  ASSERT_TRUE(node("STATe", &c, &kind));
  EXPECT_EQ(kind, SCPI_KIND_QUERY);
}

// ---- Optional keywords and branches ----------------------------------------------

TEST(OptionalNode, ByKind) {
  // A kind of SETTING or QUERY means the header has ended, so CW counts as present and consumes
  // nothing. With MORE, CW is consumed when present; if CW is absent it still matches, leaving
  // input and kind as they were. CW followed by ':' gives OPTIONAL_MORE. NONE never matches.
  struct {
    int kindIn;
    const char* input;
    int match;
    int kindOut;
    const char* rest;
  } cases[] = {
      {SCPI_KIND_SETTING, "CW 5", 1, SCPI_KIND_SETTING, "CW 5"},
      {SCPI_KIND_QUERY, "", 1, SCPI_KIND_QUERY, ""},
      {SCPI_KIND_MORE, "CW 5", 1, SCPI_KIND_SETTING, "5"},
      {SCPI_KIND_MORE, "CW:X", 1, SCPI_KIND_OPTIONAL_MORE, "X"},
      {SCPI_KIND_OPTIONAL_MORE, "cw?", 1, SCPI_KIND_QUERY, ""},
      {SCPI_KIND_MORE, "MODE", 1, SCPI_KIND_MORE, "MODE"},
      {SCPI_KIND_NONE, "CW", 0, SCPI_KIND_NONE, "CW"},
  };
  for (const auto& c : cases) {
    std::string input = c.input;
    char* cursor = input.data();
    int kind = c.kindIn;
    EXPECT_EQ(scpi_checkOptionalNode("CW", &cursor, &kind, nullptr), c.match) << c.input;
    EXPECT_EQ(kind, c.kindOut) << c.input;
    EXPECT_STREQ(cursor, c.rest) << c.input;
  }
}

// The table shows the meaning of state. With 0 the branch never matches. With 3 it matches whether
// SOURce is present or absent, and drops to 2 when absent. With 4 it matches only when SOURce is
// present. A present branch writes its suffix into index.
TEST(OptionalBranch, PresentAbsentMandatory) {
  struct {
    int stateIn;
    int kindIn;
    const char* input;
    int match;
    int stateOut;
    int kindOut;
    int index;
    const char* rest;
  } cases[] = {
      {0, SCPI_KIND_MORE, "SOUR:FREQ", 0, 0, SCPI_KIND_MORE, SCPI_NO_INDEX, "SOUR:FREQ"},
      {3, SCPI_KIND_MORE, "SOUR2:FREQ", 1, 3, SCPI_KIND_MORE, 2, "FREQ"},
      {3, SCPI_KIND_MORE, "FREQ 1", 1, 2, SCPI_KIND_MORE, SCPI_NO_INDEX, "FREQ 1"},
      {3, SCPI_KIND_SETTING, "SOUR:FREQ", 1, 2, SCPI_KIND_SETTING, SCPI_NO_INDEX, "SOUR:FREQ"},
      {4, SCPI_KIND_MORE, "SOURce?", 1, 4, SCPI_KIND_MORE, SCPI_NO_INDEX, ""},
      {4, SCPI_KIND_MORE, "FREQ", 0, 4, SCPI_KIND_MORE, SCPI_NO_INDEX, "FREQ"},
  };
  for (const auto& c : cases) {
    std::string input = c.input;
    char* cursor = input.data();
    int kind = c.kindIn, state = c.stateIn, index = SCPI_NO_INDEX;
    EXPECT_EQ(scpi_checkOptionalBranchNode("SOURce", &cursor, &kind, nullptr, &state, &index), c.match) << c.input;
    EXPECT_EQ(state, c.stateOut) << c.input;
    EXPECT_EQ(kind, c.kindOut) << c.input;
    EXPECT_EQ(index, c.index) << c.input;
    EXPECT_STREQ(cursor, c.rest) << c.input;
  }
  // 2, a branch left out, reads as unused, and 3 as used, also after
  // scpi_setOptionalBranchNoSubUsed.
  int absent = 2, present = 3;
  scpi_setOptionalBranchNoSubUsed(&absent);
  scpi_setOptionalBranchNoSubUsed(&present);
  EXPECT_FALSE(scpi_checkIfOptionalBranchWasUsed(&absent));
  EXPECT_TRUE(scpi_checkIfOptionalBranchWasUsed(&present));
  // The index place may be left out.
  std::string input = "SOUR:FREQ";
  char* cursor = input.data();
  int kind = SCPI_KIND_MORE, state = 3;
  EXPECT_EQ(scpi_checkOptionalBranchNode("SOURce", &cursor, &kind, nullptr, &state, nullptr), 1);
  EXPECT_STREQ(cursor, "FREQ");
}

// Kinds 1, 2 and 4 complete a unit, while 0 and 3 do not. In list mode even SETTING is incomplete,
// which is how a walk reaches no leaf. scpiListMode is global and is reset before the test ends.
TEST(MessageUnit, CompleteKinds) {
  const int expected[] = {0, 1, 1, 0, 1};
  for (int kind = 0; kind <= 4; ++kind) EXPECT_EQ(scpi_checkMessageUnitComplete(&kind), expected[kind]) << kind;
  scpiListMode = 1;
  int kind = SCPI_KIND_SETTING;
  EXPECT_EQ(scpi_checkMessageUnitComplete(&kind), 0);
  scpiListMode = 0;
}

// The word matches in either case only at the very start of the text. It returns its own length,
// and rest points past it. A ':' straight after the word, a shorter text or a leading blank gives
// 0.
TEST(OldStyle, LegacyWords) {
  struct {
    const char* word;
    const char* text;
    int result;
    const char* rest;
  } cases[] = {
      {"tcs/", "TCS/5", 4, "5"}, {"alcdac=", "alcdac=12", 7, "12"}, {"tcs/", "tcs/:x", 0, nullptr},
      {"tcs/", "tc", 0, nullptr}, {"tcs/", " tcs/", 0, nullptr},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    char* rest = nullptr;
    EXPECT_EQ(scpi_isOldStyleCommand(c.word, text.data(), &rest), c.result) << c.text;
    if (c.result) {
      EXPECT_STREQ(rest, c.rest);
    }
  }
}

// ---- Parameters ----------------------------------------------------------------

TEST(IsParam, ShortOrWholeWord) {
  // A word is accepted in its uppercase short form or in full, in any case, with trailing blanks
  // allowed. Lengths in between (MINI) or beyond the word (MINIMUMS) are refused. For ON the whole
  // word is the short form, so ONE fails.
  struct {
    const char* word;
    const char* text;
    int result;
  } cases[] = {
      {"MINimum", "MIN", 1},      {"MINimum", "min", 1},   {"MINimum", "MINimum", 1}, {"MINimum", "MINIMUM", 1},
      {"MINimum", "MIN  ", 1},    {"MINimum", "MINI", 0},  {"MINimum", "MINIMUMS", 0}, {"MINimum", "MI", 0},
      {"MINimum", "", 0},         {"ON", "on ", 1},        {"ON", "ONE", 0},           {"OFF", "OFF", 1},
      {"MAXimum", "MINimum", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scpi_isParam(c.word, c.text), c.result) << c.word << " / " << c.text;
}

// The text is split at commas into n trimmed pieces. More pieces than n gives -108 and fewer gives
// -109. A trailing empty piece, as in "5," with n 1, is accepted.
TEST(Parameters, CountsAndErrors) {
  std::string text = " 5 , 6 ";
  char *a = nullptr, *b = nullptr;
  ASSERT_EQ(_scpi_getParameters(text.data(), 2, &a, &b), 0);
  EXPECT_STREQ(a, "5");
  EXPECT_STREQ(b, "6");

  struct {
    const char* text;
    int n;
    int result;
  } cases[] = {
      {"5, 6", 1, -108}, {"5", 2, -109}, {"", 1, -109}, {"   ", 0, 0}, {"5", 0, -108}, {"5,", 1, 0}, {"a,b,c", 3, 0},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    char *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    EXPECT_EQ(_scpi_getParameters(t.data(), c.n, &p1, &p2, &p3), c.result) << c.text << " n=" << c.n;
  }
  // A null text counts as no parameters: fine when none are asked, -109 when one is.
  EXPECT_EQ(_scpi_getParameters(nullptr, 1, &a), -109);
  EXPECT_EQ(_scpi_getParameters(nullptr, 0), 0);

  // While the buffer-full flag is set, even valid text gives -350. The flag is global, so it is
  // cleared again.
  scpi_analyse_setCbufFull(1);
  std::string t = "5";
  EXPECT_EQ(_scpi_getParameters(t.data(), 1, &a), -350);
  scpi_analyse_setCbufFull(0);
  EXPECT_EQ(_scpi_getParameters(t.data(), 1, &a), 0);
}

// The result is 2 when a comma follows the piece, 1 for the last piece and 0 when nothing is left.
// Inner blanks stay ("a b"), outer ones are trimmed, and next points past the comma.
TEST(Parameters, NextParameterSteps) {
  std::string text = "  a b , c,";
  char* start = nullptr;
  char* next = nullptr;
  ASSERT_EQ(scpi_getNextParameter(text.data(), &start, &next), 2);
  EXPECT_STREQ(start, "a b");
  char* second = next;
  ASSERT_EQ(scpi_getNextParameter(second, &start, &next), 2);
  EXPECT_STREQ(start, "c");
  EXPECT_EQ(scpi_getNextParameter(next, &start, &next), 0);
  std::string last = "x  ";
  ASSERT_EQ(scpi_getNextParameter(last.data(), &start, &next), 1);
  EXPECT_STREQ(start, "x");
}

// A '?' anywhere, even inside quotes, makes a query. Blanks, tabs and carriage returns count as
// empty, but a newline does not.
TEST(UnitText, QueryAndEmpty) {
  EXPECT_TRUE(scpi_isQuery("FREQ?"));
  EXPECT_TRUE(scpi_isQuery("A \"?\""));
  EXPECT_FALSE(scpi_isQuery("FREQ 1"));
  EXPECT_TRUE(scpi_isEmptyCommand(""));
  EXPECT_TRUE(scpi_isEmptyCommand(" \t\r"));
  EXPECT_TRUE(scpi_isEmptyCommand(nullptr));
  EXPECT_FALSE(scpi_isEmptyCommand("\n"));
  EXPECT_FALSE(scpi_isEmptyCommand(" x"));
}

// ---- Command-list mode -----------------------------------------------------------

// A small generated tree walk: SOURce:FREQuency[:CW], SOURce:POWer, *IDN?
// and, when wide is set, 95 leaves K0..K94 at the root.
bool wide = false;
// Counts leaves whose unit was complete, meaning they would have run; list mode must keep it at 0.
int leavesRun = 0;

// A small command tree for the list mode to walk. listMode_reachedEnd is cleared on entry and set
// only when no keyword at the level reached matched.
int fakeTree(ScpiLink* link, char* unit, char*, int, int, int) {
  listMode_reachedEnd = 0;
  char* cursor = unit;
  int kind = SCPI_KIND_MORE;
  bool matched = false;
  if (scpi_checkNode("SOURce", &cursor, &kind, link)) {
    matched = true;
    if (scpi_checkNode("FREQuency", &cursor, &kind, link)) {
      if (scpi_checkOptionalNode("CW", &cursor, &kind, link) && scpi_checkMessageUnitComplete(&kind)) ++leavesRun;
    } else if (scpi_checkNode("POWer", &cursor, &kind, link)) {
      if (scpi_checkMessageUnitComplete(&kind)) ++leavesRun;
    }
  } else if (scpi_checkNode("*IDN", &cursor, &kind, link)) {
    matched = true;
    if (scpi_checkMessageUnitComplete(&kind)) ++leavesRun;
  } else if (wide) {
    // K0 to K94 are tried until one matches; wide changes only the root's children.
    for (int i = 0; i < 95 && !matched; ++i) {
      std::string k = "K" + std::to_string(i);
      matched = scpi_checkNode(k.c_str(), &cursor, &kind, link);
    }
  }
  if (!matched) listMode_reachedEnd = 1;
  return 0;
}

// The listing is written to SCPI_Commands.txt in the working directory. SetUp therefore moves into
// the root and hooks in the tree; TearDown unhooks it and moves back.
class ListMode : public RootTest {
 protected:
  std::string oldDir;
  void SetUp() override {
    char buf[4096];
    // If getcwd fails, for example on a path longer than the buffer, the test returns to "/"
    // instead.
    oldDir = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    scpi_analyse_listWalk = fakeTree;
  }
  void TearDown() override {
    scpi_analyse_listWalk = nullptr;
    EXPECT_EQ(chdir(oldDir.c_str()), 0);
  }
  std::string listing() {
    std::ifstream in(root.dir() + "/SCPI_Commands.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // List mode starts with scpiListMode set to 1 and the list command's unit; the tests check that
  // the flag is cleared afterwards.
  int run() {
    char unit[] = "DIAG:LIST:CMD";
    char answer[64];
    scpiListMode = 1;
    return scpi_analize_listAllCommands(nullptr, unit, answer, sizeof answer, 0, 0);
  }
};

// Each path appears once, in tree order and in long form, and no leaf runs.
TEST_F(ListMode, WritesEveryPathOnceAndRunsNoLeaf) {
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(listing(), "SOURce:FREQuency:CW\nSOURce:POWer\n*IDN\n");
  EXPECT_EQ(leavesRun, 0);
  EXPECT_EQ(scpiListMode, 0);
  // A second listing in the same run writes the whole file again.
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(listing(), "SOURce:FREQuency:CW\nSOURce:POWer\n*IDN\n");
}

TEST_F(ListMode, FullNodeEndsTheListing) {
  wide = true;
  ASSERT_EQ(run(), 0);
  std::string text = listing();
  // Root children: SOURce, *IDN and K0..K87; K88 on are refused.
  int kLines = 0;
  // The first find catches the K0 line; after that, only a K at a line start counts.
  for (size_t at = text.find('K'); at != std::string::npos; at = text.find("\nK", at + 1)) ++kLines;
  // SOURce and *IDN take two of the root's SCPI_LIST_MAX_CHILDREN places.
  EXPECT_EQ(kLines, SCPI_LIST_MAX_CHILDREN - 2);
  EXPECT_NE(text.find("K87\n"), std::string::npos);
  EXPECT_EQ(text.find("K88\n"), std::string::npos);
}

// A path joins a node's name with its parents' names, using ':', and leaves out the top node's
// name. After cleanUpTree(top), a has no children but stays under top until removeNode(a) unlinks
// it.
TEST(ListNodes, PathsAndRemoval) {
  ListNode* top = createNode("root", nullptr);
  ListNode* a = insertChild(top, "SOURce");
  ListNode* b = insertChild(a, "FREQuency");
  EXPECT_STREQ(getSCPICommand(b), "SOURce:FREQuency");
  EXPECT_TRUE(equalsKey("SOURce", a));
  EXPECT_FALSE(equalsKey("SOUR", a));
  cleanUpTree(top);
  EXPECT_EQ(a->nChildren, 0);
  removeNode(a);
  EXPECT_EQ(top->nChildren, 0);
  EXPECT_STREQ(getSCPICommand(top), "");
  removeNode(top);
}

// A listing killed while it is written leaves the whole earlier listing or
// the whole new one. The KillTmpdir base comes first, so that the root is
// made on the RAM file system.
class ListModeKilled : private KillTmpdir, public ListMode {};

// A wide listing is recorded as second and a narrow one as first; ASSERT_LT makes sure they
// differ. survivesKills then kills listings part way, and the file must always read as one of the
// two.
TEST_F(ListModeKilled, ListingIsAlwaysWhole) {
  const auto list = [this](int v) {
    wide = v == 1;
    return run() == 0;
  };
  KillFile f{root.dir() + "/SCPI_Commands.txt", "", ""};
  ASSERT_TRUE(list(1));
  f.second = listing();
  ASSERT_TRUE(list(0));
  f.first = listing();
  ASSERT_LT(f.first.size(), f.second.size());
  // A listing walks the tree many times: fewer kills keep the test short.
  EXPECT_TRUE(survivesKills({"command listing", {f}, list}, 10));
}

TEST_F(ListMode, UnwritableFileEndsListMode) {
  // A directory in place of the listing file makes it unwritable; the run returns -200 and still
  // leaves list mode.
  ASSERT_EQ(mkdir((root.dir() + "/SCPI_Commands.txt").c_str(), 0700), 0);
  EXPECT_EQ(run(), -200);
  EXPECT_EQ(scpiListMode, 0);
}

}  // namespace
