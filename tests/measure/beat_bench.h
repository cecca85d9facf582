// A small stand-in for the two ALG channels behind the device table: the
// capture entries deliver offset-binary beats computed from what the engine
// set (tune voltages, loop modes, preamplifiers, attenuators), and the tune
// read-back follows a loop that locks when the bench says so. Every tune
// read costs 1 ms of virtual time, as a conversion would.
#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/device_fptrs.h"
#include "platform/clock.h"
#include "tests/measure/measure_fixture.h"

struct BeatBench {
  // Beat frequency of a board: f0 + sensitivity x internal tune voltage.
  double f0[2] = {100e3, 100e3};
  double sensitivity = 1000.0;  // Hz/V
  double amplitude[2] = {20000, 20000};  // counts, before gains
  double preampGainDb[5] = {0, 6, 6, 10, 10};  // by index 1..4
  bool locks = true;           // a closed loop pulls the tune to the centre
  double lockedTune[2] = {7.3, 7.1};
  int lockedNoise = 300;       // counts around mid-scale while locked
  uint32_t baseFs = 250000000;
  double fm = 1000.0;          // Device_getFmSensitivity

  int board = 0;
  double tune[2] = {0, 0};
  int loopMode[2] = {1, 1};
  bool preamp[5] = {};
  std::array<std::array<int, 2>, 3> att{};  // [index][channel], 0.5 dB steps
  int samples = 0, divider = 1, channels = 2;
  std::vector<uint16_t> buf[2];
  int captures = 0;
  int attenuationSets = 0;
  std::vector<std::array<int, 3>> resistances;  // board, which, code
  int capacitor[2] = {0, 0};
  int loopCSelections = 0;

  static BeatBench*& self() {
    static BeatBench* b = nullptr;
    return b;
  }
  static size_t slot(int i) { return (i >= 1 && i <= 4) ? size_t(i) : 0; }
  bool closed(int b) const { return loopMode[b] == 3 || loopMode[b] == 4; }
  bool isLocked(int b) const { return closed(b) && locks; }
  double gainDb(int b) const {
    double g = 0;
    for (int i = 1; i <= 4; ++i)
      if (preamp[i]) g += preampGainDb[i];
    return g - 0.5 * (att[1][b] + att[2][b]);
  }
  double beatAmplitude(int b) const { return amplitude[b] * std::pow(10.0, gainDb(b) / 20.0); }
  double beatHz(int b) const { return f0[b] + sensitivity * tune[b]; }

  void capture() {
    ++captures;
    for (int c = 0; c < 2; ++c) {
      buf[c].assign(size_t(samples), 32768);
      const double a = beatAmplitude(c), f = beatHz(c);
      for (int n = 0; n < samples; ++n) {
        double v;
        if (isLocked(c))
          v = lockedNoise * std::sin(0.37 * n + c);
        else
          v = a * std::sin(2 * std::numbers::pi * f * n * divider / baseFs + 0.3 + c);
        buf[c][size_t(n)] = uint16_t(std::lround(std::clamp(32768.0 + v, 0.0, 65535.0)));
      }
    }
  }

  void install(EntryOverrides& e) {
    self() = this;
    e.set(Device_selectPhaseNoiseAlgBoardA, +[](Device*) { return self()->board = 0; });
    e.set(Device_selectPhaseNoiseAlgBoardB, +[](Device*) { self()->board = 1; return 0; });
    e.set(Device_isPhaseNoiseAlgBoardASelected, +[](Device*) { return int(self()->board == 0); });
    e.set(Device_setPhaseNoiseSamples, +[](Device*, uint32_t n) { self()->samples = int(n); return 0; });
    e.set(Device_setPhaseNoiseDivider, +[](Device*, uint32_t n) { self()->divider = int(n); return 0; });
    e.set(Device_setPhaseNoiseChannels, +[](Device*, uint32_t n) { self()->channels = int(n); return 0; });
    e.set(Device_getFilteredSamples, +[](Device*, int) { self()->capture(); return 0; });
    e.set(Device_getPhaseNoiseFbuffer, +[](Device*, int ch, int, void** p) {
      auto& v = self()->buf[ch ? 1 : 0];
      *p = v.data();
      return int(v.size() * 2);
    });
    e.set(Device_getBaseSampleFrequency, +[](Device*) { return self()->baseFs; });
    e.set(Device_setTuneOutputVoltage, +[](Device*, double v) { self()->tune[self()->board] = v; return 0; });
    e.set(Device_getTuneOutputVoltage, +[](Device*) { return self()->tune[self()->board]; });
    e.set(Device_selectPnLoopMode, +[](Device*, int m) { self()->loopMode[self()->board] = m; return 0; });
    e.set(Device_enablePreamplifierIndex, +[](Device*, int i) { self()->preamp[slot(i)] = true; return 0; });
    e.set(Device_disablePreamplifierIndex, +[](Device*, int i) { self()->preamp[slot(i)] = false; return 0; });
    e.set(Device_isPreamplifierIndexEnabled, +[](Device*, int i) { return int(self()->preamp[slot(i)]); });
    e.set(Device_setAttenuationIndexChannelAB, +[](Device*, int i, int a, int b) {
      if (i < 1 || i > 2) return -222;
      self()->att[size_t(i)] = {a, b};
      ++self()->attenuationSets;
      return 0;
    });
    e.set(Device_getAttenuationIndex, +[](Device*, int i) { return (i == 1 || i == 2) ? self()->att[size_t(i)][0] : 0; });
    e.set(Device_getIsTuneVoltage, +[](Device*) {
      platform_clock_advance(1'000'000);
      BeatBench& s = *self();
      // Open loop reads the set voltage; a closed loop that cannot lock rails.
      if (!s.closed(s.board)) return s.tune[s.board];
      return s.locks ? s.lockedTune[s.board] : 13.8;
    });
    e.set(Device_getFmSensitivity, +[](Device*) { return self()->fm; });
    e.set(Device_setResistance, +[](Device*, int which, int code) {
      self()->resistances.push_back({self()->board, which, code});
      return 0;
    });
    e.set(Device_selectLoopC, +[](Device*, int c) {
      self()->capacitor[self()->board] = c;
      ++self()->loopCSelections;
      return 0;
    });
  }
};
