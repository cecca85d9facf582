/*
 * Loads and stores small device files by instrument path, mapped through fsroot_path. Every store
 * runs inside a VlWriteGuard and goes through vlfile_replace. Numbered values build their file
 * name from a base and an index in numbered(), then move the raw bytes of one float or double. The
 * calibration text is read whole into the caller's buffer after a size check. Leftover removal
 * passes the fixed files and the numbered families to vlstuff_removeLeftovers and sums the two
 * counts.
 */
#include "foundation/device_config_storage.h"
#include "foundation/scpi_errors.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "foundation/vlstuff.h"

namespace {

// The files of a numbered value are its base followed by the number; those
// whose number 0 has none are the base itself for it.
constexpr const char* kFmOffsetBase = "/velmora/dev/ac_ext_fm_offset";
constexpr const char* kPhsDelayBase = "/velmora/dev/phsdelay";
constexpr const char* kRfVcoTuneLimitBase = "/velmora/dev/rfvcotunelimit";
constexpr const char* kDdsClockPhaseBase = "/velmora/dev/ddsclockphase";
constexpr const char* kDdsClockCrossBase = "/velmora/dev/ddsclockcross";
constexpr const char* kVcoTuningBase = "/velmora/dev/vcotuning";
constexpr const char* kZevasFile = "/velmora/dev/zevas_calibration";

// For a base x: with always set, n 0 gives "x0"; without it, n 0 gives "x" itself. n 2 gives "x2"
// in both cases.
std::string numbered(const char* base, int n, bool always) {
  std::string p = base;
  if (always || n != 0) p += std::to_string(n);
  return p;
}

template <typename T>
int loadValue(const char* base, int n, bool always, T* value) {
  // The value is copied as sizeof(T) raw bytes, 4 for float and 8 for double, in the value's
  // in-memory form.
  if (!value) return kScpiExecutionError;
  return device_config_loadBinary(numbered(base, n, always).c_str(), value, sizeof(T));
}

template <typename T>
int storeValue(const char* base, int n, bool always, T value) {
  // The value is taken by copy so that its address can be handed to the byte writer.
  return device_config_storeBinary(numbered(base, n, always).c_str(), &value, sizeof(T));
}

}  // namespace

int device_config_loadString(const char* path, char* buffer, size_t length) {
  if (!path || !buffer || length == 0) return kScpiExecutionError;
  FILE* f = std::fopen(fsroot_path(path).c_str(), "r");
  if (!f) return kScpiExecutionError;
  // fread may return fewer bytes than asked; the text ends after what was read, so an empty file
  // gives "".
  const size_t n = std::fread(buffer, 1, length - 1, f);
  buffer[n] = '\0';
  std::fclose(f);
  return 0;
}

int device_config_storeString(const char* path, const char* text) {
  if (!path || !text) return kScpiExecutionError;
  VlWriteGuard guard;
  // strlen leaves out the terminator, so the file holds the text without a trailing NUL.
  return vlfile_replace(fsroot_path(path).c_str(), text, std::strlen(text)) == 0 ? 0 : kScpiExecutionError;
}

int device_config_loadBinary(const char* path, void* buffer, size_t length) {
  if (!path || !buffer) return kScpiExecutionError;
  FILE* f = std::fopen(fsroot_path(path).c_str(), "rb");
  if (!f) return kScpiExecutionError;
  const size_t n = std::fread(buffer, 1, length, f);
  std::fclose(f);
  // A shorter file fails but may leave the buffer partly filled. A longer file passes, with only
  // its first length bytes used.
  return n == length ? 0 : kScpiExecutionError;
}

int device_config_storeBinary(const char* path, const void* data, size_t length) {
  // Null data is accepted only with length 0, which stores an empty file.
  if (!path || (!data && length)) return kScpiExecutionError;
  VlWriteGuard guard;
  return vlfile_replace(fsroot_path(path).c_str(), data, length) == 0 ? 0 : kScpiExecutionError;
}

