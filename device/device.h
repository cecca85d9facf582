// The analyzer's single device record. Its address is the device handle, the
// first argument of every Device_* entry; the calibration record starts it,
// so the same address is the calibration record's.
//
// Concurrency: after start-up the command execution reaches the record under
// the device-access lock and the measurement thread without it; the flags
// both write are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "boards/controller/VLCONT.h"
#include "boards/rf/TAVO20G_ALG.h"
#include "boards/rf/TAVO_DUT_SUPPLY.h"
#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS6G.h"
#include "boards/sampling/TAVO_ADFPGA.h"
#include "device/calibration_tavo.h"
#include "foundation/device_config_versions.h"
#include "foundation/status_registers.h"
#include "foundation/vltypes.h"

struct Device {
  CalibrationTAVO calibration;
  VLCONT* vlcont;
  TAVO20G_ALG* selectedAlg;
  TAVO20G_ALG algA;
  TAVO20G_ALG algB;
  TAVO20G_ALG_Shared algShared;  // bound to both ALG records
  TAVO_IS6G* is6g;               // null unless the build has the 6 GHz board
  std::atomic<int> isIndex;      // 0 board A, 1 board B, 2 the 6 GHz board
  TAVO_IS* selectedIs;
  TAVO_IS* isA;
  TAVO_IS* isB;
  std::atomic<int> pathCode;
  TAVO_IS isRecordA;
  TAVO_IS isRecordB;
  TAVO_IS6G is6gRecord;
  TAVO_ADFPGA* adfpga;
  std::atomic<int> algIndex;  // 0 board A, 1 board B
  TAVO_DUT_SUPPLY dutSupply;
  DeviceStatusRegisters statusRegisters;
  vlfreq frequency;
  vlfreq frequencyMax;
  vlfreq frequencyMin;
  vlfreq measuredFrequency;
  std::atomic<int> counterDivider;
  std::atomic<float> dutPower;
  std::atomic<float> refPower;
  std::atomic<float> dutPowerRaw;
  std::atomic<int> divThresFrequency;  // MHz
  std::atomic<int> pnLoopMode;
  std::atomic<int> rfEnabled;
  std::atomic<int> refInternal;
  std::atomic<int> refExternalDirect;
  std::atomic<int> relaysLow;
  std::atomic<int16_t> selftestResult;
  // The LO outputs (0 LO1 on board A, 1 LO2 on board B): the last frequency
  // set on each (loFrequencySet 0: none since start-up or since a DUT tuning
  // moved that board, the DUT frequency answers) and whether its RF is on,
  // kept per output.
  std::atomic<double> loFrequency[2];
  std::atomic<int> loFrequencySet[2];
  std::atomic<int> loEnabled[2];
};

// The sampling board's instance, owned by the device layer.
extern TAVO_ADFPGA tavo_adfpga_instance;

// Builds the record afresh (all fields zero, channel A's ALG board
// selected, the board instances pointed at) and returns the device handle.
// Called once at start-up, before the configuration is read; no board is
// touched.
Device* Device_create(void);

// The start-up in normal mode: boards, table, defaults, calibration,
// measurement engine, first tuning, self test. The self test's result.
int Device_init(Device* device);
void Device_setDefaults(Device* device);

// The model name of the identification: "DEVICE" until Device_setName has
// named the model.
extern char device_name[32];
void Device_setName(void);
char* Device_getNameBuffer(Device* device);

// The I/O update with the controller board's trigger pulse before it when
// flag is non-zero; VLCONT_ioupdateTrigger's result. A plain function like
// Device_ioupdate, not a table entry; nothing calls it.
int Device_ioupdateTrigger(Device* device, int flag);

// Fills the table with the device layer's implementations (start-up step).
void registerDeviceFunctions(void);

// The record accessors, registered by registerDeviceFunctions.
int clear(Device* device);
char* getName(Device* device);
DeviceStatusRegisters* getStatusRegisters(Device* device);
void* getVlcontPtr(Device* device, int unused);
void* getFuncoutBoardPtr(Device* device, int unused);
int isRelaysLow(Device* device);
int getRFOutputState(Device* device);
vlfreq* getFrequencyMin(Device* device);
vlfreq* getFrequencyMax(Device* device);
vlfreq* getFrequency(Device* device);
int selectAlgBoardA(Device* device);
int selectAlgBoardB(Device* device);
int isAlgBoardASelected(Device* device);
int isAlgBoardBSelected(Device* device);
int getReferenceSourceInternal(Device* device);
int getPnLoopMode(Device* device);
int isAPNmode(Device* device);
double getTAVOLO1FrequencyMin(Device* device);
double getTAVOLO2FrequencyMin(Device* device);
double getTAVOLO1FrequencyMax(Device* device);
double getTAVOLO2FrequencyMax(Device* device);
int isAMNoiseModeSupported(Device* device);
int isFMNoiseModeSupported(Device* device);
double BOARD1C_getPhaseNoiseDUTFrequency(Device* device, double unused);
int getDivThresFreq(Device* device);
int getInternalReferenceSelection(Device* device);
int isInternalReferenceSourceEXT(Device* device);
int isInternalReferenceSourceINT(Device* device);
// Self tests, status and resets. selftest keeps the last result while a
// measurement runs; initialSelftest repeats a failing test up to 40 times,
// blinking LED READY. getDeviceStatus writes at most size bytes.
int selftest(Device* device);
int initialSelftest(Device* device);
int resetFpga(Device* device);
int resetFull(Device* device);
int getResetCount(Device* device);
float getContTemperature(Device* device);
int printInfo(Device* device);
int diagAlgAdc1(Device* device);
int getDeviceStatus(Device* device, char* text, size_t size);
// The console service menus: the selected ALG board's, and the 6 GHz board's
// or else IS board A's (-241 without either).
int testAlg(Device* device);
int testIS(Device* device);

// Tuning, RF and the LO outputs (device/device_tuning.cpp).
void registerTuningFunctions(void);

// Exists but is never registered: the entry stays unregistered.
int isAnalyzer(Device* device);
