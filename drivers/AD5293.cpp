/*
 * Drives AD5293 potentiometers that may be linked into a daisy chain through their prev and next
 * pointers. Every command goes through AD5293_sendCommand, which finds the record's place in its
 * chain and sends one frame with a two-byte slot for each chained device, with the word only in
 * that record's slot. The wiper cache is clamped to 0..1023 before it is sent, and the resistance
 * helpers turn ohms into a wiper code against the nominal resistance chosen at init.
 */
#include "drivers/AD5293.h"

#include <cstdio>

#include "drivers/chipdriver.h"

// Kind 0 gives a 20 kΩ nominal, 1 gives 50 kΩ and any other value 100 kΩ. The wiper cache starts
// at 512, near mid-scale, the record starts unlinked, and nothing is sent to the chip.
void AD5293_init(AD5293* rec, uint32_t address, int kind) {
  rec->address = address;
  rec->wiper = 512;
  rec->nominal = kind == 0 ? 20000 : kind == 1 ? 50000 : 100000;
  rec->prev = nullptr;
  rec->next = nullptr;
}

// Sets only first->next and second->prev, so a longer chain is built by calling this once for each
// neighbouring pair.
void AD5293_daisyChain(AD5293* first, AD5293* second) {
  first->next = second;
  second->prev = first;
}

int AD5293_sendCommand(AD5293* rec, uint16_t word) {
  // Walks are bounded so that a chain longer than the frame buffer (or a
  // looped link) is refused instead of overrunning it.
  unsigned k = 0;
  // k counts the hops back to the head, which is also this record's slot index in the frame.
  const AD5293* head = rec;
  while (head->prev) {
    head = head->prev;
    if (++k >= AD5293_MAX_CHAIN) return CHIP_ERR_TRANSFER;
  }
  // n counts every record from head to tail. For example, the middle record of three gets k = 1
  // and n = 3, and a 6-byte frame with its word in bytes 2-3.
  unsigned n = 1;
  for (const AD5293* p = head->next; p; p = p->next) {
    if (++n > AD5293_MAX_CHAIN) return CHIP_ERR_TRANSFER;
  }
  // Zero-initialised, so each other device in the chain receives an all-zero word with this one's
  // command.
  uint8_t frame[2 * AD5293_MAX_CHAIN] = {};
  chipFrameStore(frame + 2 * k, 2, word);
  return chipSendBytes(rec->address, 2 * n, CHIP_MODE_CPOL, frame);
}

int AD5293_setWiper(AD5293* rec, uint32_t wiper) {
  // The clamped value is cached before the send, so rec->wiper stays within 0..1023 even when the
  // transfer fails.
  rec->wiper = wiper > 1023 ? 1023 : wiper;
  return AD5293_sendCommand(rec, static_cast<uint16_t>(0x0400 | rec->wiper));
}

int AD5293_enableSpiControl(AD5293* rec) { return AD5293_sendCommand(rec, 0x1802); }
int AD5293_setShutdownMode(AD5293* rec) { return AD5293_sendCommand(rec, 0x2001); }
int AD5293_setNormalMode(AD5293* rec) { return AD5293_sendCommand(rec, 0x2000); }

int AD5293_setWBResistance(AD5293* rec, uint32_t ohms) {
  // The code is ohms*1024/nominal. For example, 10000 Ω on a 20 kΩ part gives 512, and codes above
  // 1023 are clamped by setWiper.
  return AD5293_setWiper(rec, ohms * 1024u / rec->nominal);
}

int AD5293_setWAResistance(AD5293* rec, uint32_t ohms) {
  // Above nominal the subtraction would wrap to the lowest W-A resistance.
  if (ohms > rec->nominal) ohms = rec->nominal;
  // Uses 1024 minus the W-B code. For example, 5000 Ω on a 20 kΩ part gives 1024 - 256 = 768, and
  // 0 Ω gives 1024, which setWiper clamps to 1023.
  return AD5293_setWiper(rec, 1024u - ohms * 1024u / rec->nominal);
}

void AD5293_printInfo(AD5293* rec) {
  // Chain mode is reported when either link is set.
  if (rec->prev || rec->next)
    printf("AD5293: %p (daisy chain mode)\n", static_cast<void*>(rec));
  else
    printf("AD5293: %p\n", static_cast<void*>(rec));
  printf("\taddress = %u\n", rec->address);
  chipPrintInfoEnd();
}
