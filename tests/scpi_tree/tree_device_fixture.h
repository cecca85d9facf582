// The command tree on a started device record and the simulated boards, with
// one client link: what the tree's rows do to the instrument, not to stubs.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "scpi_tree/scpi_tree.h"
#include "tests/device/device_fixture.h"
#include "tests/support/error_queue.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/link_pass.h"

class TreeOnDevice : public DeviceTest {
 protected:
  void TearDown() override {
    scpi_link_destroy(&link);
    DeviceTest::TearDown();
  }
  // Starts the device of serial `serial` and the tree with one client link.
  void begin(const std::string& serial) {
    d = start(serial);
    context.device = d;
    scpi_link_initAll(&head);
    scpi_parser_init(&context);
    scpi_tree_init();
    ASSERT_EQ(0, scpi_link_init(&head, &link, 1024, 1024, "Test"));
  }
  void beginBuild(const char* build) { begin(fixtureSerialOf(build)); }
  // Sends bytes on a link; returns what the link answered.
  std::string sendOn(ScpiLink* l, const std::string& bytes) {
    linkPassWrite(l, bytes);
    return linkPassCollect(&head, l, 100).joined();
  }
  std::string send(const std::string& bytes) { return sendOn(&link, bytes); }
  std::vector<int> errors() { return drainErrorQueue(&context.errorQueue); }

  Device* d = nullptr;
  ScpiContext context{};
  ScpiLink head{};
  ScpiLink link{};
};
