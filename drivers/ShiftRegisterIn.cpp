/*
 * Drives a chain of serial-in shift registers from a cached image of up to 16 bytes. Setters edit
 * the image and then send the first count bytes in one transfer. The preset functions only edit
 * the image, and SRI_applyPreset or its async form sends it later. Init must come first, because
 * it zeroes the record, clamps count and sends the first image so that chip and cache agree.
 */
#include "drivers/ShiftRegisterIn.h"

#include <cstdio>
#include <cstring>

#include "drivers/chipdriver.h"
#include "foundation/printd.h"
#include "foundation/vlspi.h"

namespace {
// Bits 0..127 can be cached, but bits at or above count*8 are never sent.
constexpr uint32_t MAX_BIT = SRI_MAX_BYTES * 8 - 1;

// Both init entry points use this; registered only decides whether the address becomes a vlspi
// slave. A null bytes pointer or zero count sends the zeroed image.
void initRecord(ShiftRegisterIn* rec, uint32_t address, const uint8_t* bytes, uint32_t count, bool registered) {
  memset(rec, 0, sizeof *rec);
  if (registered) vlspi_addSlave(address, "ShiftRegisterIn");
  rec->address = address;
  if (count > SRI_MAX_BYTES) {
    printf("SRI_init() error: can not handle more than %d bits (%d requested)\n", static_cast<int>(SRI_MAX_BYTES),
           static_cast<int>(count));
    printf("SRI_init() error: will handle lower %d bits only and ignore others\n", static_cast<int>(SRI_MAX_BYTES));
    count = SRI_MAX_BYTES;
  }
  rec->count = count;
  if (bytes && count) memcpy(rec->image, bytes, count);
  SRI_writeValue(rec);
}

// Edits one cached bit without sending. For example, bit 10 gives byte 1 and mask 0x04. An index
// above 127 is ignored without a message.
void presetBit(ShiftRegisterIn* rec, uint32_t bit, bool on) {
  if (bit > MAX_BIT) return;
  uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
  if (on)
    rec->image[bit / 8] |= m;
  else
    rec->image[bit / 8] &= static_cast<uint8_t>(~m);
}
}  // namespace

void SRI_init(ShiftRegisterIn* rec, uint32_t address, const uint8_t* bytes, uint32_t count) {
  initRecord(rec, address, bytes, count, true);
}

void SRI_init_unregistered(ShiftRegisterIn* rec, uint32_t address, const uint8_t* bytes, uint32_t count) {
  initRecord(rec, address, bytes, count, false);
}

// Sends min(count, 16) bytes from a stack copy. If the send fails, only text is printed and the
// cache keeps the new value, so chip and cache differ until the next good write.
void SRI_writeValue(ShiftRegisterIn* rec) {
  uint8_t buf[SRI_MAX_BYTES];
  uint32_t n = rec->count > SRI_MAX_BYTES ? SRI_MAX_BYTES : rec->count;
  memcpy(buf, rec->image, n);
  if (vlspiSend(rec->address, n, CHIP_MODE_PLAIN, buf) != 0) {
    printd("SRI_writeValue(): error\n");
    SRI_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
    printd("SRI_writeValue(): error done\n");
  }
}

// Hands the image buffer itself to the asynchronous send instead of a copy.
void SRI_writeValue_async(ShiftRegisterIn* rec) {
  uint32_t n = rec->count > SRI_MAX_BYTES ? SRI_MAX_BYTES : rec->count;
  if (vlspiSend_async(rec->address, n, CHIP_MODE_PLAIN, rec->image) != 0) {
    printd("SRI_writeValue_async(): error\n");
    SRI_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
    printd("SRI_writeValue_async(): error done\n");
  }
}

// Sends the whole image, not only the bits that changed.
void SRI_applyPreset(ShiftRegisterIn* rec) { SRI_writeValue(rec); }
void SRI_applyPreset_async(ShiftRegisterIn* rec) { SRI_writeValue_async(rec); }

