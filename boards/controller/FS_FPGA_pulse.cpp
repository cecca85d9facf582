// The FPGA's pulse, trigger and partner-link blocks. Every write takes the
// immediate path unless said.
#include <cmath>
#include <cstdio>

#include "boards/controller/FS_FPGA.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"

namespace {
constexpr int kNoBackend = kScpiExecutionError;
constexpr uint8_t kVideo = 5, kTrigger = 7, kTriggerDelay = 8, kBitCount = 10, kBitDivider = 11;
constexpr uint8_t kLinkMode = 12, kLinkReceive = 13, kLinkSend = 14;
constexpr uint32_t kPulseTimes = 3, kPulseControl = 5;

bool backend() { return fsBase.backendKind == 1; }

// Each of these helpers checks the backend itself and writes on the immediate path.
int field(uint8_t reg, uint32_t high, uint32_t low, uint32_t value) {
  if (!backend()) return kNoBackend;
  return FS_FPGA_writeRegisterBitfield(1, reg, high, low, value);
}
int setBit(uint8_t reg, uint32_t bit) {
  if (!backend()) return kNoBackend;
  return FS_FPGA_setRegisterBits(1, reg, 1u << bit);
}
int clearBit(uint8_t reg, uint32_t bit) {
  if (!backend()) return kNoBackend;
  return FS_FPGA_clearRegisterBits(1, reg, 1u << bit);
}
int word(uint8_t reg, uint32_t value) {
  if (!backend()) return kNoBackend;
  return FS_FPGA_writeRegister(1, reg, 4, &value);
}
// The control register is resolved again on each call, so it follows the current channel.
uint8_t control() { return FS_FPGA_channelRegister(kPulseControl); }
}  // namespace

// ---- Pulse block -----------------------------------------------------------------

int FS_FPGA_IF_pulm_setVideoOutputSource(uint32_t source) { return field(kVideo, 13, 11, source - 1); }
int FS_FPGA_IF_pulm_setBitstreamBits(uint32_t count) { return field(kBitCount, 11, 0, count); }
int FS_FPGA_IF_pulm_setBitstreamDivider(uint32_t divider) { return word(kBitDivider, divider); }

int FS_FPGA_IF_pulm_setBitstream(const uint8_t* image, uint32_t bytes) {
  if (!backend()) return kNoBackend;
  // Unlike the other writes in this file, the pulse image goes to RAM on the buffered path.
  return FS_FPGA_writeRam(0, bytes, image);
}

int FS_FPGA_IF_pulm_setSourceInternal(void) { return field(control(), 29, 28, 0); }
int FS_FPGA_IF_pulm_setSourceExternal(void) { return field(control(), 29, 28, 1); }
int FS_FPGA_IF_pulm_setSourceBitstream(void) { return field(control(), 29, 28, 2); }
int FS_FPGA_IF_pulm_setPolarityInverted(void) { return setBit(control(), 27); }
int FS_FPGA_IF_pulm_setPolarityNormal(void) { return clearBit(control(), 27); }
int FS_FPGA_IF_pulm_enable(void) { return setBit(control(), 31); }
int FS_FPGA_IF_pulm_disable(void) { return clearBit(control(), 31); }
int FS_FPGA_IF_pulm_setForceOn(int on) { return field(control(), 26, 26, on ? 1 : 0); }

int FS_FPGA_IF_pulm_setForceOff(int on) {
  if (!backend()) return kNoBackend;
  // A software copy is kept so that getForceOff can answer without reading the register. The copy
  // is stored before the write, so it stays set even if the write fails.
  fsBase.channel[fsBase.currentChannel].pulseForceOff = on ? 1 : 0;
  return field(control(), 25, 25, on ? 1 : 0);
}

int FS_FPGA_IF_pulm_getForceOff(void) {
  // Without a backend this returns 0, not an error code.
  return backend() ? int(fsBase.channel[fsBase.currentChannel].pulseForceOff) : 0;
}

int FS_FPGA_IF_pulm_setTimes(double on, double off) {
  if (!backend()) return kNoBackend;
  // Times are rounded to the nearest 5 ns tick. The second word is the rounded period minus the on
  // ticks, so rounding errors do not add up. For example, on 1 us and off 2 us give 200 and 400.
  const uint32_t onTicks = uint32_t(std::floor(on * 2e8 + 0.5));
  const uint32_t words[2] = {onTicks, uint32_t(std::floor((on + off) * 2e8 + 0.5)) - onTicks};
  if (int rc = FS_FPGA_writeRegister(1, FS_FPGA_channelRegister(kPulseTimes), 8, words)) return rc;
  // The update bit (bit 30) is set only after both time words were written.
  return setBit(control(), 30);
}

// ---- Trigger block ----------------------------------------------------------------

int FS_FPGA_IF_trigger_setDelay(double seconds) { return word(kTriggerDelay, uint32_t(seconds * 2e8)); }
int FS_FPGA_IF_trigger_setOutputPolarityInverted(void) { return field(kTrigger, 22, 22, 1); }
int FS_FPGA_IF_trigger_setOutputPolarityNormal(void) { return field(kTrigger, 22, 22, 0); }

int FS_FPGA_IF_trigger_setOutputValidSource(uint32_t source) {
  // Source 0 sets bit 21 alone. Any other source writes source - 1 into bits 15:13 and then clears
  // bit 21.
  if (source == 0) return field(kTrigger, 21, 21, 1);
  if (int rc = field(kTrigger, 15, 13, source - 1)) return rc;
  return field(kTrigger, 21, 21, 0);
}

