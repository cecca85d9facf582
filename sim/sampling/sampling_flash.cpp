// The flash fault knobs of "/sim/flash.conf" (sampling_board.h).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fsroot.h"
#include "sim/sampling/sampling_board.h"

namespace {

constexpr const char* kKnobFile = "/sim/flash.conf";

// strtoull with base 0 accepts decimal, 0x hex and leading-zero octal. A leading minus is refused,
// since strtoull would wrap a negative value. Trailing characters, range errors and values above
// max are refused too.
bool parseUnsigned(const std::string& word, uint64_t max, uint64_t* out) {
  if (word.empty() || word[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// The whole word must parse as a finite number from 0 to 1e9 seconds.
bool parseSeconds(const std::string& word, double* out) {
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0' || !std::isfinite(v) || v < 0 || v > 1e9) return false;
  *out = v;
  return true;
}

}  // namespace

// A missing file returns 0 and applies nothing. The first bad line writes "file:line: reason" to
// error and returns -1.
int sim_loadFlashKnobs(std::string* error) {
  std::ifstream in(fsroot_path(kKnobFile));
  if (!in) return 0;
  // Parsed whole before anything is applied: a refused file changes nothing.
  std::vector<std::function<void(SpiFlashModel&)>> knobs;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // Everything after '#' is dropped, and lines left without a word are skipped.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    auto refuse = [&](const std::string& why) {
      *error = std::string(kKnobFile) + ":" + std::to_string(n) + ": " + why;
      return -1;
    };
    if (key == "chip-erase-time") {
      double s = 0;
      if (args.size() != 1 || !parseSeconds(args[0], &s)) return refuse("chip-erase-time: expected seconds");
      // Rounded to whole nanoseconds. The 1e9-second ceiling gives at most 1e18 ns, which fits in
      // 64 bits.
      const uint64_t ns = uint64_t(std::llround(s * 1e9));
      knobs.push_back([ns](SpiFlashModel& f) { f.setBusyTime(SpiFlashModel::Op::ChipErase, ns); });
    } else if (key == "stuck-at-one") {
      uint64_t address = 0, mask = 0;
      if (args.size() != 2 || !parseUnsigned(args[0], 0xFFFFFFFFu, &address) || !parseUnsigned(args[1], 0xFF, &mask))
        return refuse("stuck-at-one: expected an address and a byte mask");
      knobs.push_back([address, mask](SpiFlashModel& f) { f.stuckAtOne(uint32_t(address), uint8_t(mask)); });
    } else {
      return refuse("unknown key \"" + key + "\"");
    }
  }
  // Without a fitted flash the parsed knobs are discarded, and the call still returns 0.
  if (SpiFlashModel* flash = sim_samplingBoard().fittedFlash())
    for (const auto& apply : knobs) apply(*flash);
  return 0;
}
