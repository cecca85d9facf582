/*
 * Drives stepped RF attenuator modules of three kinds by writing their control bits into a shift
 * register. Each module record points at a register and a bit offset. The daisy-chain init uses a
 * shared register, while the standalone init uses the record's own embedded register, sets it up
 * and drives it to 0 dB. A preset writes bits into the register's preset only; a set presets,
 * applies the preset and triggers Device_ioupdate. Macros generate the per-kind entry points, and
 * the SSPE_* calls pick the kind from the record's stored type.
 */
#include "boards/rf/SSPE.h"
#include "foundation/scpi_errors.h"

#include <cmath>

#include "foundation/printd.h"
#include "foundation/vlhooks.h"

// Shared result slot for getters given no record and for the limit getters. Each call overwrites
// it, so copy a value before the next call.
vlpow globalVlPow = 0.0f;

// Indexed by twice the requested dB, rounded. Each row holds the stage-1 and stage-2 codes that
// the 20 GHz kind uses.
const PELUT_ROW PELUT[PELUT_ROWS] = {
    {0, 0},   {0, 0},   {3, 0},   {3, 0},   {4, 0},   {4, 0},   {7, 0},   {7, 0},   {8, 0},   {3, 7},   {3, 7},
    {4, 7},   {4, 8},   {7, 7},   {7, 7},   {8, 7},   {8, 8},   {11, 7},  {11, 7},  {11, 8},  {12, 8},  {15, 7},
    {15, 7},  {15, 8},  {16, 8},  {11, 15}, {11, 15}, {12, 15}, {12, 16}, {15, 15}, {15, 15}, {16, 15}, {16, 16},
    {19, 15}, {19, 15}, {19, 16}, {20, 16}, {23, 15}, {23, 15}, {23, 16}, {24, 16}, {19, 23}, {19, 23}, {20, 23},
    {20, 24}, {23, 23}, {23, 23}, {24, 23}, {24, 24}, {27, 23}, {27, 23}, {27, 24}, {28, 24}, {31, 23}, {31, 23},
    {31, 24}, {32, 24}, {27, 31}, {27, 31}, {28, 31}, {28, 32}, {31, 31}, {31, 31}, {32, 31}, {32, 32}, {35, 31},
    {35, 31}, {35, 32}, {36, 32}, {39, 31}, {39, 31}, {39, 32}, {40, 32}, {35, 39}, {35, 39}, {36, 39}, {36, 40},
    {39, 39}, {39, 39}, {40, 39}, {40, 40}, {43, 39}, {43, 39}, {43, 40}, {44, 40}, {47, 39}, {47, 39}, {47, 40},
    {48, 40}, {43, 47}, {43, 47}, {44, 47}, {44, 48}, {47, 47}, {47, 47}, {48, 47}, {48, 48}, {51, 47}, {51, 47},
    {51, 48}, {52, 48}, {55, 47}, {55, 47}, {55, 48}, {56, 48}, {51, 55}, {51, 55}, {52, 55}, {52, 56}, {55, 55},
    {55, 55}, {56, 55}, {56, 56}, {59, 55}, {59, 55}, {59, 56}, {60, 56}, {63, 55}, {63, 55}, {63, 56}, {63, 56},
    {59, 63}, {59, 63}, {60, 63}, {60, 63}, {63, 63}, {63, 63},
};

