/*
 * Drives an AD5760 DAC by keeping images of its 24-bit registers in the record and sending the
 * masked image after each change. The control-bit setters change the control image and send it
 * again. A value write changes the DAC image and then pulses a bit in the software-control image
 * to load it. AD5760_init stores the address with 0x8000 set before it registers the slave, so
 * every later transfer uses that address.
 */
#include "drivers/AD5760.h"

#include <cstring>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

namespace {
// Only the low 24 bits are sent, as 3 bytes.
int send(AD5760* rec, uint32_t frame) { return chipSendFrame(rec->address, 3, CHIP_MODE_CPOL, frame & 0xFFFFFF); }

int setControl(AD5760* rec, uint32_t set, uint32_t clear) {
  // clear is applied before set, so a bit named in both ends up set. setOutputHiZ, for example,
  // clears bit 2 and sets bit 3.
  rec->control = (rec->control & ~clear) | set;
  return send(rec, rec->control);
}
}  // namespace

int AD5760_init(AD5760* rec, uint32_t address) {
  memset(rec, 0, sizeof *rec);
  rec->address = address | 0x8000;
  vlspi_addSlave(rec->address, "AD5760");
  // The images start with values 1, 2, 3 and 4 in bits 20 and up, matching the header's register
  // numbers. The later bit changes keep those bits.
  rec->dac = 0x100000;
  rec->control = 0x20000E;
  rec->clearcode = 0x300000;
  rec->swctl = 0x400000;
  // Only the result of the last of the three control writes is returned.
  AD5760_setDacFormatBinary(rec);
  AD5760_disableSdo(rec);
  return AD5760_setOutputWeakGnd(rec);
}

int AD5760_setDacFormatBinary(AD5760* rec) { return setControl(rec, 1u << 4, 0); }
int AD5760_setDacFormatTwosCompl(AD5760* rec) { return setControl(rec, 0, 1u << 4); }
int AD5760_disableSdo(AD5760* rec) { return setControl(rec, 1u << 5, 0); }
int AD5760_enableSdo(AD5760* rec) { return setControl(rec, 0, 1u << 5); }
int AD5760_setOutputDac(AD5760* rec) { return setControl(rec, 0, 3u << 2); }
int AD5760_setOutputWeakGnd(AD5760* rec) { return setControl(rec, 3u << 2, 0); }
int AD5760_setOutputHiZ(AD5760* rec) { return setControl(rec, 1u << 3, 1u << 2); }

int AD5760_setValue(AD5760* rec, uint32_t code) {
  // The 16-bit code goes in bits 4-19, so code 0x8000 with the initial image gives 0x180000.
  rec->dac = (rec->dac & ~(0xFFFFu << 4)) | ((code & 0xFFFF) << 4);
  int r = send(rec, rec->dac);
  // The load runs whether or not the data write succeeded, and a failure of either gives
  // CHIP_ERR_TRANSFER.
  int l = AD5760_load(rec);
  // A lost tune-voltage write must not pass as success.
  if (r != CHIP_OK || l != CHIP_OK) {
    chipPrintErr("AD5760", rec, CHIP_TXT_WRITE_VALUE, rec->address);
    return CHIP_ERR_TRANSFER;
  }
  return CHIP_OK;
}

int AD5760_load(AD5760* rec) {
  // Bit 0 is set for this one frame only and is cleared again in the image, so later sends of
  // swctl do not repeat the load.
  rec->swctl |= 1;
  int r = send(rec, rec->swctl);
  rec->swctl &= ~1u;
  return r;
}

int AD5760_reset(AD5760* rec) {
  // Bit 2 is pulsed the same way, and the cleared image then goes out as a second frame. If the
  // first frame fails, the second is not sent.
  rec->swctl |= 4;
  int r = send(rec, rec->swctl);
  rec->swctl &= ~4u;
  if (r != CHIP_OK) return CHIP_ERR_TRANSFER;
  return send(rec, rec->swctl);
}

// Sends a frame built by the caller as it is, and no image is updated, so the images can differ
// from the chip afterwards.
int AD5760_writeRegister(AD5760* rec, uint32_t frame) { return send(rec, frame); }

// Decodes the cached DAC image, not the chip.
uint32_t AD5760_getValue(AD5760* rec) { return (rec->dac >> 4) & 0xFFFF; }

void AD5760_setSpiClock(AD5760* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void AD5760_printInfo(AD5760* rec) {
  chipPrintInfoHead("AD5760", rec, rec->address);
  chipPrintInfoEnd();
}
