#include "AD9268.h"

#include "chipdriver.h"

namespace {
constexpr uint8_t kTestMode = 0x0D;
constexpr uint8_t kOutputMode = 0x14;

int setOutput(AD9268* rec, uint8_t image) {
  rec->outputMode = image;
  const int rc = AD9268_sendBytes1(rec, image, kOutputMode);
  return rc != CHIP_OK ? rc : AD9268_transfer(rec);
}
}  // namespace

int AD9268_init(AD9268* rec, uint32_t address) {
  rec->address = address;
  rec->testMode = 0;
  rec->outputMode = 0;
  return CHIP_OK;
}

int AD9268_sendBytes1(AD9268* rec, uint8_t data, uint16_t reg) {
  // One data byte: instruction bits 14-13 (count - 1) stay 0.
  return chipSendFrame(rec->address, 3, CHIP_MODE_PLAIN, (uint32_t(reg & 0x1FFF) << 8) | data);
}

int AD9268_transfer(AD9268* rec) { return AD9268_sendBytes1(rec, 0x01, 0xFF); }

int AD9268_setOutputModeOffsetBinary(AD9268* rec) { return setOutput(rec, rec->outputMode & ~0x03); }
int AD9268_setOutputMode2Complement(AD9268* rec) { return setOutput(rec, (rec->outputMode & ~0x03) | 0x01); }
int AD9268_setOutputModeLvds(AD9268* rec) { return setOutput(rec, rec->outputMode | 0x40); }

int AD9268_setTestMode(AD9268* rec, uint32_t pattern) {
  rec->testMode = uint8_t((rec->testMode & ~0x07) | (pattern & 0x07));
  const int rc = AD9268_sendBytes1(rec, rec->testMode, kTestMode);
  return rc != CHIP_OK ? rc : AD9268_transfer(rec);
}
