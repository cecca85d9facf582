/*
 * Drives a dual 14-bit AD5643 DAC with 24-bit frames of command, address and 16-bit data. The last
 * code of each channel is cached so that a repeated value is not sent again. The cache holds -1
 * after a reset or after the SPI layer calls the registered invalidation listener, which forces
 * the next write out. AD5643_init clears the record, registers the slave, runs reset, reference
 * setup and a zero write to both channels, and only then registers the listener.
 * AD5643_init_unregistered sends the same writes without either registration.
 */
#include "drivers/AD5643.h"

#include <cstdio>
#include <cstring>

#include "drivers/chipdriver.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"

namespace {
// Command numbers that AD5643_write places in bits 19-21 of each frame.
enum : uint32_t { CMD_WRITE = 0, CMD_WRITE_UPDATE = 3, CMD_POWER = 4, CMD_RESET = 5, CMD_REFERENCE = 7 };

// Out-of-range channels are refused: they would index past the cache.
int setCode(AD5643* rec, uint32_t code, uint32_t channel, uint32_t cmd, bool skipUnchanged) {
  if (channel > 1) {
    AD5643_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
    return CHIP_ERR_TRANSFER;
  }
  // Codes are clamped to 14 bits and sent in data bits 2-15, so 0x3FFF goes out as 0xFFFC.
  int32_t c = static_cast<int32_t>(code > 0x3FFF ? 0x3FFF : code);
  // A cache hit returns CHIP_OK without a transfer. The cache is updated before the send, so a
  // failed write still leaves the new code cached.
  if (skipUnchanged && rec->code[channel] == c) return CHIP_OK;
  rec->code[channel] = c;
  return AD5643_write(rec, cmd, channel, static_cast<uint32_t>(c) << 2);
}

int writeInitSequence(AD5643* rec) {
  // The reset sets both cache entries to -1, so the two zero writes that follow are never skipped.
  AD5643_reset(rec);
  AD5643_setInternalReferenceSetup(rec, 1);
  AD5643_setValue(rec, 0, 0);
  return AD5643_setValue(rec, 0, 1);
}
}  // namespace

void AD5643_init(AD5643* rec, uint32_t address) {
  // Clearing the record first means calSet starts at 0 and the listener link is empty before
  // anything is registered.
  memset(rec, 0, sizeof *rec);
  vlspi_addSlave(address, "AD5643 DAC");
  rec->address = address;
  writeInitSequence(rec);
  // The listener is filled in and registered only after the init writes. rec is passed as the
  // context that AD5643_invalidate casts back.
  rec->listener.next = nullptr;
  rec->listener.callback = AD5643_invalidate;
  rec->listener.context = rec;
  vlspi_addInvalidationListener(&rec->listener);
}

int AD5643_init_unregistered(AD5643* rec, uint32_t address) {
  memset(rec, 0, sizeof *rec);
  rec->address = address;
  return writeInitSequence(rec);
}

int AD5643_write(AD5643* rec, uint32_t cmd, uint32_t addr, uint32_t data) {
  // Fields are masked to 3, 3 and 16 bits. For example, command 3, address 1 and data 0x0004 give
  // 0x190004.
  uint32_t frame = ((cmd & 7) << 19) | ((addr & 7) << 16) | (data & 0xFFFF);
  if (chipSendFrame(rec->address, 3, CHIP_MODE_CPOL, frame) != CHIP_OK) {
    AD5643_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
    return CHIP_ERR_TRANSFER;
  }
  return CHIP_OK;
}

int AD5643_setValue(AD5643* rec, uint32_t code, uint32_t channel) {
  return setCode(rec, code, channel, CMD_WRITE_UPDATE, true);
}

int AD5643_writeValue(AD5643* rec, uint32_t code, uint32_t channel) {
  // Follows the same clamp and skip rules as setValue but sends command 0 instead of 3.
  return setCode(rec, code, channel, CMD_WRITE, true);
}

int AD5643_setValue_mod(AD5643* rec, uint32_t code, uint32_t channel) {
  // Never skips, so the code is sent even when the cache already holds it.
  return setCode(rec, code, channel, CMD_WRITE_UPDATE, false);
}

int AD5643_setOperatingMode(AD5643* rec, uint32_t mode, uint32_t channel) {
  // Channels 32 and above give no channel bit. Mode 1 adds 0x30 to that bit, mode 0 sends the bit
  // alone, and any other mode fails without a transfer.
  uint32_t bit = channel < 32 ? 1u << channel : 0;
  switch (mode) {
    case 0:
      return AD5643_write(rec, CMD_POWER, 0, bit);
    case 1:
      return AD5643_write(rec, CMD_POWER, 0, 0x30 | bit);
    default:
      AD5643_printErrMsg(rec, CHIP_TXT_WRITE_MODE);
      return CHIP_ERR_TRANSFER;
  }
}

int AD5643_setInternalReferenceSetup(AD5643* rec, uint32_t setup) {
  return AD5643_write(rec, CMD_REFERENCE, 0, setup);
}

int AD5643_reset(AD5643* rec) {
  // Both entries are marked unknown before the reset command is sent, so the next write to each
  // channel is always sent.
  rec->code[0] = rec->code[1] = -1;
  return AD5643_write(rec, CMD_RESET, 0, 1);
}

uint16_t AD5643_getValue(AD5643* rec, uint32_t channel) {
  // Returns the cached code, not a value read from the chip. An unknown entry of -1 reads as
  // 0xFFFF, the same value as an invalid channel.
  return channel > 1 ? 0xFFFF : static_cast<uint16_t>(rec->code[channel]);
}

int AD5643_setCalSet(AD5643* rec, int32_t value, uint32_t channel) {
  if (channel > 1) return CHIP_ERR_ARG;
  rec->calSet[channel] = value;
  return 0;
}

int32_t AD5643_getCalSet(AD5643* rec, uint32_t channel) { return channel > 1 ? 0 : rec->calSet[channel]; }

void AD5643_invalidate(void* context) {
  auto* rec = static_cast<AD5643*>(context);
  rec->code[0] = rec->code[1] = -1;
}

void AD5643_setSpiClock(AD5643* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void AD5643_printInfo(AD5643* rec) {
  chipPrintInfoHead("AD5643", rec, rec->address);
  printf("\tvalue[0] = 0x%X\n", static_cast<unsigned>(rec->code[0]));
  printf("\tvalue[1] = 0x%X\n", static_cast<unsigned>(rec->code[1]));
  chipPrintInfoEnd();
}

void AD5643_printErrMsg(AD5643* rec, const char* text) { chipPrintErr("AD5643", rec, text, rec->address); }

int AD5643_setValue_unimod(AD5643* rec, uint32_t channel) {
  printd("AD5643_setValue_unimod()\n");
  const uint32_t address = rec->address | 0x8000;
  // The channel goes in the low three bits of 0x18, so channel 1 gives 0x19.
  uint8_t command = uint8_t(0x18 | (channel & 7));
  // The chip stays selected across the command byte and the FPGA modulator step and is released
  // even when that step fails. rec->code is not updated here.
  vlspiSelectChip(address);
  vlspiSend(address, 1, CHIP_MODE_CPOL, &command);
  const int rc = FS_FPGA_SPI_sendModulatorData(1);
  vlspiDeselectChip();
  return rc;
}
