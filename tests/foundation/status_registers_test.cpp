/*
 * Tests a tree of status registers, each with a condition, positive and negative transition
 * filters, a latched event and an enable mask. A child whose condition is non-zero sets its
 * summary bit in its parent's condition, and clears it only when none of its bits is left. Setting
 * or clearing condition bits latches an event only where the matching filter is set, and taking
 * the event clears it. The fixture fills the whole DeviceStatusRegisters with a byte pattern
 * before init, so each test starts from what init alone writes, and one test races the setters
 * against a reader on a second thread.
 */
#include "foundation/status_registers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

class StatusRegistersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern makes any field that init leaves unwritten show up as non-zero in the init test.
    memset(&regs, 0xA5, sizeof regs);
    deviceStatusRegistersInit(&regs);
  }
  DeviceStatusRegisters regs;
  StatusRegister& ques() { return regs.questionable; }
  StatusRegister& pow() { return regs.questionablePower; }
};

// summaryBit is a mask, not a bit index: 8 is the questionable bit that questionablePower drives.
TEST_F(StatusRegistersTest, InitZeroesAndLinksOnlyQuestionablePower) {
  const StatusRegister* all[] = {&regs.operation, &regs.operationSweep, &regs.operationWait,
                                 &regs.questionable, &regs.spare, &regs.standardEvent};
  for (const StatusRegister* r : all) {
    EXPECT_EQ(r->parent, nullptr);
    EXPECT_EQ(r->enable | r->condition | r->event | r->negativeTransition | r->positiveTransition |
                  r->summaryBit,
              0);
  }
  EXPECT_EQ(pow().parent, &regs.questionable);
  EXPECT_EQ(pow().summaryBit, 8);
  EXPECT_EQ(regs.serviceRequestEnable, 0);
}

TEST_F(StatusRegistersTest, CommonRegisters) {
  // ESE keeps the low eight bits: 300 is 0x12C, and 0x12C & 0xFF is 0x2C, which is 44.
  statusregister_setEse(&regs, 300);
  EXPECT_EQ(statusregister_getEse(&regs), 44);
  statusregister_setSre(&regs, 0x1FF);
  EXPECT_EQ(statusregister_getSre(&regs), 0xFF);
  regs.standardEvent.condition = 0x21;
  EXPECT_EQ(statusregister_getEsr(&regs), 0x21);
  EXPECT_EQ(statusregister_getEsr(&regs), 0x21);  // reading does not clear
  // Init leaves every filter and enable mask at zero, so a raised power bit must not reach the
  // status byte.
  statusregister_setCondition(&pow(), QUES_POWER_TOO_HIGH);
  EXPECT_EQ(statusregister_getStb(&regs), 0);
}

TEST_F(StatusRegistersTest, PositiveTransitionLatchesAndSummarises) {
  statusregister_setPositiveTransition(&pow(), 0xFFFF);
  // Mask 8 on questionable is the summary bit of questionablePower, so the rise of the child's
  // condition latches in the parent too.
  statusregister_setPositiveTransition(&ques(), 8);
  statusregister_setCondition(&pow(), QUES_POWER_TOO_HIGH);
  // QUES_POWER_TOO_HIGH reads back as mask 1 here and QUES_POWER_TOO_LOW as mask 2 further on.
  EXPECT_EQ(statusregister_getCondition(&pow()), 1u);
  EXPECT_EQ(statusregister_getCondition(&ques()), 8u);
  EXPECT_EQ(statusregister_takeEvent(&pow()), 1u);
  EXPECT_EQ(statusregister_takeEvent(&pow()), 0u);  // cleared on read
  EXPECT_EQ(statusregister_takeEvent(&ques()), 8u);
  // A bit already set is no transition.
  statusregister_setCondition(&pow(), QUES_POWER_TOO_HIGH);
  EXPECT_EQ(statusregister_takeEvent(&pow()), 0u);
  EXPECT_EQ(statusregister_takeEvent(&ques()), 0u);
}

TEST_F(StatusRegistersTest, FiltersDecideWhichTransitionsLatch) {
  // Only the negative filter of bit 2 is set.
  statusregister_setNegativeTransition(&pow(), QUES_POWER_TOO_LOW);
  // Both bits rise, but no positive filter is set, so nothing latches.
  statusregister_setCondition(&pow(), QUES_POWER_TOO_HIGH | QUES_POWER_TOO_LOW);
  EXPECT_EQ(statusregister_takeEvent(&pow()), 0u);
  // TOO_HIGH falls, but only TOO_LOW has a negative filter.
  statusregister_clearCondition(&pow(), QUES_POWER_TOO_HIGH);
  EXPECT_EQ(statusregister_takeEvent(&pow()), 0u);
  statusregister_clearCondition(&pow(), QUES_POWER_TOO_LOW);
  EXPECT_EQ(statusregister_takeEvent(&pow()), 2u);
  // Clearing a bit that is not set is no transition.
  statusregister_clearCondition(&pow(), QUES_POWER_TOO_LOW);
  EXPECT_EQ(statusregister_takeEvent(&pow()), 0u);
}