void SRI_setBit(ShiftRegisterIn* rec, uint32_t bit) {
  presetBit(rec, bit, true);
  SRI_writeValue(rec);
}

void SRI_clearBit(ShiftRegisterIn* rec, uint32_t bit) {
  presetBit(rec, bit, false);
  SRI_writeValue(rec);
}

void SRI_presetSetBit(ShiftRegisterIn* rec, uint32_t bit) { presetBit(rec, bit, true); }
void SRI_presetClearBit(ShiftRegisterIn* rec, uint32_t bit) { presetBit(rec, bit, false); }
void SRI_presetBitValue(ShiftRegisterIn* rec, uint32_t bit, int flag) { presetBit(rec, bit, flag != 0); }

// Reads the cache, not the chip; a bit above 127 reads as 0.
int SRI_getBit(ShiftRegisterIn* rec, uint32_t bit) {
  if (bit > MAX_BIT) return 0;
  return (rec->image[bit / 8] >> (bit % 8)) & 1;
}

// Replaces only the bits set in mask. For example, image 0xA0 with mask 0x0F and value 0x35 gives
// 0xA5. An index at or past count is ignored.
void SRI_presetChangeByte(ShiftRegisterIn* rec, uint32_t index, uint8_t mask, uint8_t value) {
  if (index >= rec->count || index >= SRI_MAX_BYTES) return;
  rec->image[index] = static_cast<uint8_t>((rec->image[index] & ~mask) | (value & mask));
}

// If the index fails this check, nothing is sent either.
void SRI_changeByte(ShiftRegisterIn* rec, uint32_t index, uint8_t mask, uint8_t value) {
  if (index >= rec->count || index >= SRI_MAX_BYTES) return;
  SRI_presetChangeByte(rec, index, mask, value);
  SRI_writeValue(rec);
}

// Stores value little-endian into bytes 0..7 whatever count is, and leaves bytes 8..15 unchanged.
// For example, 0x0102 sets byte 0 to 0x02 and byte 1 to 0x01.
void SRI_presetValue(ShiftRegisterIn* rec, uint64_t value) { chipFrameStore(rec->image, 8, value); }

void SRI_setValue(ShiftRegisterIn* rec, uint64_t value) {
  SRI_presetValue(rec, value);
  SRI_writeValue(rec);
}

uint64_t SRI_getValue(ShiftRegisterIn* rec) { return chipFrameLoad(rec->image, 8); }

// A null pointer zeroes the first min(count, 16) bytes. Otherwise this copies min(length, count)
// bytes and leaves the rest unchanged.
void SRI_presetAll(ShiftRegisterIn* rec, const uint8_t* bytes, uint32_t length) {
  uint32_t n = rec->count > SRI_MAX_BYTES ? SRI_MAX_BYTES : rec->count;
  if (!bytes) {
    memset(rec->image, 0, n);
    return;
  }
  memcpy(rec->image, bytes, length < n ? length : n);
}

void SRI_setSpiClock(ShiftRegisterIn* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void SRI_printInfo(ShiftRegisterIn* rec) {
  uint32_t n = rec->count > SRI_MAX_BYTES ? SRI_MAX_BYTES : rec->count;
  printf("Shift Register: %p\n", static_cast<void*>(rec));
  printf("\taddress = %u\n", rec->address);
  printf("\tbytes = %u\n", rec->count);
  printf("\tvalue = 0X|");
  // Prints the highest byte first, so the output reads as one hex number.
  for (uint32_t k = n; k > 0; --k) printf("%X|", rec->image[k - 1]);
  printf("\n\n");
}

// Goes through printd, unlike chipPrintErr, which writes to stderr.
void SRI_printErrMsg(ShiftRegisterIn* rec, const char* text) {
  printd("SRI_printErrMsg()\n");
  printd("ERROR - %s: Shift Register\n", text);
  printd("\tIC: %p\n", static_cast<void*>(rec));
  printd("\taddress: %u\n", rec->address);
  printd("SRI_printErrMsg() done\n");
}
