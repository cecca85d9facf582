/*
 * Drives an AD9467 over the shared ADI register port and keeps output-format and test-pattern
 * images in the record for the shared adiAdc helpers. Init resets the serial port, then writes the
 * analog-input register, the VCM register and the transfer. The reference and VCM switches each
 * make one register write plus the transfer through writeAndTransfer.
 */
#include "drivers/AD9467.h"

#include "drivers/adi_port.h"
#include "drivers/chipdriver.h"
#include "foundation/vlstuff.h"

namespace {
constexpr uint8_t kPortConfig = 0x00;
constexpr uint8_t kReference = 0x0F;
constexpr uint8_t kAnalogInput = 0x15;
constexpr uint8_t kVcm = 0x2C;

// The register, then the transfer.
int writeAndTransfer(AD9467* rec, uint16_t reg, uint8_t data) {
  return adiPortWriteAndTransfer(rec->address, reg, data, ADIADC_TRANSFER);
}
}  // namespace

int AD9467_init(AD9467* rec, uint32_t address) {
  rec->address = address;
  rec->testMode = 0;
  // Unlike the AD9268 driver, the output image starts at 0x08, so bits ORed on later keep bit 3
  // set.
  rec->outputMode = 0x08;
  AD9467_softReset(rec);
  int rc = AD9467_sendBytes1(rec, 0x0F, kAnalogInput);
  // Each step runs only if every earlier one returned CHIP_OK, so rc is the first failure. 0x04 is
  // the same value disableIntVCM writes.
  if (rc == CHIP_OK) rc = AD9467_sendBytes1(rec, 0x04, kVcm);
  if (rc == CHIP_OK) rc = AD9467_transfer(rec);
  return rc;
}

int AD9467_softReset(AD9467* rec) {
  int rc = AD9467_sendBytes1(rec, 0x3C, kPortConfig);
  if (rc == CHIP_OK) rc = AD9467_sendBytes1(rec, 0x18, kPortConfig);
  vlstuff_delay_us(1000);
  return rc;
}

int AD9467_sendBytes1(AD9467* rec, uint8_t data, uint16_t reg) { return adiPortWrite1(rec->address, reg, data); }

int AD9467_transfer(AD9467* rec) { return adiPortWrite1(rec->address, ADIADC_TRANSFER, 0x01); }

int AD9467_setOutputModeOffsetBinary(AD9467* rec) { return adiAdcSetOutput(rec, adiAdcOffsetBinary(rec->outputMode)); }
int AD9467_setOutputMode2Complement(AD9467* rec) { return adiAdcSetOutput(rec, adiAdcTwosComplement(rec->outputMode)); }
int AD9467_setOutputModeLvds(AD9467*) { return CHIP_OK; }
// No function in this driver clears bit 2 or bit 4 once it has been ORed into the image.
int AD9467_setOutputModeInvert(AD9467* rec) { return adiAdcSetOutput(rec, rec->outputMode | 0x04); }
int AD9467_setOutputModeDisable(AD9467* rec) { return adiAdcSetOutput(rec, rec->outputMode | 0x10); }

int AD9467_setTestMode(AD9467* rec, uint32_t pattern) {
  return adiAdcSetTestMode(rec, pattern);
}

int AD9467_enableIntVCM(AD9467* rec) { return writeAndTransfer(rec, kVcm, 0x00); }
int AD9467_disableIntVCM(AD9467* rec) { return writeAndTransfer(rec, kVcm, 0x04); }
int AD9467_enableExtVoltageRef(AD9467* rec) { return writeAndTransfer(rec, kReference, 0x80); }
int AD9467_disableExtVoltageRef(AD9467* rec) { return writeAndTransfer(rec, kReference, 0x00); }
