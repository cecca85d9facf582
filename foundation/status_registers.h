// The SCPI and IEEE 488.2 status registers. The measurement thread changes
// questionable-power bits while the executor reads and clears registers, so
// every access goes through these functions, which share one small lock.
#pragma once
#include <cstdint>

struct StatusRegister {
  uint16_t enable;
  uint16_t condition;
  uint16_t negativeTransition;  // 1 -> 0 latches the event bit
  uint16_t positiveTransition;  // 0 -> 1 latches the event bit
  uint16_t event;               // cleared when read through STATus
  StatusRegister* parent;       // summarised into, or null
  uint16_t summaryBit;          // bit value set in the parent's condition
};

struct DeviceStatusRegisters {
  StatusRegister operation;
  StatusRegister operationSweep;
  StatusRegister operationWait;
  StatusRegister questionable;
  StatusRegister spare;              // no command reaches it
  StatusRegister questionablePower;  // summarised into questionable, bit value 8
  StatusRegister standardEvent;      // enable: *ESE, condition: *ESR
  uint16_t serviceRequestEnable;     // *SRE
};

enum {
  QUES_POWER_TOO_HIGH = 1,
  QUES_POWER_TOO_LOW = 2,
  QUES_POWER_SUMMARY = 8,
};

void deviceStatusRegistersInit(DeviceStatusRegisters* block);
void statusRegisterInit(StatusRegister* reg);

int statusregister_getStb(DeviceStatusRegisters* block);  // always 0
int statusregister_getEse(DeviceStatusRegisters* block);
void statusregister_setEse(DeviceStatusRegisters* block, unsigned value);  // low 8 bits
int statusregister_getEsr(DeviceStatusRegisters* block);                  // not cleared
int statusregister_getSre(DeviceStatusRegisters* block);
void statusregister_setSre(DeviceStatusRegisters* block, unsigned value);  // low 8 bits

// Condition changes with their transition filters and the walk up the parents.
void statusregister_setCondition(StatusRegister* reg, unsigned bits);
void statusregister_clearCondition(StatusRegister* reg, unsigned bits);

// Field access for the STATus commands.
unsigned statusregister_getCondition(StatusRegister* reg);
unsigned statusregister_getEnable(StatusRegister* reg);
void statusregister_setEnable(StatusRegister* reg, unsigned value);  // low 16 bits
unsigned statusregister_getNegativeTransition(StatusRegister* reg);
void statusregister_setNegativeTransition(StatusRegister* reg, unsigned value);
unsigned statusregister_getPositiveTransition(StatusRegister* reg);
void statusregister_setPositiveTransition(StatusRegister* reg, unsigned value);
// Reads the event register and clears it in one step, so no bit latched in
// between is lost.
unsigned statusregister_takeEvent(StatusRegister* reg);
