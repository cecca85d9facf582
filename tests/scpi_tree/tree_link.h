// The real command tree driven through the executor by a test link that
// plays the link thread's cycle; errors are read back from the context.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/error_queue.h"
#include "device/device.h"
#include "tests/support/link_pass.h"
#include <list>

#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "scpi_tree/scpi_tree.h"
#include "tests/support/tempfs.h"

class TreeTest : public RootTest {
 protected:
  void SetUp() override {
    platform_clock_use_virtual(true);
    scpi_link_initAll(&head);
    context.device = &device;
    scpi_parser_init(&context);
    scpi_tree_init();
  }
  void TearDown() override {
    for (ScpiLink* l : opened) scpi_link_destroy(l);
  }
  // Opens the link the units come from: a record of its own, or one of the
  // daemon's named links (front panel, VXI-11).
  void open(ScpiLink* l = nullptr, int size = 1024) {
    link = l ? l : &own;
    ASSERT_EQ(0, scpi_link_init(&head, link, size, size, "Test"));
    opened.push_back(link);
  }
  // One program message; returns what the link would send.
  std::string send(const std::string& bytes) {
    if (!link) open();
    linkPassWrite(link, bytes);
    return linkPassCollect(&head, link, 100).joined();
  }
  // Every queued code, oldest first; empties the queue.
  std::vector<int> errors() { return drainErrorQueue(&context.errorQueue); }

  Device device{};
  ScpiContext context{};
  ScpiLink head{};
  ScpiLink own{};
  ScpiLink* link = nullptr;
  std::vector<ScpiLink*> opened;
  // Further links a test lists; they outlive TearDown, which destroys them.
  std::list<ScpiLink> extraLinks;
};

using Codes = std::vector<int>;