namespace {


enum class Kind { G12, G20, G40 };

const char* name(Kind k) { return k == Kind::G12 ? "SSPE12G" : k == Kind::G20 ? "SSPE20G" : "SSPE40G"; }
// The 20 GHz and 40 GHz kinds receive each control bit complemented by presetStage.
bool inverted(Kind k) { return k != Kind::G12; }

// Register bit (relative to the offset) of stage s's code bit i; -1 for code
// bits the 20 GHz module does not wire.
int stageBit(Kind k, int stage, int i) {
  // Example: code bit 0 lands on bit 6 (12 GHz) or bit 1 (40 GHz) in stage 1, and on bit 12 or bit
  // 7 in stage 2. The 20 GHz kind skips code bit 0 of stage 1 and code bits 0 and 1 of stage 2, so
  // those bits have no effect there. Relative bit 0 is left to the path select in preset.
  switch (k) {
    case Kind::G12:
      return stage == 1 ? 6 - i : 12 - i;
    case Kind::G40:
      return stage == 1 ? 1 + i : 7 + i;
    case Kind::G20:
      if (stage == 1) return i >= 1 ? 1 + i : -1;
      return i >= 2 ? 7 + i : -1;
  }
  return -1;
}

bool ready(SSPE_MODULE* rec, Kind k, const char* op) {
  // A null record, or a record with a null shiftRegister, is refused with kScpiHardwareMissing
  // after a message.
  if (rec && rec->shiftRegister) return true;
  printd("%s_%s(): module not set up\n", name(k), op);
  return false;
}

void presetStage(SSPE_MODULE* rec, Kind k, int stage, uint32_t code) {
  for (int i = 0; i < 6; ++i) {
    const int b = stageBit(k, stage, i);
    if (b < 0) continue;
    const bool on = ((code >> i) & 1u) != 0;
    SRI_presetBitValue(rec->shiftRegister, rec->offset + static_cast<uint32_t>(b), on != inverted(k));
  }
}

int presetAtt(SSPE_MODULE* rec, Kind k, int stage, uint32_t code) {
  if (!ready(rec, k, stage == 1 ? "presetAtt1" : "presetAtt2")) return kScpiHardwareMissing;
  printd("%s_presetAtt%d(): %d\n", name(k), stage, static_cast<int>(code));
  presetStage(rec, k, stage, code);
  return 0;
}

// Out-of-range requests would wrap the 6-bit codes or index past PELUT.
float clampDb(float a) {
  if (!(a >= 0.0f)) return 0.0f;  // also NaN
  return a > SSPE_MAX_DB ? SSPE_MAX_DB : a;
}

int preset(SSPE_MODULE* rec, Kind k, vlpow db) {
  if (!ready(rec, k, "presetAttenuation")) return kScpiHardwareMissing;
  if (k == Kind::G20) {
    // Example: 3.3 dB doubles to 6.6 and rounds to row 7. The stored attenuation is the mean of
    // that row's two codes, not the request.
    const long index = std::lround(2.0f * clampDb(db));
    const PELUT_ROW& row = PELUT[index];
    presetStage(rec, k, 1, row.att1);
    presetStage(rec, k, 2, row.att2);
    rec->attenuation = static_cast<vlpow>((row.att1 + row.att2) * 0.5);
    printd("SSPE20G att1(): %i    att2(): %i\n", static_cast<int>(row.att1), static_cast<int>(row.att2));
    return 0;
  }
  printd("%s_presetAttenuation(): %f\n", name(k), static_cast<double>(db));
  // Attenuated: 12 GHz path bit set, 40 GHz cleared.
  const bool attenuatedBit = k == Kind::G12;
  // The raw request picks the path, so negative values and NaN take the through path.
  if (db > 0.0f) {
    printd("%s_presetAttenuation(): attenuated path\n", name(k));
    // Rounds to the nearest half dB and splits it across the stages. For example, 3.3 dB gives x =
    // 3.5, so stage 1 gets code 4, stage 2 gets code 3, and 3.5 is stored. A request below 0.25 dB
    // takes the attenuated path with both codes 0 and stores 0.
    const float x = static_cast<float>(std::round(2.0f * clampDb(db))) * 0.5f;
    SRI_presetBitValue(rec->shiftRegister, rec->offset, attenuatedBit);
    presetStage(rec, k, 1, static_cast<uint32_t>(std::ceil(x)));
    presetStage(rec, k, 2, static_cast<uint32_t>(std::floor(x)));
    rec->attenuation = x;
  } else {
    printd("%s_presetAttenuation(): through path\n", name(k));
    SRI_presetBitValue(rec->shiftRegister, rec->offset, !attenuatedBit);
    presetStage(rec, k, 1, 0);
    presetStage(rec, k, 2, 0);
    rec->attenuation = 0.0f;
  }
  return 0;
}

int set(SSPE_MODULE* rec, Kind k, vlpow db) {
  if (!ready(rec, k, "setAttenuation")) return kScpiHardwareMissing;
  printd("%s_setAttenuation(): %f\n", name(k), static_cast<double>(db));
  // The apply and the I/O update run whatever preset returns. Preset repeats the readiness check
  // already passed here.
  const int r = preset(rec, k, db);
  SRI_applyPreset(rec->shiftRegister);
  Device_ioupdate();
  return r;
}

int initDaisy(SSPE_MODULE* rec, Kind k, ShiftRegisterIn* sr, uint32_t offset) {
  if (!rec) return kScpiHardwareMissing;
  printd("%s_init_daisyChain()\n", name(k));
  // Touches no hardware: it clears the embedded register and the stored attenuation, then records
  // where the bits live.
  rec->own = ShiftRegisterIn{};
  rec->attenuation = 0.0f;
  rec->shiftRegister = sr;
  rec->offset = offset;
  return 0;
}

int initStandalone(SSPE_MODULE* rec, Kind k, uint32_t address) {
  if (!rec) return kScpiHardwareMissing;
  printd("%s_init_standalone()\n", name(k));
  // The embedded register becomes the module's own at offset 0. SRI_init then gives it a two-byte
  // start pattern, which differs for the 40 GHz kind, and set drives the module to 0 dB, the
  // through path.
  initDaisy(rec, k, &rec->own, 0);
  const uint8_t idle40[2] = {0xFF, 0xF8};
  const uint8_t idle[2] = {0x00, 0x00};
  SRI_init(&rec->own, address, k == Kind::G40 ? idle40 : idle, 2);
  set(rec, k, 0.0f);
  // Returns 0 whatever set returns.
  return 0;
}

vlpow* attenuation(SSPE_MODULE* rec) {
  // A null record reads as 0 dB through the shared slot.
  if (rec) return &rec->attenuation;
  globalVlPow = 0.0f;
  return &globalVlPow;
}

vlpow* minimum() {
  globalVlPow = 0.0f;
  return &globalVlPow;
}

vlpow* maximum(SSPE_MODULE* rec) {
  // The ceiling is SSPE_MAX_DB for any record and 0 for none. The floor is always 0.
  globalVlPow = rec ? SSPE_MAX_DB : 0.0f;
  return &globalVlPow;
}

Kind kindOf(const SSPE* rec) {
  // Any type other than the 20 GHz and 40 GHz ones is treated as 12 GHz.
  return rec->type == SSPE_TYPE_40G ? Kind::G40 : rec->type == SSPE_TYPE_20G ? Kind::G20 : Kind::G12;
}

SSPE_MODULE* moduleOf(SSPE* rec) { return rec ? &rec->module : nullptr; }

}  // namespace

