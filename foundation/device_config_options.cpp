/*
 * Reads and writes the small per-unit option files, each path mapped through fsroot_path: the GPIB
 * address as a text line, the boot delay as decimal text limited to 0–60 seconds, one VCO
 * sensitivity number per synthesizer board, and the model-name extension. Every write runs inside
 * a VlWriteGuard scope, either through a committed VlFileReplace or through the storage helpers.
 * The extension is kept in the global buffer in bracketed form. Set or load fills it, store writes
 * it out, and both getters take the inner text through extensionText. The firmware version
 * reported depends on device_config_fwStatus.
 */
#include "foundation/device_config_options.h"
#include "foundation/scpi_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/device_config.h"
#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "foundation/vlstuff.h"

namespace {

constexpr const char* kGpibFile = "/velmora/dev/gpib";
constexpr const char* kBootDelayFile = "/velmora/dev/bootdelay";
constexpr const char* kModelNameExtFile = "/velmora/cust/model_name_ext";
// Inclusive upper bound. A delay outside 0 to this value is stored and loaded as 0.
constexpr double kMaxBootDelay = 60.0;


constexpr const char* kVcoFiles[2] = {"/velmora/dev/vcosensa", "/velmora/dev/vcosensb"};

// Board 0 picks the first file and every other value, negatives included, picks the second, so the
// index never leaves the array.
const char* vcoFile(int board) { return kVcoFiles[board == 0 ? 0 : 1]; }

// NaN counts as out of range.
bool bootDelayInRange(double s) { return s >= 0.0 && s <= kMaxBootDelay; }

// Copies at most size - 1 bytes and always terminates; size 0 writes nothing. Example: size 4 with
// a 6-character source keeps 3 characters and the terminator.
void copyText(char* dst, size_t size, const char* src, size_t len) {
  if (size == 0) return;
  if (len > size - 1) len = size - 1;
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// The text between the brackets of the stored form.
void extensionText(const char** begin, size_t* len) {
  // The opening bracket is skipped only when present, so an unbracketed loaded value still yields
  // its text. Without a closing bracket the rest of the string counts; "[AB]" gives a start at A
  // and a length of 2.
  const char* p = device_config_modelNameExt;
  if (*p == '[') ++p;
  const char* end = std::strchr(p, ']');
  *begin = p;
  *len = end ? size_t(end - p) : std::strlen(p);
}

}  // namespace

char device_config_modelNameExt[16] = "";
int device_config_fwStatus = -1;
const char device_config_fwversion[] = "0.4.136";

// Only the first line of the file is used, with its newline removed and cut to the caller's size.
// A missing or empty file answers "1".
int device_config_getGPIBaddr(char* text, size_t size) {
  if (!device_config_usesGPIB()) return kScpiUndefinedHeader;
  if (!text || size == 0) return kScpiExecutionError;
  char line[64] = "";
  if (FILE* f = std::fopen(fsroot_path(kGpibFile).c_str(), "r")) {
    if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
    std::fclose(f);
  }
  // strcspn finds the first newline, or the end when there is none, so a line without a newline
  // stays whole.
  line[std::strcspn(line, "\n")] = '\0';
  if (line[0] == '\0') std::strcpy(line, "1");
  copyText(text, size, line, std::strlen(line));
  return 0;
}

// Writes the text followed by a newline. The inner block destroys the replacement and then the
// guard before the debug print runs.
int device_config_setGPIBaddr(const char* text) {
  if (!device_config_usesGPIB()) return kScpiUndefinedHeader;
  if (!text) return kScpiExecutionError;
  int rc = 0;
  {
    // Client text: written with stdio, never through a shell.
    VlWriteGuard guard;
    VlFileReplace out(fsroot_path(kGpibFile));
    // Short-circuiting means commit runs only after an open and a write that both succeeded; any
    // failure gives -200.
    if (!out.file() || std::fprintf(out.file(), "%s\n", text) <= 0 || out.commit() != 0) rc = kScpiExecutionError;
  }
  if (rc == 0) printd("%s", text);
  return rc;
}

int device_config_loadBootDelay(double* seconds) {
  if (!seconds) return kScpiExecutionError;
  *seconds = 0.0;
  char text[32];
  // Reads at most 31 bytes of text. Failure leaves *seconds at the 0 set above.
  if (device_config_loadString(kBootDelayFile, text, sizeof text) != 0) return kScpiExecutionError;
  // Text that is not a number parses as 0, which is in range. "12.5" gives 12.5; "75" and NaN fail
  // the range check and give 0.
  const double v = std::strtod(text, nullptr);
  *seconds = bootDelayInRange(v) ? v : 0.0;
  return 0;
}

int device_config_storeBootDelay(double seconds) {
  char text[64];
  // "%f" writes six decimals, so 12.5 is stored as "12.500000" and an out-of-range value as
  // "0.000000".
  std::snprintf(text, sizeof text, "%f", bootDelayInRange(seconds) ? seconds : 0.0);
  return device_config_storeString(kBootDelayFile, text);
}

int device_config_getVcoSensitivity(double* value, int board) {
  FILE* f = std::fopen(fsroot_path(vcoFile(board)).c_str(), "r");
  if (!f) return kScpiExecutionError;
  double v = 0.0;
  // With a null value the scan is skipped and n stays 0, so the file is still closed and -200 is
  // returned.
  const int n = value ? std::fscanf(f, "%lf", &v) : 0;
  std::fclose(f);
  // A file without a number must not pass for a reading.
  if (n != 1) return kScpiExecutionError;
  *value = v;
  return 0;
}

int device_config_setVcoSensitivity(double value, int board) {
  VlWriteGuard guard;
  VlFileReplace out(fsroot_path(vcoFile(board)));
  if (!out.file()) return kScpiExecutionError;
  // For printf "%lf" is the same as "%f": a double with six decimals.
  const bool ok = std::fprintf(out.file(), "%lf\n", value) > 0;
  return (ok && out.commit() == 0) ? 0 : kScpiExecutionError;
}

int device_config_removeOptionLeftovers(void) {
  static const char* const kept[] = {kGpibFile, kVcoFiles[0], kVcoFiles[1], kBootDelayFile, kModelNameExtFile};
  // The kept list is exactly the set of files this file writes; the result is the count
  // vlstuff_removeLeftovers returns.
  return vlstuff_removeLeftovers(kept, int(sizeof kept / sizeof kept[0]), 0);
}

int device_config_loadModelNameExt(void) {
  // Cleared first, so a missing file leaves the extension empty and still counts as success.
  device_config_modelNameExt[0] = '\0';
  FILE* f = std::fopen(fsroot_path(kModelNameExtFile).c_str(), "r");
  if (!f) return 0;
  char line[16] = "";
  if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
  std::fclose(f);
  line[std::strcspn(line, "\n")] = '\0';
  // fgets keeps up to 15 characters, and copyText with size 15 keeps at most 14 of them. The
  // content is taken as stored, brackets included.
  copyText(device_config_modelNameExt, 15, line, std::strlen(line));
  return 0;
}

int device_config_setModelNameExt(const char* text) {
  if (!text) text = "";
  // The 13-character cap fills the buffer exactly: '[' plus 13 characters plus ']' plus the
  // terminator makes 16 bytes. "ABC" becomes "[ABC]"; an empty text becomes "[]", which both
  // getters report as no text.
  const size_t len = std::min<size_t>(std::strlen(text), 13);
  device_config_modelNameExt[0] = '[';
  std::memcpy(device_config_modelNameExt + 1, text, len);
  device_config_modelNameExt[len + 1] = ']';
  device_config_modelNameExt[len + 2] = '\0';
  return 0;
}

int device_config_storeModelNameExt(void) {
  return device_config_storeString(kModelNameExtFile, device_config_modelNameExt);
}

const char* device_config_getModelNameExt_bracketed(void) {
  // The static buffer is shared by every caller and overwritten on each call.
  static char out[17];
  const char* p;
  size_t len;
  extensionText(&p, &len);
  if (len == 0) {
    out[0] = '\0';
  } else {
    out[0] = '[';
    std::memcpy(out + 1, p, len);
    out[len + 1] = ']';
    out[len + 2] = '\0';
  }
  return out;
}

const char* device_config_getModelNameExt(void) {
  // Also static: the returned text stays valid only until the next call.
  static char out[16];
  const char* p;
  size_t len;
  extensionText(&p, &len);
  copyText(out, sizeof out, p, len);
  return out;
}

// Every fwStatus other than 0, including the -1 it has at load, reports the fixed fallback string;
// only 0 gives the built-in version.
const char* device_config_getFWVersion(void) { return device_config_fwStatus != 0 ? "0.0.1" : device_config_fwversion; }
