// Step attenuator modules of 12, 20 and 40 GHz: a path switch and two 6-bit
// 0.5 dB stages on 13 bits of a shift register, either a 2-byte register of
// their own (standalone) or a window of a shared one (daisy chain, where the
// register's owner writes it). SSPE is the front end that dispatches by type.
// A missing or never set up module answers -241 (getters the zero value).
#pragma once
#include <cstdint>

#include "drivers/ShiftRegisterIn.h"
#include "foundation/vltypes.h"

enum : uint32_t { SSPE_TYPE_12G = 0, SSPE_TYPE_20G = 1, SSPE_TYPE_40G = 2 };
inline constexpr float SSPE_MAX_DB = 63.0f;
inline constexpr int PELUT_ROWS = 127;

struct SSPE_MODULE {
  ShiftRegisterIn* shiftRegister;  // the register carrying the bits
  ShiftRegisterIn own;             // standalone register, 2 bytes
  uint32_t offset;                 // first bit in the register
  vlpow attenuation;               // dB last programmed
};
typedef SSPE_MODULE SSPE12G;
typedef SSPE_MODULE SSPE20G;
typedef SSPE_MODULE SSPE40G;

struct SSPE {
  uint32_t type;
  SSPE_MODULE module;
};

// 20 GHz stage codes by round(2 x dB).
struct PELUT_ROW {
  uint32_t att1;
  uint32_t att2;
};
extern const PELUT_ROW PELUT[PELUT_ROWS];

// Answer slot of the attenuation getters that have no record field to point at.
extern vlpow globalVlPow;

#define SSPE_DECLARE_VARIANT(P)                                                \
  int P##_init_daisyChain(SSPE_MODULE* rec, ShiftRegisterIn* sr, uint32_t offset); \
  int P##_init_standalone(SSPE_MODULE* rec, uint32_t address);                 \
  int P##_presetAttenuation(SSPE_MODULE* rec, vlpow db);                        \
  int P##_setAttenuation(SSPE_MODULE* rec, vlpow db);                           \
  int P##_presetAtt1(SSPE_MODULE* rec, uint32_t code);                          \
  int P##_presetAtt2(SSPE_MODULE* rec, uint32_t code);                          \
  vlpow* P##_getAttenuation(SSPE_MODULE* rec);                                  \
  vlpow* P##_getMinimumAttenuation(SSPE_MODULE* rec);                           \
  vlpow* P##_getMaximumAttenuation(SSPE_MODULE* rec);
SSPE_DECLARE_VARIANT(SSPE12G)
SSPE_DECLARE_VARIANT(SSPE20G)
SSPE_DECLARE_VARIANT(SSPE40G)
#undef SSPE_DECLARE_VARIANT

int SSPE_init_standalone_SSPE12G(SSPE* rec, uint32_t address);
int SSPE_init_standalone_SSPE20G(SSPE* rec, uint32_t address);
int SSPE_init_standalone_SSPE40G(SSPE* rec, uint32_t address);
int SSPE_init_daisyChain_SSPE12G(SSPE* rec, ShiftRegisterIn* sr, uint32_t offset);
int SSPE_init_daisyChain_SSPE20G(SSPE* rec, ShiftRegisterIn* sr, uint32_t offset);
int SSPE_init_daisyChain_SSPE40G(SSPE* rec, ShiftRegisterIn* sr, uint32_t offset);
int SSPE_setAttenuation(SSPE* rec, vlpow db);
int SSPE_presetAttenuation(SSPE* rec, vlpow db);
vlpow* SSPE_getAttenuation(SSPE* rec);
vlpow* SSPE_getMinimumAttenuation(SSPE* rec);
vlpow* SSPE_getMaximumAttenuation(SSPE* rec);
