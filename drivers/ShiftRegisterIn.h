// Serial-in shift register chain (up to 16 bytes): a cached image of all
// output bits; every change writes the whole image, the preset operations
// change only the cache.
#pragma once

#include <cstdint>

inline constexpr uint32_t SRI_MAX_BYTES = 16;

struct ShiftRegisterIn {
  uint32_t address;
  uint32_t count;  // bytes sent, 0..16
  uint8_t image[SRI_MAX_BYTES];  // bit n = bit n%8 of byte n/8
};

void SRI_init(ShiftRegisterIn* rec, uint32_t address, const uint8_t* bytes, uint32_t count);
void SRI_init_unregistered(ShiftRegisterIn* rec, uint32_t address, const uint8_t* bytes, uint32_t count);
void SRI_writeValue(ShiftRegisterIn* rec);
void SRI_writeValue_async(ShiftRegisterIn* rec);
void SRI_applyPreset(ShiftRegisterIn* rec);
void SRI_applyPreset_async(ShiftRegisterIn* rec);
void SRI_setBit(ShiftRegisterIn* rec, uint32_t bit);
void SRI_clearBit(ShiftRegisterIn* rec, uint32_t bit);
void SRI_presetSetBit(ShiftRegisterIn* rec, uint32_t bit);
void SRI_presetClearBit(ShiftRegisterIn* rec, uint32_t bit);
void SRI_presetBitValue(ShiftRegisterIn* rec, uint32_t bit, int flag);
int SRI_getBit(ShiftRegisterIn* rec, uint32_t bit);
void SRI_changeByte(ShiftRegisterIn* rec, uint32_t index, uint8_t mask, uint8_t value);
void SRI_presetChangeByte(ShiftRegisterIn* rec, uint32_t index, uint8_t mask, uint8_t value);
void SRI_setValue(ShiftRegisterIn* rec, uint64_t value);
void SRI_presetValue(ShiftRegisterIn* rec, uint64_t value);
uint64_t SRI_getValue(ShiftRegisterIn* rec);
void SRI_presetAll(ShiftRegisterIn* rec, const uint8_t* bytes, uint32_t length);
void SRI_setSpiClock(ShiftRegisterIn* rec, uint32_t sel);
void SRI_printInfo(ShiftRegisterIn* rec);
void SRI_printErrMsg(ShiftRegisterIn* rec, const char* text);