// FM offset, phase delay and RF VCO tune limit always carry their number in the file name, 0
// included.
int device_config_loadFmOffsetCorrection(float* value, int n) {
  return loadValue(kFmOffsetBase, n, true, value);
}
int device_config_storeFmOffsetCorrection(float value, int n) {
  return storeValue(kFmOffsetBase, n, true, value);
}
int device_config_loadPhsDelay(float* value, int n) { return loadValue(kPhsDelayBase, n, true, value); }
int device_config_storePhsDelay(float value, int n) { return storeValue(kPhsDelayBase, n, true, value); }
int device_config_loadRfVcoTuneLimit(double* value, int n) {
  return loadValue(kRfVcoTuneLimitBase, n, true, value);
}
int device_config_storeRfVcoTuneLimit(double value, int n) {
  return storeValue(kRfVcoTuneLimitBase, n, true, value);
}
// DDS clock phase, DDS clock cross and VCO tuning use the bare base for number 0.
int device_config_loadDDSClockPhase(float* value, int n) {
  return loadValue(kDdsClockPhaseBase, n, false, value);
}
int device_config_storeDDSClockPhase(float value, int n) {
  return storeValue(kDdsClockPhaseBase, n, false, value);
}
int device_config_loadDDSClockCross(float* value, int n) {
  return loadValue(kDdsClockCrossBase, n, false, value);
}
int device_config_storeDDSClockCross(float value, int n) {
  return storeValue(kDdsClockCrossBase, n, false, value);
}
int device_config_loadVcoTuning(float* value, int n) { return loadValue(kVcoTuningBase, n, false, value); }
int device_config_storeVcoTuning(float value, int n) { return storeValue(kVcoTuningBase, n, false, value); }

int device_config_loadZEVASCalibration(char* buffer, size_t capacity, size_t* length) {
  if (length) *length = 0;
  // A null buffer or zero capacity takes the same failure path as a missing file. This also keeps
  // capacity - 1 below from wrapping.
  FILE* f = buffer && capacity ? std::fopen(fsroot_path(kZevasFile).c_str(), "rb") : nullptr;
  if (!f) {
    printd("reading calibration -> failed\n");
    return kScpiExecutionError;
  }
  // The caller's buffer has a capacity: a longer file is refused, not copied.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  // The size comes from seeking to the end, and a failed ftell gives -1. Capacity 256 accepts
  // files of up to 255 bytes and refuses 256. The rewind must succeed before reading.
  if (size < 0 || size_t(size) > capacity - 1 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    printd("reading calibration -> failed\n");
    return kScpiExecutionError;
  }
  const size_t n = std::fread(buffer, 1, size_t(size), f);
  std::fclose(f);
  // n is at most size, which is at most capacity - 1, so the terminator always fits. A short read
  // is still terminated and its length reported, but the call returns -200.
  buffer[n] = '\0';
  if (length) *length = n;
  printd("reading calibration -> '%s'\n", buffer);
  return n == size_t(size) ? 0 : kScpiExecutionError;
}

int device_config_storeZEVASCalibration(const char* text) {
  return device_config_storeString(kZevasFile, text);
}

int device_config_removeStoredLeftovers(void) {
  // The bases of the families without number 0 in their names are listed as plain files, because
  // their number-0 file is the base itself. The other families never write their bare base.
  static const char* const files[] = {kZevasFile, kDdsClockPhaseBase, kDdsClockCrossBase, kVcoTuningBase};
  static const char* const families[] = {kFmOffsetBase,      kPhsDelayBase,      kRfVcoTuneLimitBase,
                                         kDdsClockPhaseBase, kDdsClockCrossBase, kVcoTuningBase};
  return vlstuff_removeLeftovers(files, int(sizeof files / sizeof files[0]), 0) +
         vlstuff_removeLeftovers(families, int(sizeof families / sizeof families[0]), 1);
}