// Generates nine entry points per prefix, each forwarding to the shared helper with the kind
// fixed.
#define SSPE_DEFINE_VARIANT(P, K)                                                                                 \
  int P##_init_daisyChain(SSPE_MODULE* rec, ShiftRegisterIn* sr, uint32_t offset) {                             \
    return initDaisy(rec, K, sr, offset);                                                                         \
  }                                                                                                               \
  int P##_init_standalone(SSPE_MODULE* rec, uint32_t address) { return initStandalone(rec, K, address); }        \
  int P##_presetAttenuation(SSPE_MODULE* rec, vlpow db) { return preset(rec, K, db); }                          \
  int P##_setAttenuation(SSPE_MODULE* rec, vlpow db) { return set(rec, K, db); }                                \
  int P##_presetAtt1(SSPE_MODULE* rec, uint32_t code) { return presetAtt(rec, K, 1, code); }                    \
  int P##_presetAtt2(SSPE_MODULE* rec, uint32_t code) { return presetAtt(rec, K, 2, code); }                    \
  vlpow* P##_getAttenuation(SSPE_MODULE* rec) { return attenuation(rec); }                                      \
  vlpow* P##_getMinimumAttenuation(SSPE_MODULE*) { return minimum(); }                                          \
  vlpow* P##_getMaximumAttenuation(SSPE_MODULE* rec) { return maximum(rec); }
SSPE_DEFINE_VARIANT(SSPE12G, Kind::G12)
SSPE_DEFINE_VARIANT(SSPE20G, Kind::G20)
SSPE_DEFINE_VARIANT(SSPE40G, Kind::G40)
#undef SSPE_DEFINE_VARIANT

#define SSPE_DEFINE_INIT(P, TYPE)                                                        \
  int SSPE_init_standalone_##P(SSPE* rec, uint32_t address) {                            \
    if (!rec) return kScpiHardwareMissing;                                                   \
    rec->type = TYPE;                                                                    \
    return P##_init_standalone(&rec->module, address);                                   \
  }                                                                                      \
  int SSPE_init_daisyChain_##P(SSPE* rec, ShiftRegisterIn* sr, uint32_t offset) {        \
    if (!rec) return kScpiHardwareMissing;                                                   \
    rec->type = TYPE;                                                                    \
    return P##_init_daisyChain(&rec->module, sr, offset);                                \
  }
SSPE_DEFINE_INIT(SSPE12G, SSPE_TYPE_12G)
SSPE_DEFINE_INIT(SSPE20G, SSPE_TYPE_20G)
SSPE_DEFINE_INIT(SSPE40G, SSPE_TYPE_40G)
#undef SSPE_DEFINE_INIT

int SSPE_setAttenuation(SSPE* rec, vlpow db) {
  // Dispatches on the record's stored type, which the SSPE_init_* functions set before the module
  // init.
  return rec ? set(&rec->module, kindOf(rec), db) : kScpiHardwareMissing;
}

int SSPE_presetAttenuation(SSPE* rec, vlpow db) {
  return rec ? preset(&rec->module, kindOf(rec), db) : kScpiHardwareMissing;
}

// Through moduleOf, a null record reads as 0 dB here and as a 0 dB ceiling below.
vlpow* SSPE_getAttenuation(SSPE* rec) { return attenuation(moduleOf(rec)); }
vlpow* SSPE_getMinimumAttenuation(SSPE*) { return minimum(); }
vlpow* SSPE_getMaximumAttenuation(SSPE* rec) { return maximum(moduleOf(rec)); }
