// The measurement engine started on a build chosen by serial number, with
// no device entries registered unless a test puts its own in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/device_config.h"
#include "measure/core/measure_config.h"
#include "measure/core/measure_data.h"
#include "measure/thread/measure_thread.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"
#include "tests/support/tempfs.h"

class MeasureTest : public RootTest {
 protected:
  // Each test runs in its own process: the engine starts once here.
  void startEngine(const std::string& sn = kDefaultFixtureSerial) {
    root.write("/velmora/dev/sn", sn + "\n");
    device_config_init();
    measureEngine_init(nullptr);
  }
  EntryOverrides entries;
};
