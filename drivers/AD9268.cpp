/*
 * Sends single register writes to an AD9268 at the record's address word through the shared ADI
 * port helpers. The format and test-pattern setters pass the record to the shared adiAdc helpers,
 * which work from its images.
 */
#include "drivers/AD9268.h"

#include "drivers/adi_port.h"
#include "drivers/chipdriver.h"

int AD9268_init(AD9268* rec, uint32_t address) {
  rec->address = address;
  rec->testMode = 0;
  rec->outputMode = 0;
  return CHIP_OK;
}

int AD9268_sendBytes1(AD9268* rec, uint8_t data, uint16_t reg) { return adiPortWrite1(rec->address, reg, data); }

int AD9268_transfer(AD9268* rec) { return adiPortWrite1(rec->address, ADIADC_TRANSFER, 0x01); }

int AD9268_setOutputModeOffsetBinary(AD9268* rec) {
  return adiAdcSetOutput(rec, adiAdcOffsetBinary(rec->outputMode));
}
int AD9268_setOutputMode2Complement(AD9268* rec) {
  return adiAdcSetOutput(rec, adiAdcTwosComplement(rec->outputMode));
}
// Bit 6 is ORed onto the current output image, and no other bit is cleared.
int AD9268_setOutputModeLvds(AD9268* rec) { return adiAdcSetOutput(rec, rec->outputMode | 0x40); }

int AD9268_setTestMode(AD9268* rec, uint32_t pattern) { return adiAdcSetTestMode(rec, pattern); }
