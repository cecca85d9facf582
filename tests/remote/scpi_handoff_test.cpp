// The hand-off between link threads and the executor: many link threads in
// lockstep against the real main loop, on one processor (no spinning) and on
// all the test may use; and when a link thread may take an answer without a
// pass.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_handoff.h"
#include "remote/scpi_link.h"
#include "remote/scpi_parser.h"
#include "tests/support/link_pass.h"

// The scripted tree of this binary (scpi_execute_test.cpp), put back after.
int scriptedTree(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors);

namespace {

// "Q <text>" answers <text>; anything else answers nothing.
int echoUnit(ScpiLink*, char* unit, char* answer, int answerSize, int, int) {
  if (std::strncmp(unit, "Q ", 2) != 0) return 0;
  const int n = std::min(static_cast<int>(std::strlen(unit + 2)), answerSize);
  std::memcpy(answer, unit + 2, static_cast<size_t>(n));
  return n;
}

// One link-thread cycle: write, then handle and take the answer until the
// link has no more.
std::string ask(ScpiLink* link, const std::string& message) {
  linkPassWrite(link, message);
  std::string out;
  int more = 0;
  do {
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    char* where = nullptr;
    const int n = vlcommPeekAns(link, &where, &more);
    out.append(where, static_cast<size_t>(n));
    vlcommClearAns(link, n, &more);
  } while (more == 1);
  return out;
}

// Empty: stays where it may run.
void pinThisThread(const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

int firstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

constexpr int kLinks = 8;
ScpiLink head;
std::array<ScpiLink, kLinks> links;

class HandOff : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(false);
    scpi_parser_setUnitParser(echoUnit);
    scpi_link_initAll(&head);
    for (ScpiLink& l : links) ASSERT_EQ(0, scpi_link_init(&head, &l, 64, 64, "HandOff"));
  }
  void TearDown() override {
    for (ScpiLink& l : links) scpi_link_destroy(&l);
    scpi_parser_setUnitParser(scriptedTree);
  }
};

// Each link thread asks for its own texts, two units to a message: an answer
// that went to another link, came twice, got lost or out of order shows.
TEST_P(HandOff, ManyLinkThreadsGetTheirOwnAnswersInOrder) {
  const std::vector<int> cpus = GetParam() ? std::vector<int>{firstAllowedCpu()} : std::vector<int>{};
  constexpr int kQueries = 300;
  std::atomic<bool> stop{false};
  std::thread mainLoop([&] {
    pinThisThread(cpus);
    while (!stop) scpi_execute(&head, nullptr, 250);
  });
  std::vector<std::string> failures(kLinks);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLinks; ++i) {
    threads.emplace_back([&, i] {
      pinThisThread(cpus);
      for (int k = 0; k < kQueries; ++k) {
        const std::string a = std::to_string(i) + ":" + std::to_string(k);
        const std::string b = a + "+";
        const std::string got = ask(&links[static_cast<size_t>(i)], "Q " + a + ";Q " + b + "\n");
        if (got != a + ";" + b + "\n") {
          failures[static_cast<size_t>(i)] = "query " + std::to_string(k) + " answered <" + got + ">";
          return;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  stop = true;
  scpi_link_doHandle(nullptr);
  mainLoop.join();
  for (int i = 0; i < kLinks; ++i) EXPECT_EQ("", failures[static_cast<size_t>(i)]) << "link " << i;
}

INSTANTIATE_TEST_SUITE_P(Placements, HandOff, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "OneProcessor" : "AllProcessors";
                         });

// Whatever a pass would still have to do on the link keeps the pass.
TEST(HandOffIdle, OnlyALinkWithNothingLeftForAPassIsIdle) {
  static ScpiLink h{}, link{};
  scpi_link_initAll(&h);
  ASSERT_EQ(0, scpi_link_init(&h, &link, 64, 64, "Idle"));
  link.ansFill = 5;  // an unread answer is no work for the pass
  link.ansRead = 2;
  EXPECT_TRUE(scpi_handoff_passIsIdle(&link));
  const struct {
    const char* what;
    void (*set)(ScpiLink*);
  } cases[] = {
      {"request pending", [](ScpiLink* l) { l->handleRequest = 1; }},
      {"clear pending", [](ScpiLink* l) { l->clearRequest = 1; }},
      {"event pending", [](ScpiLink* l) { l->pendingEvent = 3; }},
      {"received bytes", [](ScpiLink* l) { l->cmdFill = 3; }},
      {"block being received", [](ScpiLink* l) { l->rxBlock.flags = BD_FLAG_ACTIVE; }},
      {"block being sent", [](ScpiLink* l) { l->txBlock.flags = BD_FLAG_ACTIVE; }},
      {"continuation parser", [](ScpiLink* l) { l->contParser = echoUnit; }},
      {"answer carried", [](ScpiLink* l) { l->carryCount = 4; }},
      {"answer exactly filled its room", [](ScpiLink* l) { l->carryCount = -1; }},
      {"units waiting behind a carry", [](ScpiLink* l) { l->resumePos = 7; }},
      {"more to come", [](ScpiLink* l) { l->ansMore = 1; }},
  };
  for (const auto& c : cases) {
    ScpiLink copy = link;
    c.set(&copy);
    EXPECT_FALSE(scpi_handoff_passIsIdle(&copy)) << c.what;
  }
  scpi_link_destroy(&link);
}

}  // namespace

// A request asked again from another thread (a link event) while the link
// thread sleeps for the first one must not hide that sleeper from the
// executor: one pass wakes every thread that waits for the link.
TEST(HandOffSleep, RequestAskedAgainWhileTheLinkThreadSleepsStillWakesIt) {
  ScpiLink head{}, link{};
  scpi_link_initAll(&head);
  ASSERT_EQ(0, scpi_link_init(&head, &link, 64, 64, "Sleep"));
  scpi_handoff_setExecutorAwake(false);  // no spin: the thread goes to sleep at once
  std::atomic<bool> woken{false};
  std::thread linkThread([&] {
    scpi_link_doHandle(&link);
    scpi_link_waitHandled(&link);
    woken = true;
  });
  for (int i = 0; i < 2000 && __atomic_load_n(&link.handleRequest, __ATOMIC_ACQUIRE) != 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(2, __atomic_load_n(&link.handleRequest, __ATOMIC_ACQUIRE));
  scpi_link_doHandle(&link);  // the event of another thread
  scpi_link_markHandled(&link);
  for (int i = 0; i < 2000 && !woken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool wokenByThePass = woken;
  if (!wokenByThePass) {
    __atomic_store_n(&link.handleRequest, 0, __ATOMIC_RELEASE);
    scpi_handoff_wake(&link.handleRequest, 1);
  }
  linkThread.join();
  scpi_handoff_setExecutorAwake(true);
  __atomic_store_n(&vlcommDo, 0, __ATOMIC_RELEASE);
  scpi_link_destroy(&link);
  EXPECT_TRUE(wokenByThePass);
}
