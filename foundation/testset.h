// One item of a test-set definition: what the measurement evaluates after a
// phase-noise measurement (a spot noise at an offset, the carrier frequency,
// power, jitter, ...). A list ends with an item of type TESTSET_TYPE_END.
#pragma once
#include <cstdint>

enum {
  TESTSET_TYPE_SPOT = 0,  // value: the offset in Hz
  TESTSET_TYPE_LAST = 7,  // the last type with a meaning
  TESTSET_TYPE_END = 8,   // value -1.0
  TESTSET_MAX_ITEMS = 63, // before the end item
};

struct TestSetItem {
  int32_t type;
  double value;  // -1.0 for every type but TESTSET_TYPE_SPOT
};
