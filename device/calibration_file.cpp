#include "device/calibration_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "device/csvtables.h"
#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlfile.h"
#include "foundation/vlstuff.h"
#include "platform/fsroot.h"

namespace {

// The record is read aside and put in place whole under the calibration
// lock, so the measurement thread never sees a half-read table. Static: it
// is as large as the device's own record.
CalibrationTAVO g_staging;
std::mutex g_loadMutex;

// In process, with every step checked; a failed copy leaves no file behind.
bool copyFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(to, ec);
    return false;
  }
  return true;
}

// The first word of text, at most max characters.
std::string firstWord(const char* text, size_t max) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  size_t n = 0;
  while (text[n] && !std::isspace(static_cast<unsigned char>(text[n])) && n < max) ++n;
  return std::string(text, n);
}

}  // namespace

int loadCalibrationData(Device* device) {
  std::lock_guard<std::mutex> load(g_loadMutex);
  CalibrationTAVO* cal = &device->calibration;
  // The multi-gain tables are not reset by a load: start from what is there.
  g_staging = *cal;
  const CsvtablesResult result = Csvtables_readFile(device, &g_staging, CALIBRATION_FILE);

  // A read-back must never hand out an earlier file.
  const std::string check = fsroot_path(CALIBRATION_CHECK_FILE);
  std::error_code ec;
  std::filesystem::remove(check, ec);
  bool copied = false;
  if (result.status != -100) copied = copyFile(fsroot_path(CALIBRATION_FILE), check);

  {
    std::lock_guard<std::mutex> lock(calibration_tavo_mutex());
    *cal = g_staging;  // in place: the supply driver holds the address of its lines
    calibration_tavo_powerCalVersion = result.powerCalVersion;
    calibration_tavo_gainCalVersion = result.gainCalVersion;
  }
  calibration_tavo_registerDeviceCalibration(cal);

  if (result.status != 0 || result.malformed || !copied) {
    printd("loadCalibrationData(): %s calibration file (%d)\n",
           result.status == -100 ? "no readable" : "faulty", result.status);
    return kScpiExecutionError;
  }
  return 0;
}

int checkCalibrationFile(const char* path) {
  std::lock_guard<std::mutex> load(g_loadMutex);
  const CsvtablesResult result = Csvtables_readFile(nullptr, &g_staging, path);
  if (result.status != 0 || result.malformed || result.regions == 0) {
    printd("checkCalibrationFile(): %s is no calibration (%d, %d regions)\n", path, result.status, result.regions);
    return kScpiExecutionError;
  }
  return 0;
}

int setCalibrationDate(Device*, const char* date) {
  const std::string word = firstWord(date ? date : "", CALIBRATION_DATE_MAX);
  VlWriteGuard guard;
  VlFileReplace out(fsroot_path(CALIBRATION_DATE_FILE));
  const bool written = out.file() && std::fprintf(out.file(), "%s\n", word.c_str()) >= 0;
  return written && out.commit() == 0 ? 0 : kScpiExecutionError;
}

int getCalibrationDate(Device*, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::string word;
  if (FILE* f = std::fopen(fsroot_path(CALIBRATION_DATE_FILE).c_str(), "r")) {
    char text[256];
    if (std::fgets(text, sizeof text, f)) word = firstWord(text, sizeof text);
    std::fclose(f);
  }
  if (word.empty()) word = CALIBRATION_DATE_DEFAULT;
  const size_t n = std::min(word.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, word.data(), n);
  buffer[n] = '\0';
  return 0;
}

void registerCalibrationFunctions(void) {
  Device_loadCalibrationData = loadCalibrationData;
  Device_setCalibrationDate = setCalibrationDate;
  Device_getCalibrationDate = getCalibrationDate;
}