int FS_FPGA_IF_trigger_setOutputModeSysref(void) { return field(kTrigger, 17, 16, 3); }
int FS_FPGA_IF_trigger_setOutputModeValid(void) { return field(kTrigger, 17, 16, 1); }
int FS_FPGA_IF_trigger_setOutputModePoint(void) { return field(kTrigger, 17, 16, 2); }
int FS_FPGA_IF_trigger_setOutputModeNormal(void) { return field(kTrigger, 17, 16, 0); }
int FS_FPGA_IF_trigger_setTypeGate(void) { return field(kTrigger, 19, 18, 2); }
int FS_FPGA_IF_trigger_setTypePoint(void) { return field(kTrigger, 19, 18, 1); }
int FS_FPGA_IF_trigger_setTypeNormal(void) { return field(kTrigger, 19, 18, 0); }
int FS_FPGA_IF_trigger_setSlopeNegative(void) { return field(kTrigger, 28, 26, 1); }
int FS_FPGA_IF_trigger_setSlopePositive(void) { return field(kTrigger, 28, 26, 0); }
int FS_FPGA_IF_trigger_setSourceBusKey(void) { return field(kTrigger, 31, 29, 2); }
int FS_FPGA_IF_trigger_setSourceExternal(void) { return field(kTrigger, 31, 29, 1); }
int FS_FPGA_IF_trigger_setSourceImmediate(void) { return field(kTrigger, 31, 29, 0); }
int FS_FPGA_IF_trigger_enableInitiateContinuous(void) { return setBit(kTrigger, 24); }
int FS_FPGA_IF_trigger_disableInitiateContinuous(void) { return clearBit(kTrigger, 24); }
int FS_FPGA_IF_trigger_trigger(void) { return setBit(kTrigger, 20); }

int FS_FPGA_IF_trigger_initiate(void) {
  // Bit 25 is set three times, stopping at the first error.
  for (int i = 0; i < 3; ++i)
    if (int rc = setBit(kTrigger, 25)) return rc;
  return 0;
}

// ---- Link to the partner unit --------------------------------------------------------
// Words of up to three 9-bit fields; a field above 0xFF is a command.

int FS_FPGA_phsLink_sendCommand(uint32_t command) { return word(kLinkSend, command << 18 | 0x44000000u); }

// The top two bits hold the number of fields. For example, count 5 sends one 3-field word and then
// a 2-field word, and count 0 writes nothing and returns 0.
int FS_FPGA_phsLink_sendData(uint32_t count, const uint8_t* bytes) {
  uint32_t i = 0;
  for (; i + 3 <= count; i += 3)
    if (int rc = word(kLinkSend, 0xC0000000u | uint32_t(bytes[i]) << 18 | uint32_t(bytes[i + 1]) << 9 | bytes[i + 2]))
      return rc;
  if (count - i == 2) return word(kLinkSend, 0x80000000u | uint32_t(bytes[i]) << 18 | uint32_t(bytes[i + 1]) << 9);
  if (count - i == 1) return word(kLinkSend, 0x40000000u | uint32_t(bytes[i]) << 18);
  return 0;
}

int FS_FPGA_phsLink_receiveData(uint32_t room, uint8_t* bytes, uint32_t* count) {
  *count = 0;
  if (!backend() || !fs_fpga_ptr) return kNoBackend;
  bool emptySeen = false;
  long long chunk = 0;
  // The loop stops early to keep room for a full 3-field word. It ends at the second empty word
  // (count 0) seen at any point, since `emptySeen` is never reset.
  while (room > *count + 2) {
    uint32_t w = 0;
    if (int rc = FS_FPGA_readRegister(fs_fpga_ptr, 1, kLinkReceive, 4, &w)) return rc;
    const uint32_t n = w >> 30;
    if (n == 0) {
      if (emptySeen) break;
      emptySeen = true;
      continue;
    }
    // Fields are taken from the highest one present down to bits 8:0. Commands are printed and not
    // stored. Each data byte is checked against the low byte of its index, and a mismatch is
    // printed but the byte is still stored.
    for (uint32_t k = n; k-- > 0;) {
      const uint32_t f = (w >> (9 * k)) & 0x1FF;
      if (f > 0xFF) {
        printf("FS_FPGA_phsLink_receiveData(): command 0x%02X\n", f);
        continue;
      }
      const uint8_t expected = uint8_t(*count);
      if (f != expected)
        printf("FS_FPGA_phsLink_receiveData(): packet %u: expected 0x%02X, got 0x%02X, chunk %lld\n", k, expected, f,
               chunk);
      bytes[(*count)++] = uint8_t(f);
    }
    ++chunk;
  }
  return 0;
}

namespace {
int linkMode(const char* name, uint32_t mode) {
  printd("%s()\n", name);
  return field(kLinkMode, 31, 30, mode);
}
// Returns 0 both when the mode differs and when there is no backend or the read fails.
int isLinkMode(uint32_t mode) {
  if (!backend() || !fs_fpga_ptr) return 0;
  uint32_t w = 0;
  if (FS_FPGA_readRegister(fs_fpga_ptr, 1, kLinkMode, 4, &w) != 0) return 0;
  return (w >> 30) == mode ? 1 : 0;
}
}  // namespace

int FS_FPGA_phsLink_setModeInit(void) { return linkMode("FS_FPGA_phsLink_setModeInit", 0); }
int FS_FPGA_phsLink_setModeMaster(void) { return linkMode("FS_FPGA_phsLink_setModeMaster", 1); }
int FS_FPGA_phsLink_setModeSlave(void) { return linkMode("FS_FPGA_phsLink_setModeSlave", 2); }
int FS_FPGA_phsLink_isModeInit(void) { return isLinkMode(0); }
int FS_FPGA_phsLink_isModeMaster(void) { return isLinkMode(1); }
int FS_FPGA_phsLink_isModeSlave(void) { return isLinkMode(2); }
