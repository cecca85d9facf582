// The calibration-file reader on any text a client could upload.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/csvtables.h"

namespace {
// One table is reused by every input, so each read must leave all counts in range on its own.
CalibrationTAVO g_cal;

// The temporary file is created once per process and overwritten by each input.
const std::string& filePath() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_calfile.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(filePath().c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const CsvtablesResult r = Csvtables_readFile(nullptr, &g_cal, filePath().c_str());
  // Any uploaded text must be read with status 0 and leave every power and gain count between 1
  // and its table limit.
  if (r.status != 0) std::abort();
  if (g_cal.powerCount < 1 || g_cal.powerCount > CALIBRATION_POWER_POINTS) std::abort();
  if (g_cal.gainMultiCount < 1 || g_cal.gainMultiCount > CALIBRATION_GAIN_POINTS) std::abort();
  for (int n : g_cal.multiPowerCount)
    if (n < 1 || n > CALIBRATION_POWER_POINTS) std::abort();
  return 0;
}
