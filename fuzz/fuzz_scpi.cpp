// Arbitrary bytes, cut into arbitrary read pieces, through a link into the
// executor, the legacy mnemonics and the real command tree of a fallback-style
// device with a few recording entries. Device clears fall between pieces.
// The answers must stay inside the link's buffers, every unit run directly
// must keep its answer inside an exactly sized buffer, and after a clear the
// link must still answer the identification query.
//
// Input: link sizes, fallback flag, split seed, then the stream. A piece of
// size 0 from the splitter stands for a device clear.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remote/anritsu.h"
#include "platform/clock.h"
#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "platform/fsroot.h"
#include "device/recovery_device.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_link.h"
#include "remote/scpi_parser.h"
#include "platform/shell.h"
#include "foundation/status_registers.h"
#include "scpi_tree/scpi_tree.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Splitter {
  uint32_t state;
  unsigned next() {
    state = state * 1103515245u + 12345u;
    unsigned v = (state >> 16) % 70u;
    return v >= 65u ? 0u : v;
  }
};

// ---- Recording device entries ---------------------------------------------

vlfreq frequency{1'000'000'000, 0};
vlfreq frequencyMin{10'000'000, 0};
vlfreq frequencyMax{20'000'000'000, 0};
std::vector<vlfreq> list;
double triggerDelay = 0.0;
uint32_t eventCount = 1;
DeviceStatusRegisters registers;

vlfreq* getFrequency(Device*) { return &frequency; }
vlfreq* getFrequencyMin(Device*) { return &frequencyMin; }
vlfreq* getFrequencyMax(Device*) { return &frequencyMax; }
int setFrequency(Device*, const vlfreq* f) {
  frequency = *f;
  return 0;
}
int setPower(Device*, const vlpow*) { return 0; }
int setList(Device*, int mode, const vlfreq* f) {
  if (mode == 0) list.clear();
  if (mode == 1 && f && list.size() < 64) list.push_back(*f);
  return 0;
}
vlfreq* getList(Device*, int index) {
  return index >= 0 && index < static_cast<int>(list.size()) ? &list[static_cast<size_t>(index)] : nullptr;
}
double* getTriggerDelay(Device*) { return &triggerDelay; }
int setTriggerDelay(Device*, const double* d) {
  triggerDelay = *d;
  return 0;
}
uint32_t getEventCount(Device*) { return eventCount; }
int setEventCount(Device*, uint32_t n) {
  eventCount = n;
  return 0;
}
DeviceStatusRegisters* getRegisters(Device*) { return &registers; }

// Nothing the fuzzer types may reach the host's shell.
int recordShell(const char*) { return 0; }

ScpiContext context{};
Device* device = nullptr;

void setUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  char folder[] = "/tmp/fuzz_scpi.XXXXXX";
  check(mkdtemp(folder) != nullptr);
  fsroot_set(folder);
  shell_set_runner(recordShell);
  platform_clock_use_virtual(true);
  device = Device_create();
  debug_device = device;
  device_config_init();
  recovery_device_init(device);
  context.device = device;
  scpi_parser_init(&context);
  scpi_tree_init();
  Device_registerMandatoryFunctions();
  Device_getFrequencyFixed = getFrequency;
  Device_getFrequencyMin = getFrequencyMin;
  Device_getFrequencyMax = getFrequencyMax;
  Device_setFrequencyFixed = setFrequency;
  Device_setPower = setPower;
  Device_setListFrequency = setList;
  Device_getListFrequency = getList;
  Device_getTriggerDelay = getTriggerDelay;
  Device_setTriggerDelay = setTriggerDelay;
  Device_getTriggerEventCount = getEventCount;
  Device_setTriggerEventCount = setEventCount;
  Device_getStatusRegisters = getRegisters;
}

void checkBuffers(const ScpiLink* link) {
  check(link->cmdFill >= 0 && link->cmdFill <= link->cmdSize);
  check(link->ansFill >= 0 && link->ansFill <= link->ansSize);
  check(link->ansRead >= 0 && link->ansRead <= link->ansFill);
}

// Handles and reads until the link has nothing more to send; a link that asks
// for ever is a hang.
std::string collect(ScpiLink* head, ScpiLink* link) {
  std::string got;
  int more = 0;
  int passes = 0;
  do {
    check(++passes < 10000);
    scpi_link_doHandle(link);
    scpi_execute(head, nullptr, 250);
    scpi_link_waitHandled(link);
    checkBuffers(link);
    char* answer = nullptr;
    int count = vlcommPeekAns(link, &answer, &more);
    check(count >= 0 && count <= link->ansSize);
    got.append(answer, static_cast<size_t>(count));
    vlcommClearAns(link, count, &more);
  } while (more == 1);
  return got;
}

// The clear as a link thread makes it, with this thread as the executor: the
// request is set first, so the one pass that follows takes it.
void clear(ScpiLink* head, ScpiLink* link) {
  {
    pthread_mutex_lock(&link->bufferMutex);
    link->clearRequest = 1;
    pthread_mutex_unlock(&link->bufferMutex);
  }
  scpi_link_doHandle(link);
  scpi_execute(head, nullptr, 250);
  scpi_link_waitHandled(link);
  check(link->clearRequest == 0);
  checkBuffers(link);
}

// What the link sent while it took the bytes; a link that stops taking bytes
// is stuck.
std::string write(ScpiLink* head, ScpiLink* link, const uint8_t* data, size_t n, bool end) {
  std::string got;
  size_t at = 0;
  int idle = 0;
  while (at < n) {
    char* where = nullptr;
    int room = vlcommOpenCmd(link, &where);
    int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(room), n - at));
    if (count > 0) std::memcpy(where, data + at, static_cast<size_t>(count));
    if (end && at + static_cast<size_t>(count) == n) vlcommEndCmd(link, count);
    vlcommCloseCmd(link, count);
    at += static_cast<size_t>(count);
    got += collect(head, link);
    idle = count ? 0 : idle + 1;
    check(idle < 4);
  }
  return got;
}

