/*
 * Keeps status registers that each hold condition, event, enable and transition masks, and may
 * name a parent plus the summary bit they drive there. Setting or clearing condition bits latches
 * event bits through the transition masks and carries summary bits up the parent chain. Every
 * access takes the one mutex shared by all registers.
 */
#include "status_registers.h"

#include <mutex>

namespace {
// One lock for all registers: a condition change walks into the parents.
std::mutex registerMutex;
using Guard = std::lock_guard<std::mutex>;
}  // namespace

// Resets the whole block first, then hangs questionablePower under questionable so that its
// conditions drive QUES_POWER_SUMMARY there.
void deviceStatusRegistersInit(DeviceStatusRegisters* block) {
  Guard guard(registerMutex);
  *block = DeviceStatusRegisters{};
  block->questionablePower.parent = &block->questionable;
  block->questionablePower.summaryBit = QUES_POWER_SUMMARY;
}

void statusRegisterInit(StatusRegister* reg) {
  Guard guard(registerMutex);
  *reg = StatusRegister{};
}

int statusregister_getStb(DeviceStatusRegisters*) { return 0; }

int statusregister_getEse(DeviceStatusRegisters* block) {
  Guard guard(registerMutex);
  return block->standardEvent.enable;
}

void statusregister_setEse(DeviceStatusRegisters* block, unsigned value) {
  Guard guard(registerMutex);
  // Only the low eight bits are kept: 0x1A5 is stored as 0xA5.
  block->standardEvent.enable = static_cast<uint16_t>(value & 0xFF);
}

int statusregister_getEsr(DeviceStatusRegisters* block) {
  Guard guard(registerMutex);
  return block->standardEvent.condition;
}

int statusregister_getSre(DeviceStatusRegisters* block) {
  Guard guard(registerMutex);
  return block->serviceRequestEnable;
}

void statusregister_setSre(DeviceStatusRegisters* block, unsigned value) {
  Guard guard(registerMutex);
  block->serviceRequestEnable = static_cast<uint16_t>(value & 0xFF);
}

void statusregister_setCondition(StatusRegister* reg, unsigned bits) {
  Guard guard(registerMutex);
  const uint16_t set = static_cast<uint16_t>(bits);
  const uint16_t old = reg->condition;
  // An event bit latches only for a bit that rises from 0 and is enabled in positiveTransition:
  // old 0x01, bits 0x05 and positiveTransition 0x04 give event |= 0x04. Bits already set latch
  // nothing.
  reg->event |= reg->positiveTransition & set & ~old;
  reg->condition = old | set;
  // Each ancestor gets its child's summary bit set, with the same rising-edge test against its own
  // positiveTransition, up to the register without a parent.
  for (StatusRegister *child = reg, *p = reg->parent; p != nullptr; child = p, p = p->parent) {
    const uint16_t pold = p->condition;
    const uint16_t b = child->summaryBit;
    p->event |= p->positiveTransition & b & ~pold;
    p->condition = pold | b;
  }
}

void statusregister_clearCondition(StatusRegister* reg, unsigned bits) {
  Guard guard(registerMutex);
  const uint16_t clear = static_cast<uint16_t>(bits);
  const uint16_t old = reg->condition;
  // Falling edges: only bits that were set and are enabled in negativeTransition latch.
  reg->event |= reg->negativeTransition & clear & old;
  reg->condition = old & ~clear;
  // A summary bit stays set while the register keeps any condition bit. Only the last bit cleared
  // walks upward, and the walk stops at the first ancestor that still has other bits.
  if (reg->condition != 0) return;
  for (StatusRegister *child = reg, *p = reg->parent; p != nullptr; child = p, p = p->parent) {
    const uint16_t pold = p->condition;
    const uint16_t b = child->summaryBit;
    p->event |= p->negativeTransition & b & pold;
    p->condition = pold & ~b;
    if (p->condition != 0) break;
  }
}

unsigned statusregister_getCondition(StatusRegister* reg) {
  Guard guard(registerMutex);
  return reg->condition;
}

unsigned statusregister_getEnable(StatusRegister* reg) {
  Guard guard(registerMutex);
  return reg->enable;
}

void statusregister_setEnable(StatusRegister* reg, unsigned value) {
  Guard guard(registerMutex);
  reg->enable = static_cast<uint16_t>(value);
}

unsigned statusregister_getNegativeTransition(StatusRegister* reg) {
  Guard guard(registerMutex);
  return reg->negativeTransition;
}

void statusregister_setNegativeTransition(StatusRegister* reg, unsigned value) {
  Guard guard(registerMutex);
  reg->negativeTransition = static_cast<uint16_t>(value);
}

unsigned statusregister_getPositiveTransition(StatusRegister* reg) {
  Guard guard(registerMutex);
  return reg->positiveTransition;
}

void statusregister_setPositiveTransition(StatusRegister* reg, unsigned value) {
  Guard guard(registerMutex);
  reg->positiveTransition = static_cast<uint16_t>(value);
}

// Read and clear happen under one lock, so an event latched by a concurrent condition change is
// either returned now or kept for the next call.
unsigned statusregister_takeEvent(StatusRegister* reg) {
  Guard guard(registerMutex);
  const unsigned event = reg->event;
  reg->event = 0;
  return event;
}
