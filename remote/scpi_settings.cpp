#include "remote/scpi_settings.h"
#include "foundation/scpi_errors.h"

#include <array>
#include <cstring>
#include <string>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"
#include "platform/fsroot.h"
#include "remote/scpi_parser.h"

namespace {

// Room for an answer that runs past its size by the engine's margin.
constexpr int kAnswerBuffer = static_cast<int>(SCPI_SETTINGS_ANSWER_ROOM) + static_cast<int>(SCPI_ANS_SPARE) + 2;

// The number is checked before any path is built: nothing outside sav0..sav999.
bool validNumber(int n) { return n >= 0 && n <= SCPI_SETTINGS_MAX; }

constexpr const char* kSettingsBase = "/velmora/cust/sav";

std::string settingsPath(int n) {
  char path[32];
  std::snprintf(path, sizeof path, "%s%d", kSettingsBase, n);
  return fsroot_path(path);
}

// Keeps a link's stored header path across commands run on its behalf.
class StoredPathGuard {
 public:
  explicit StoredPathGuard(ScpiLink* link) : link_(link) {
    std::memcpy(saved_.data(), link->storedPath, saved_.size());
    cursor_ = link->pathCursor ? link->pathCursor - link->storedPath : 0;
  }
  ~StoredPathGuard() {
    std::memcpy(link_->storedPath, saved_.data(), saved_.size());
    link_->pathCursor = link_->storedPath + cursor_;
  }
  StoredPathGuard(const StoredPathGuard&) = delete;
  StoredPathGuard& operator=(const StoredPathGuard&) = delete;

 private:
  ScpiLink* link_;
  std::array<char, SCPI_STORED_PATH_SIZE> saved_{};
  long cursor_ = 0;
};

// The maker file system is writable only while the guard lives.

// Reads one line of at most SCPI_SETTINGS_LINE_MAX characters into line.
// Returns 1 for a whole line ended by a newline, 0 for one to skip (too long:
// dropped up to its newline; or the last one without a newline), -1 at the end.
int readLine(FILE* file, std::array<char, SCPI_SETTINGS_LINE_MAX + 1>& line) {
  int length = 0;
  bool tooLong = false;
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) return length == 0 && !tooLong ? -1 : 0;
    if (c == '\n') break;
    if (length < SCPI_SETTINGS_LINE_MAX)
      line[static_cast<size_t>(length++)] = static_cast<char>(c);
    else
      tooLong = true;
  }
  line[static_cast<size_t>(length)] = '\0';
  if (tooLong) {
    printd("scpi_recallDeviceSettings(): line longer than %d characters skipped\n", SCPI_SETTINGS_LINE_MAX);
    return 0;
  }
  return 1;
}

// A settings file may hold *RCL itself; a nested recall would run forever.
bool recalling = false;

}  // namespace

void scpi_getAndStoreSetting(ScpiLink* link, FILE* file, const char* header) {
  char query[SCPI_SETTINGS_HEADER_MAX + 4];
  std::snprintf(query, sizeof query, ":%s?", header);
  std::array<char, kAnswerBuffer> answer{};
  int length = scpi_parser(link, query, answer.data(), SCPI_SETTINGS_ANSWER_ROOM, 0, 1);
  // An empty answer element, a failed query or an answer past its room
  // stores no value: a cut value would recall as a wrong setting.
  if (length <= 0 || length >= SCPI_SETTINGS_ANSWER_ROOM || answer[0] == '\0') length = 0;
  answer[static_cast<size_t>(length)] = '\0';
  std::fprintf(file, ":%s %s\n", header, answer.data());
}

int scpi_settings_store(ScpiLink* link, int n) {
  if (!validNumber(n)) return kScpiUndefinedHeader;
  if (!DEVICE_REGISTERED(Device_getStoredScpiParameters)) return kScpiUndefinedHeader;
  const char* list = Device_getStoredScpiParameters(nullptr);
  if (!list) return kScpiUndefinedHeader;

  VlWriteGuard writable;
  const std::string path = settingsPath(n);
  VlFileReplace out(path);
  FILE* file = out.file();
  if (!file) {
    printd("scpi_storeDeviceSettings(): opening %s for writing failed\n", path.c_str());
    return kScpiExecutionError;
  }
  {
    StoredPathGuard keep(link);
    for (const char* p = list; *p;) {
      const char* end = std::strchr(p, '\n');
      const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
      if (length > 0 && length <= SCPI_SETTINGS_HEADER_MAX) {
        char header[SCPI_SETTINGS_HEADER_MAX + 1];
        std::memcpy(header, p, length);
        header[length] = '\0';
        scpi_getAndStoreSetting(link, file, header);
      } else if (length > 0) {
        printd("scpi_storeDeviceSettings(): header of %zu characters not stored\n", length);
      }
      p += length;
      if (*p == '\n') ++p;
    }
  }
  std::fputc('\n', file);
  return out.commit() == 0 ? 0 : kScpiExecutionError;
}

int scpi_settings_recall(ScpiLink*, int n) {
  if (!validNumber(n)) return kScpiUndefinedHeader;
  if (recalling) return kScpiSettingsConflict;
  FILE* file = std::fopen(settingsPath(n).c_str(), "r");
  if (!file) return 0;
  recalling = true;
  {
    StoredPathGuard keep(&link_file);
    std::array<char, SCPI_SETTINGS_LINE_MAX + 1> line{};
    std::array<char, kAnswerBuffer> answer{};
    for (int r; (r = readLine(file, line)) >= 0;) {
      if (r == 0 || line[0] == '\0') continue;
      scpi_parser(&link_file, line.data(), answer.data(), SCPI_SETTINGS_ANSWER_ROOM, 0, 1);
    }
  }
  recalling = false;
  std::fclose(file);
  return 0;
}

int scpi_settings_delete(ScpiLink*, int n) {
  if (!validNumber(n)) return kScpiUndefinedHeader;
  VlWriteGuard writable;
  std::remove(settingsPath(n).c_str());
  return 0;
}

void scpi_settings_register(void) {
  vlhooks_setStoreDeviceSettings(scpi_settings_store);
  vlhooks_setRecallDeviceSettings(scpi_settings_recall);
  vlhooks_setDeleteDeviceSettings(scpi_settings_delete);
}

int scpi_settings_removeLeftovers(void) { return vlstuff_removeLeftovers(&kSettingsBase, 1, 1); }
