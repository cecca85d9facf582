#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/printd.h"

using namespace tavo_is;

int TAVO_IS_setInternalReference100x1MHz(TAVO_IS* rec) {
  Guard g(rec->lock);
  // The 1B routing bits are RF and divider bits on later boards.
  if (rec->version != TAVO_IS_1B) {
    printd("TAVO_IS_setInternalReference100x1MHz(): not on version %s\n", TAVO_IS_versionName(rec->version));
    return kHardwareMissing;
  }
  rec->referenceMode = 1;
  clearBit(rec, 3);
  clearBit(rec, 10);
  setBit(rec, 5);
  setBit(rec, 6);
  clearBit(rec, 11);
  return TAVO_IS_applyPreset(rec);
}

int TAVO_IS_2A_setInternalReference100MhzX10(TAVO_IS* rec) {
  Guard g(rec->lock);
  rec->referenceMode = 1;
  if (rec->version <= TAVO_IS_2E) clearBit(rec, 0);
  clearBit(rec, 12);
  if (atLeast(rec, TAVO_IS_2C)) {
    clearBit(rec, 10);
    clearBit(rec, 4);
  }
  setBit(rec, 21);
  setBit(rec, 18);
  if (is3x(rec)) setBit(rec, 23);
  if (rec->version < TAVO_IS_2D) clearBit(rec, 20);
  clearBit(rec, 3);
  clearBit(rec, 2);
  setBit(rec, 11);
  clearBit(rec, 19);
  return TAVO_IS_applyPreset(rec);
}
