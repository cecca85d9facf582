// 6 GHz synthesizer board: two identical LO paths (path 0 channel A at SPI
// 0-7, path 1 channel B at 8-15), each a 400 MHz DDS stage with a VCO
// extension behind a loop divider and an output divider.
//
// Every operation but start-up takes a path selection: 0 path 0, 1 path 1,
// 2 path 0 then path 1. Getters answer for the first selected path.
// Operations on a path whose chips were never set up answer -241 (getters 0).
// Every public entry holds the record's lock; the caller may hold the
// device-access lock, never the SPI lock.
#pragma once
#include <cstdint>
#include <mutex>

#include "drivers/AD5640.h"
#include "drivers/AD7940.h"
#include "drivers/AD9912.h"
#include "drivers/ShiftRegisterIn.h"
#include "drivers/ShiftRegisterOut.h"
#include "foundation/vltypes.h"

inline constexpr int TAVO_IS6G_PATHS = 2;
inline constexpr uint32_t TAVO_IS6G_PATH_SPAN = 8;  // SPI addresses per path

struct TAVO_IS6G_Path {
  uint32_t board;
  ShiftRegisterIn shiftRegister;   // base + 0
  ShiftRegisterIn shiftRegister2;  // base + 1
  ShiftRegisterOut status1;        // base + 6, never read
  ShiftRegisterOut status2;        // base + 7, never read
  AD9912 dds;                      // base + 4
  AD7940 ocxoAdc;                  // base + 5
  AD7940 vcoAdc;                   // base + 2
  AD5640 loopDac;                  // base + 3
  vlfreq requestedFrequency;
  vlfreq ddsFrequency;
  vlfreq frequency;
  int rounding;
  int rfOn;
  double fmSensitivity;
  double vcoSensitivity;
  int ready;  // chips set up by TAVO_IS6G_path
};

struct TAVO_IS6G {
  TAVO_IS6G_Path path[TAVO_IS6G_PATHS];
  std::recursive_mutex lock;  // not part of the zeroed state
};

// Starting from *iterator == 0: *path = the next selected path, 1; 0 with
// the iterator cleared when none is left.
int TAVO_IS6G_each(TAVO_IS6G* rec, unsigned* iterator, int selection, TAVO_IS6G_Path** path);

int TAVO_IS6G_init(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_path(TAVO_IS6G_Path* path, uint32_t base);
int TAVO_IS6G_setFrequency(TAVO_IS6G* rec, int selection, const vlfreq* f);
int TAVO_IS6G_setDDSFrequency(TAVO_IS6G* rec, int selection, const vlfreq* f);
int TAVO_IS6G_setFSC(TAVO_IS6G* rec, int selection, uint32_t code);
// Full-scale current code of the DDS for an output frequency.
uint32_t TAVO_IS6G_fscForFrequency(const vlfreq* f);
int TAVO_IS6G_DDS_powerUp(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_DDS_powerDown(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_powerUp(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_powerDown(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_RFOn(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_RFOff(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_enableOCXO(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_disableOCXO(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_vcoLock(TAVO_IS6G* rec, int selection);
// 1 when the first selected path's VCO tune voltage is inside 0.5-13.5 V.
int TAVO_IS6G_vcoLockCheck(TAVO_IS6G* rec, int selection);
float TAVO_IS6G_getVtune_vco(TAVO_IS6G* rec, int selection);
float TAVO_IS6G_getVtune_ocxo(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_setDAC_Vout(TAVO_IS6G* rec, int selection, float volts);
float TAVO_IS6G_getDAC_Vout(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_setDAC_OpMode(TAVO_IS6G* rec, int selection, uint32_t mode);
double TAVO_IS6G_getVcoSensitivity(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_setVcoSensitivity(TAVO_IS6G* rec, int selection, double value);
int TAVO_IS6G_loadVcoSensitivity(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_storeVcoSensitivity(TAVO_IS6G* rec, int selection);
double TAVO_IS6G_getFmSensitivity(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_enableFrequencyRounding(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_disableFrequencyRounding(TAVO_IS6G* rec, int selection);
int TAVO_IS6G_isFrequencyRoundingEnabled(TAVO_IS6G* rec, int selection);
// 0, -3 path 0 unlocked, -4 path 1 unlocked.
int TAVO_IS6G_selftest(TAVO_IS6G* rec);
void TAVO_IS6G_printInfo(TAVO_IS6G* rec);
