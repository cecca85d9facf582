/*
 * Checks the SCPI error queue. It covers how a code becomes its answer text, the
 * first-in-first-out ring with its overflow rule, reading all entries at once, and two text
 * helpers. format() returns the text on success; on failure it returns the result and length in
 * angle brackets, so one comparison covers both outcomes. pop() reads one entry and returns its
 * answer text. ErrorQueueTest fills the slots with garbage before init, so no test can pass on
 * leftover state.
 */
#include "remote/scpi_errorqueue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

std::string format(int code, int size = 128, int* result = nullptr) {
  char buffer[256];
  int length = -1;
  const int r = scpi_errorCode2Str(buffer, code, size, &length);
  if (result != nullptr) *result = r;
  if (r != 0) return "<" + std::to_string(r) + "," + std::to_string(length) + ">";
  // On success the reported length must equal the length of the written string.
  EXPECT_EQ(length, static_cast<int>(std::string(buffer).size()));
  return buffer;
}

std::string pop(ScpiErrorQueue* q, int* code = nullptr) {
  char buffer[128];
  int length = 0;
  // Popping an empty queue also succeeds, with the answer 0,"No error", so every pop expects 0.
  EXPECT_EQ(scpi_popErrorQueue(q, code, buffer, sizeof buffer, &length), 0);
  return std::string(buffer, length);
}

class ErrorQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Garbage outside slot 0 must not matter after the init.
    for (int& s : q.slots) s = 12345;
    scpi_initErrorQueue(&q);
  }
  ScpiErrorQueue q;
};

// A detail code is the base code plus n*65536, negated. For example, -65736 is -(65536+200): the
// text for -200, a ';', then the text for detail 1. Unknown codes and unknown combinations answer
// the number with empty quotes.
TEST(ErrorCodeText, EveryListedCode) {
  const struct {
    int code;
    const char* answer;
  } cases[] = {
      {0, "0,\"No error\""},
      {-100, "-100,\"Command error\""},
      {-108, "-108,\"Parameter not allowed\""},
      {-109, "-109,\"Missing parameter\""},
      {-113, "-113,\"Undefined header\""},
      {-131, "-131,\"Invalid suffix\""},
      {-190, "-190,\"Command not yet implemented\""},
      {-191, "-191,\"Command not available in this measurement mode\""},
      {-200, "-200,\"Execution error\""},
      {-221, "-221,\"Settings conflict\""},
      {-222, "-222,\"Data out of range\""},
      {-223, "-223,\"Too much data\""},
      {-224, "-224,\"Illegal parameter value\""},
      {-226, "-226,\"Lists not same length\""},
      {-240, "-240,\"Hardware error\""},
      {-241, "-241,\"Hardware missing\""},
      {-321, "-321,\"Out of memory\""},
      {-350, "-350,\"Queue overflow\""},
      {-365, "-365,\"Time out error\""},
      {-400, "-400,\"Query error\""},
      {-65736, "-65736,\"Execution error;No measurement running\""},
      {-131272, "-131272,\"Execution error;No signal detected\""},
      {-196808, "-196808,\"Execution error;No valid beat detected\""},
      {-262344, "-262344,\"Execution error;Lock failed\""},
      {-327880, "-327880,\"Execution error;Measurement failed\""},
      {-393416, "-393416,\"Execution error;Timeout\""},
      // Unknown standard code, unknown detail, detail on an unknown base code.
      {-101, "-101,\"\""},
      {-(7 * 65536 + 200), "-458952,\"\""},
      {-(1 * 65536 + 113), "-65649,\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.code), c.answer) << c.code;
}

TEST(ErrorCodeText, OddCodesStayBounded) {
  // No overflow on negation; answered with the number and empty quotes.
  EXPECT_EQ(format(INT_MIN), std::to_string(INT_MIN) + ",\"\"");
  EXPECT_EQ(format(5), "5,\"\"");
}

TEST(ErrorCodeText, AnswerThatDoesNotFitIsQueryError) {
  // "-113,\"Undefined header\"" is 23 characters: it needs 24 bytes.
  EXPECT_EQ(format(-113, 24), "-113,\"Undefined header\"");
  // One byte short, or no room at all, gives -400 with length 0.
  EXPECT_EQ(format(-113, 23), "<-400,0>");
  EXPECT_EQ(format(-113, 0), "<-400,0>");
}

// Pushing 0 is ignored, and pushing a code returns that code. Reads come out oldest first.
TEST_F(ErrorQueueTest, ReadsOldestFirstThenNoError) {
  EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
  EXPECT_EQ(scpi_pushErrorQueue(0, &q), 0);
  EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
  EXPECT_EQ(scpi_pushErrorQueue(-113, &q), -113);
  scpi_pushErrorQueue(-222, &q);
  EXPECT_FALSE(scpi_isErrorQueueEmpty(&q));
  int code = 1;
  EXPECT_EQ(pop(&q, &code), "-113,\"Undefined header\"");
  EXPECT_EQ(code, -113);
  EXPECT_EQ(pop(&q, &code), "-222,\"Data out of range\"");
  EXPECT_EQ(pop(&q, &code), "0,\"No error\"");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
}

// Ten slots hold entries, but an overflowing push puts -350 into the tenth. Of eleven pushes, -1
// to -9 are kept and the overflow is read after them.
TEST_F(ErrorQueueTest, OverflowKeepsNineThenQueueOverflow) {
  for (int i = 1; i <= 11; ++i) scpi_pushErrorQueue(-i, &q);
  int code = 0;
  for (int i = 1; i <= 9; ++i) {
    pop(&q, &code);
    EXPECT_EQ(code, -i);
  }
  EXPECT_EQ(pop(&q, &code), "-350,\"Queue overflow\"");
  EXPECT_EQ(pop(&q, &code), "0,\"No error\"");
}

TEST_F(ErrorQueueTest, TenFitExactlyAndRingWrapsAfterReads) {
  // Move the indexes round the ring before filling it.
  for (int i = 0; i < 7; ++i) {
    scpi_pushErrorQueue(-1, &q);
    pop(&q);
  }
  for (int i = 1; i <= 10; ++i) scpi_pushErrorQueue(-100 - i, &q);
  int code = 0;
  for (int i = 1; i <= 10; ++i) {
    pop(&q, &code);
    EXPECT_EQ(code, -100 - i);
  }
  EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
  // After a read frees a slot, a new code is accepted again.
  for (int i = 1; i <= 12; ++i) scpi_pushErrorQueue(-i, &q);
  pop(&q, &code);
  // Reading -1 freed a slot, so -77 is queued behind the overflow marker, which stays in place.
  scpi_pushErrorQueue(-77, &q);
  for (int i = 2; i <= 9; ++i) pop(&q, &code);
  EXPECT_EQ(code, -9);
  pop(&q, &code);
  EXPECT_EQ(code, -350);
  pop(&q, &code);
  EXPECT_EQ(code, -77);
}

// With nothing queued the answer is the no-error entry. Otherwise the entries are joined by commas
// in queue order and the queue is emptied.
TEST_F(ErrorQueueTest, AllJoinsEveryEntryAndEmpties) {
  char buffer[512];
  int length = -1;
  EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, length), "0,\"No error\"");

  scpi_pushErrorQueue(-113, &q);
  scpi_pushErrorQueue(-65736, &q);
  scpi_pushErrorQueue(-109, &q);
  EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, length),
            "-113,\"Undefined header\",-65736,\"Execution error;No measurement running\","
            "-109,\"Missing parameter\"");
  EXPECT_EQ(length, static_cast<int>(strlen(buffer)));
  EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
}