// questionable's negative filter watches its summary bit 8, while bit 0x10 is written straight
// into its condition and is never touched by the child.
TEST_F(StatusRegistersTest, SummaryClearsOnlyWhenNoChildBitIsLeft) {
  statusregister_setNegativeTransition(&ques(), 8);
  ques().condition = 0x10;  // another questionable bit stays
  statusregister_setCondition(&pow(), QUES_POWER_TOO_HIGH | QUES_POWER_TOO_LOW);
  EXPECT_EQ(statusregister_getCondition(&ques()), 0x18u);
  // TOO_LOW is still set in the child, so summary bit 8 stays and no falling edge is seen.
  statusregister_clearCondition(&pow(), QUES_POWER_TOO_HIGH);
  EXPECT_EQ(statusregister_getCondition(&ques()), 0x18u);
  EXPECT_EQ(statusregister_takeEvent(&ques()), 0u);
  // With the child now empty, bit 8 falls and 0x10 alone remains.
  statusregister_clearCondition(&pow(), QUES_POWER_TOO_LOW);
  EXPECT_EQ(statusregister_getCondition(&ques()), 0x10u);
  EXPECT_EQ(statusregister_takeEvent(&ques()), 8u);
}

TEST_F(StatusRegistersTest, SummaryWalksEveryLevel) {
  // A chain of three: events and conditions go all the way up and back.
  StatusRegister top{}, middle{}, leaf{};
  middle.parent = &top;
  // middle and leaf keep zero filters, which shows that conditions travel upward whatever a
  // register's own filters are; only top's filters decide what latches there.
  middle.summaryBit = 4;
  leaf.parent = &middle;
  leaf.summaryBit = 2;
  top.positiveTransition = top.negativeTransition = 0xFFFF;
  statusregister_setCondition(&leaf, 1);
  EXPECT_EQ(middle.condition, 2);
  EXPECT_EQ(top.condition, 4);
  EXPECT_EQ(statusregister_takeEvent(&top), 4u);
  statusregister_clearCondition(&leaf, 1);
  EXPECT_EQ(middle.condition, 0);
  EXPECT_EQ(top.condition, 0);
  // Top has both filters set, so the fall latches bit 4 just as the rise did.
  EXPECT_EQ(statusregister_takeEvent(&top), 4u);
}

TEST_F(StatusRegistersTest, FieldsKeepSixteenBits) {
  // Each field keeps 16 bits: 65537 is 0x10001, so 1 is left, and likewise 0x12345 becomes 0x2345
  // and 0xFFFF0 becomes 0xFFF0.
  statusregister_setEnable(&ques(), 65537);
  EXPECT_EQ(statusregister_getEnable(&ques()), 1u);
  statusregister_setNegativeTransition(&ques(), 0x12345);
  EXPECT_EQ(statusregister_getNegativeTransition(&ques()), 0x2345u);
  statusregister_setPositiveTransition(&ques(), 0xFFFF0);
  EXPECT_EQ(statusregister_getPositiveTransition(&ques()), 0xFFF0u);
  // statusRegisterInit resets one register on its own.
  statusRegisterInit(&ques());
  EXPECT_EQ(statusregister_getEnable(&ques()), 0u);
}

TEST_F(StatusRegistersTest, NoEventLostWhileAnotherThreadReadsAndClears) {
  // The measurement thread raises a power bit while the executor takes
  // events; each raised edge must reach the reader before the next one.
  statusregister_setPositiveTransition(&pow(), QUES_POWER_TOO_HIGH);
  // Only rising edges are filtered, so the clear at the end of each round latches nothing and the
  // reader counts exactly one event per round.
  constexpr int kEdges = 5000;
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!done.load())
      if (statusregister_takeEvent(&pow()) & QUES_POWER_TOO_HIGH) seen.fetch_add(1);
  });
  int lost = 0;
  // The loop stops at the first edge the reader never saw within two seconds, and lost holds its
  // 1-based number.
  for (int i = 0; i < kEdges && lost == 0; ++i) {
    statusregister_setCondition(&pow(), QUES_POWER_TOO_HIGH);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (seen.load() != i + 1)
      if (std::chrono::steady_clock::now() > deadline) {
        lost = i + 1;
        break;
      }
    // The clear comes only after the reader has counted this edge, so the next set is a fresh
    // rise.
    statusregister_clearCondition(&pow(), QUES_POWER_TOO_HIGH);
  }
  // The reader is joined before the result is checked, so it no longer touches pow() when the
  // fixture goes away.
  done = true;
  reader.join();
  EXPECT_EQ(lost, 0) << "edge " << lost << " was lost";
}

}  // namespace
