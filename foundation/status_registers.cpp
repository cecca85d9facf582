/*
 * Keeps status registers, each with condition, enable, transition filters, an event latch and an
 * optional parent with a summary bit. Setting or clearing condition bits latches events through
 * the transition filters and carries the summary bit up the parent chain. All of this runs under
 * one mutex. Init links the questionable-power register into questionable.
 */
#include "foundation/status_registers.h"

#include <mutex>

namespace {
// One lock for all registers: a condition change walks into the parents.
std::mutex registerMutex;
using Guard = std::lock_guard<std::mutex>;

uint16_t readField(const uint16_t* field) {
  Guard guard(registerMutex);
  return *field;
}

void writeField(uint16_t* field, unsigned value) {
  Guard guard(registerMutex);
  *field = static_cast<uint16_t>(value);
}
}  // namespace

void deviceStatusRegistersInit(DeviceStatusRegisters* block) {
  Guard guard(registerMutex);
  *block = DeviceStatusRegisters{};
  // This is the only parent link set up; every other register's changes stop at itself.
  block->questionablePower.parent = &block->questionable;
  block->questionablePower.summaryBit = QUES_POWER_SUMMARY;
}

void statusRegisterInit(StatusRegister* reg) {
  Guard guard(registerMutex);
  *reg = StatusRegister{};
}

int statusregister_getStb(DeviceStatusRegisters*) { return 0; }

int statusregister_getEse(DeviceStatusRegisters* block) { return readField(&block->standardEvent.enable); }

void statusregister_setEse(DeviceStatusRegisters* block, unsigned value) {
  // Only the low 8 bits are kept: 0x1FF becomes 0xFF.
  writeField(&block->standardEvent.enable, value & 0xFF);
}

int statusregister_getEsr(DeviceStatusRegisters* block) { return readField(&block->standardEvent.condition); }

int statusregister_getSre(DeviceStatusRegisters* block) { return readField(&block->serviceRequestEnable); }

void statusregister_setSre(DeviceStatusRegisters* block, unsigned value) {
  writeField(&block->serviceRequestEnable, value & 0xFF);
}

void statusregister_setCondition(StatusRegister* reg, unsigned bits) {
  Guard guard(registerMutex);
  const uint16_t set = static_cast<uint16_t>(bits);
  const uint16_t old = reg->condition;
  // Only bits going from 0 to 1 that positiveTransition allows latch. Example: old 0x01, set 0x03,
  // filter 0xFF adds 0x02 to the event.
  reg->event |= reg->positiveTransition & set & ~old;
  reg->condition = old | set;
  // Each ancestor gets its child's summary bit. A bit that is already set changes nothing and
  // latches no event.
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
  reg->event |= reg->negativeTransition & clear & old;
  reg->condition = old & ~clear;
  // A parent's summary bit drops only once the child's condition is fully zero. The walk stops at
  // the first parent that still has other bits set.
  if (reg->condition != 0) return;
  for (StatusRegister *child = reg, *p = reg->parent; p != nullptr; child = p, p = p->parent) {
    const uint16_t pold = p->condition;
    const uint16_t b = child->summaryBit;
    p->event |= p->negativeTransition & b & pold;
    p->condition = pold & ~b;
    if (p->condition != 0) break;
  }
}

unsigned statusregister_getCondition(StatusRegister* reg) { return readField(&reg->condition); }

unsigned statusregister_getEnable(StatusRegister* reg) { return readField(&reg->enable); }

void statusregister_setEnable(StatusRegister* reg, unsigned value) { writeField(&reg->enable, value); }

unsigned statusregister_getNegativeTransition(StatusRegister* reg) { return readField(&reg->negativeTransition); }

void statusregister_setNegativeTransition(StatusRegister* reg, unsigned value) {
  writeField(&reg->negativeTransition, value);
}

unsigned statusregister_getPositiveTransition(StatusRegister* reg) { return readField(&reg->positiveTransition); }

void statusregister_setPositiveTransition(StatusRegister* reg, unsigned value) {
  writeField(&reg->positiveTransition, value);
}

unsigned statusregister_takeEvent(StatusRegister* reg) {
  Guard guard(registerMutex);
  // Read and cleared under one lock, so an event latched by another thread is never lost in
  // between.
  const unsigned event = reg->event;
  reg->event = 0;
  return event;
}