// Each unit of the stream straight into the parser, its answer in a buffer of
// exactly the room it is given plus the overrun the parser may use.
void direct(ScpiLink* link, const uint8_t* data, size_t size, int room) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int units = 0; start <= text.size() && units < 16; ++units) {
    size_t end = text.find_first_of(";\n", start);
    if (end == std::string::npos) end = text.size();
    std::string unit = text.substr(start, end - start);
    start = end + 1;
    std::vector<char> buf(unit.begin(), unit.end());
    buf.push_back('\0');
    auto answer = std::make_unique<char[]>(static_cast<size_t>(room + SCPI_ANS_OVERRUN + 1));
    int r = scpi_parser(link, buf.data(), answer.get(), room, 0, 0);
    check(r >= 0 && r <= room + SCPI_ANS_OVERRUN);
  }
  // The executor's end of a message.
  link->contParser = nullptr;
  link->storedPath[0] = '\0';
  link->pathCursor = link->storedPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  setUpOnce();
  const int cmdSize = 8 + data[0] % 121 * (data[0] & 0x80 ? 8 : 1);
  const int ansSize = 3 + data[1] % 125 * (data[1] & 0x80 ? 8 : 1);
  fallbackEnabled = data[2] & 1;
  const bool directUnits = data[2] & 2;
  Splitter split{data[3] | 0x100u};
  data += 4;
  size -= 4;

  scpi_parser_init(&context);
  deviceStatusRegistersInit(&registers);
  list.clear();

  ScpiLink head{};
  ScpiLink link{};
  scpi_link_initAll(&head);
  check(scpi_link_init(&head, &link, cmdSize, ansSize, "Fuzz") == 0);

  if (directUnits) {
    direct(&link, data, size, 1 + (ansSize % 97));
  } else {
    size_t at = 0;
    while (at < size) {
      size_t n = split.next();
      if (n == 0) {
        clear(&head, &link);
        continue;
      }
      if (n > size - at) n = size - at;
      write(&head, &link, data + at, n, (split.state >> 8) % 5 == 0);
      at += n;
    }
  }

  clear(&head, &link);
  // A legacy frequency list outlives a clear by design; its client ends it.
  if (link.contParser) {
    const std::string end = "ZEL\n";
    write(&head, &link, reinterpret_cast<const uint8_t*>(end.data()), end.size(), false);
    check(link.contParser == nullptr);
  }
  char expected[IDENTIFICATION_STRING_SIZE];
  getIdentificationString(expected, device);
  const std::string idn = "*IDN?\n";
  const std::string answer = write(&head, &link, reinterpret_cast<const uint8_t*>(idn.data()), idn.size(), false);
  if (getenv("FUZZ_SCPI_SHOW")) fprintf(stderr, "<%s> <%s>\n", answer.c_str(), expected);
  // An answer up to 66 bytes past its room is carried and arrives whole;
  // one that does not fit even so is refused, never cut.
  const bool whole = answer == std::string(expected) + "\n";
  const bool carried = static_cast<int>(std::strlen(expected)) + 1 <= ansSize + 64;
  check(carried ? whole : (whole || answer.empty() || answer == "\n"));
  scpi_link_destroy(&link);
  return 0;
}
