// Self-test side of the simulated sampling board: the die temperature and the
// ping fault.
#include <cstdio>

#include "platform/clock.h"
#include "sim/sampling/sampling_board.h"

SamplingProducer sampling_temperatureProducer(const double& celsius) {
  // Read when "xadcp" arrives (board locked), so a later knob change counts.
  return [&celsius](const SamplingState&, const SamplingRequest& r) {
    std::vector<uint8_t> out(r.bytes, 0);
    char text[32];
    const int n = snprintf(text, sizeof text, "*%.2f", celsius);
    for (int i = 0; i < n && size_t(i) < out.size(); ++i) out[size_t(i)] = uint8_t(text[i]);
    return out;
  };
}

void SamplingBoard::setPongFailures(int n) {
  std::lock_guard<std::mutex> g(m_);
  pong_failures_ = n;
}

void SamplingBoard::setTemperature(double celsius) {
  std::lock_guard<std::mutex> g(m_);
  temperature_ = celsius;
}
