// Reading an error queue back in tests.
#pragma once
#include <vector>

#include "remote/scpi_errorqueue.h"

// Every queued code, oldest first; empties the queue.
inline std::vector<int> drainErrorQueue(ScpiErrorQueue* queue) {
  std::vector<int> codes;
  for (int code = 0; (scpi_popErrorQueue(queue, &code, nullptr, 0, nullptr), code != 0);) codes.push_back(code);
  return codes;
}