TEST_F(ErrorQueueTest, AllWithoutRoomKeepsTheRestQueued) {
  scpi_pushErrorQueue(-113, &q);
  scpi_pushErrorQueue(-222, &q);
  scpi_pushErrorQueue(-224, &q);
  char buffer[40];
  int length = -1;
  // Room for the first entry only.
  EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buffer, 30, &length), -400);
  EXPECT_EQ(std::string(buffer, length), "-113,\"Undefined header\"");
  int code = 0;
  pop(&q, &code);
  EXPECT_EQ(code, -222);
  pop(&q, &code);
  EXPECT_EQ(code, -224);
}

TEST_F(ErrorQueueTest, ClearEmptiesAFullQueue) {
  // Fourteen pushes overflow the queue; after clearing, it accepts new codes again.
  for (int i = 1; i <= 14; ++i) scpi_pushErrorQueue(-i, &q);
  scpi_clearWholeErrorQueue(&q);
  EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
  scpi_pushErrorQueue(-200, &q);
  int code = 0;
  pop(&q, &code);
  EXPECT_EQ(code, -200);
}

TEST(TextHelpers, ItoaBasesAndLimits) {
  char buffer[40];
  // itoa handles bases 2 to 36 with lowercase digits and a leading '-', including INT_MIN. Base 1
  // or 37 gives an empty string.
  EXPECT_STREQ(itoa(0, buffer, 10), "0");
  EXPECT_STREQ(itoa(-255, buffer, 16), "-ff");
  EXPECT_STREQ(itoa(35, buffer, 36), "z");
  EXPECT_STREQ(itoa(5, buffer, 2), "101");
  EXPECT_STREQ(itoa(INT_MIN, buffer, 10), "-2147483648");
  EXPECT_STREQ(itoa(INT_MIN, buffer, 2), "-10000000000000000000000000000000");
  EXPECT_STREQ(itoa(12, buffer, 1), "");
  EXPECT_STREQ(itoa(12, buffer, 37), "");
  char text[] = "abcd";
  // strreverse takes two inclusive ends, so text+3 is the 'd'.
  strreverse(text, text + 3);
  EXPECT_STREQ(text, "dcba");
}

}  // namespace
