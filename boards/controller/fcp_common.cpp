/*
 * Turns time, amplitude and frequency values into runs of FCP port words. Each public writer
 * builds a value and hands it to write8 or write16, which run the mode hook and then sendDigits.
 * sendDigits splits the value into consecutive addressed digits, and each digit goes through
 * fcp_write_8bit or fcp_write_16bit into transfer, which sends it strobed and then plain.
 * writeWords puts the idle word on the port at the end, even after a failed digit.
 */
#include "boards/controller/fcp_common.h"
#include "foundation/scpi_errors.h"

#include <cmath>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"

namespace {
constexpr int kNoPort = kScpiUndefinedHeader;
constexpr uint32_t kIdleWord = 1;

using Port = int (*)(Device*, uint32_t);

// Port words from fcp_write_* have bit 0 clear, so word | 1 is the strobed copy; e.g. address 3,
// data 0xA sends 0x147 then 0x146. A failing strobed send returns at once without the plain one.
int transfer(Device* device, Port port, uint32_t word) {
  if (!DEVICE_REGISTERED(port)) return kNoPort;
  if (int r = port(device, word | 1u)) return r;
  return port(device, word);
}

// Mode hook, the transfers (stopping at the first failure), then the idle
// word whatever happened.
template <class Transfers>
int writeWords(Device* device, int (*modeHook)(Device*), Port port, Transfers transfers) {
  if (DEVICE_REGISTERED(modeHook)) modeHook(device);
  const int result = transfers();
  if (DEVICE_REGISTERED(port)) port(device, kIdleWord);
  return result;
}

// Consecutive nibbles (8-bit) or bytes (16-bit) of value from address on.
int sendDigits(Device* device, bool wide, uint32_t address, uint64_t value, unsigned count) {
  const unsigned width = wide ? 8 : 4;
  for (unsigned i = 0; i < count; ++i) {
    // Lowest digit first: value 0x1234 in 8-bit mode with count 4 at address 0 sends 4, 3, 2, 1 to
    // addresses 0 to 3.
    const uint32_t digit = uint32_t(value >> (i * width)) & ((1u << width) - 1);
    if (int r = wide ? fcp_write_16bit(device, address + i, digit) : fcp_write_8bit(device, address + i, digit)) return r;
  }
  return 0;
}

// E.g. level -1.5 gives -192, kept as 0xFF40.
uint32_t amplitudeWord(const vlpow* level) {
  // std::lround rounds halves away from zero; the word is the low 16 bits.
  return uint32_t(std::lround(double(*level) * 128.0)) & 0xFFFFu;
}

// 48 bits: fraction bits 56-63, then whole-hertz bits 0-39.
uint64_t frequencyWord(const vlfreq* f) { return (f->frac >> 56) | ((uint64_t(f->whole) & 0xFFFFFFFFFFull) << 8); }

int write8(Device* device, uint32_t address, uint64_t value, unsigned count) {
  return writeWords(device, Device_setFcpMode8bits, Device_setFcp8BitOutput,
                    [&] { return sendDigits(device, false, address, value, count); });
}

int write16(Device* device, uint32_t address, uint64_t value, unsigned count) {
  return writeWords(device, Device_setFcpMode16bits, Device_setFcp16BitOutput,
                    [&] { return sendDigits(device, true, address, value, count); });
}
}  // namespace

int fcp_write_8bit(Device* device, uint32_t address, uint32_t data) {
  return transfer(device, Device_setFcp8BitOutput, ((address & 0xFu) << 1) | ((data & 0xFu) << 5));
}

int fcp_write_16bit(Device* device, uint32_t address, uint32_t data) {
  return transfer(device, Device_setFcp16BitOutput, ((address & 0xFFu) << 1) | ((data & 0xFFu) << 9));
}

// Time takes addresses 0 to 3 in 8-bit mode; only its low 16 bits are sent.
int fcp_common_writeFcpTwM8Bit(Device* device, uint32_t time) { return write8(device, 0, time & 0xFFFFu, 4); }

int fcp_common_writeFcpTwM16Bit(Device* device, uint32_t time, uint32_t base) {
  return write16(device, base, time & 0xFFFFu, 2);
}

int fcp_common_writeFcpAwM8Bit(Device* device, const vlpow* level) {
  // Amplitude uses addresses 12 to 15, after the twelve frequency nibbles at 0 to 11.
  return write8(device, 12, amplitudeWord(level), 4);
}

int fcp_common_writeFcpAwM16Bit(Device* device, const vlpow* level, uint32_t base) {
  return write16(device, base, amplitudeWord(level), 2);
}

int fcp_common_writeFcpFwM8Bit(Device* device, const vlfreq* frequency) {
  printd("writeFcpFwM8Bit %lld.%llu\n", static_cast<long long>(frequency->whole),
         static_cast<unsigned long long>(frequency->frac));
  return write8(device, 0, frequencyWord(frequency), 12);
}

int fcp_common_writeFcpFwM16Bit(Device* device, const vlfreq* frequency, uint32_t base) {
  printd("writeFcpFwM16Bit %lld.%llu base address %u\n", static_cast<long long>(frequency->whole),
         static_cast<unsigned long long>(frequency->frac), base);
  // Six bytes carry the 48-bit word from base upward; e.g. 400 Hz with zero fraction is 0x19000,
  // so the bytes are 0x00, 0x90, 0x01, then zeros.
  return write16(device, base, frequencyWord(frequency), 6);
}
