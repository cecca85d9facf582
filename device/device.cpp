/*
 * Builds the one device record in static storage, names the model, sets its default frequencies
 * and answers the plain record queries. Device_create ends any earlier record, zeroes the storage,
 * constructs a new record in it, points it at the shared board instances and binds both ALG
 * records to one shared block. Device_setDefaults depends on that: it reads the lowest frequency
 * from the selected ALG board, which Device_create sets to board A.
 */
#include "device/device.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/device_config.h"

namespace {
// Never freed: the record lives until the process ends.
alignas(Device) unsigned char storage[sizeof(Device)];
// The handle returned by Device_create; null before its first call.
Device* device = nullptr;

// The same 1 MHz to 20 GHz range is reported for both LO outputs on every model.
constexpr double kLoFrequencyMin = 1e6;
constexpr double kLoFrequencyMax = 20e9;

// The fractional part is always zero.
vlfreq wholeHz(int64_t hz) { return vlfreq{hz, 0}; }
}  // namespace

TAVO_ADFPGA tavo_adfpga_instance;

char device_name[32] = "DEVICE";

Device* Device_create(void) {
  // On a second call the old record is destroyed and rebuilt in the same storage, so an earlier
  // handle now refers to the new record.
  if (device) device->~Device();
  std::memset(storage, 0, sizeof storage);
  // Value-initialised: every field zero, the locks fresh.
  device = new (storage) Device();
  device->selectedAlg = &device->algA;
  device->adfpga = &tavo_adfpga_instance;
  device->vlcont = &vlcont_instance;
  // Both ALG records point at algShared, so state kept there is common to channels A and B.
  TAVO20G_ALG_bindShared(&device->algA, &device->algShared);
  TAVO20G_ALG_bindShared(&device->algB, &device->algShared);
  return device;
}

// Only the four recognised models rename; otherwise device_name keeps its text, "DEVICE" at first.
// snprintf keeps at most 31 characters and the terminator.
void Device_setName(void) {
  const char* name = nullptr;
  if (device_config_isTAVO8150())
    name = "MODEL K100";
  else if (device_config_isTAVO20G())
    name = "MODEL K200";
  else if (device_config_isTAVO33G())
    name = "MODEL K300";
  else if (device_config_isTAVO40G())
    name = "MODEL K400";
  if (name) std::snprintf(device_name, sizeof device_name, "%s", name);
}

char* Device_getNameBuffer(Device*) { return device_name; }

void Device_setDefaults(Device* d) {
  Device_setName();
  // 7.1 GHz unless a larger model matches, the 8150 model included; a 20G model gets 26.5 GHz, for
  // example.
  int64_t maxHz = 7'100'000'000;
  if (device_config_isTAVO20G())
    maxHz = 26'500'000'000;
  else if (device_config_isTAVO33G())
    maxHz = 35'000'000'000;
  else if (device_config_isTAVO40G())
    maxHz = 43'000'000'000;
  d->frequencyMax = wholeHz(maxHz);
  // Needs selectedAlg already set, as Device_create leaves it.
  d->frequencyMin = TAVO20G_ALG_getFrequencyMin(d->selectedAlg);
  d->frequency = wholeHz(100'000'000);
  d->algIndex = 0;
  d->rfEnabled = 0;
  d->refInternal = device_config_hasInternalRef();
}

// ---- record accessors

int clear(Device*) { return 0; }
char* getName(Device* d) { return Device_getNameBuffer(d); }
DeviceStatusRegisters* getStatusRegisters(Device* d) { return &d->statusRegisters; }
void* getVlcontPtr(Device* d, int) { return d->vlcont; }
// The controller board provides the function output.
void* getFuncoutBoardPtr(Device* d, int) { return d->vlcont; }
int isRelaysLow(Device* d) { return d->relaysLow; }
int getRFOutputState(Device* d) { return d->rfEnabled; }
vlfreq* getFrequencyMin(Device* d) { return &d->frequencyMin; }
vlfreq* getFrequencyMax(Device* d) { return &d->frequencyMax; }
vlfreq* getFrequency(Device* d) { return &d->frequency; }

int selectAlgBoardA(Device* d) {
  d->selectedIs = d->isA;
  d->selectedAlg = &d->algA;
  d->algIndex = 0;
  d->isIndex = 0;
  return 0;
}

int selectAlgBoardB(Device* d) {
  d->selectedAlg = &d->algB;
  d->selectedIs = d->isB;
  d->isIndex = 1;
  d->algIndex = 1;
  return 0;
}

// Reads algIndex, not the selectedAlg pointer, so the two agree only when set together as the
// select functions do.
int isAlgBoardASelected(Device* d) { return d->algIndex == 0 ? 1 : 0; }
int isAlgBoardBSelected(Device* d) { return d->algIndex == 1 ? 1 : 0; }
// Only the exact value 1 counts as internal.
int getReferenceSourceInternal(Device* d) { return d->refInternal == 1 ? 1 : 0; }
int getPnLoopMode(Device* d) { return d->pnLoopMode; }
// Code 10 is stored by the path setter, even when that setter refuses other codes.
int isAPNmode(Device* d) { return d->pathCode == 10 ? 1 : 0; }
double getTAVOLO1FrequencyMin(Device*) { return kLoFrequencyMin; }
double getTAVOLO2FrequencyMin(Device*) { return kLoFrequencyMin; }
double getTAVOLO1FrequencyMax(Device*) { return kLoFrequencyMax; }
double getTAVOLO2FrequencyMax(Device*) { return kLoFrequencyMax; }

// AM and FM noise need the 2A sampling board and a 3A-3C ALG board.
int isAMNoiseModeSupported(Device* d) {
  return d->adfpga->version >= 3 && d->selectedAlg->version > 5 ? 1 : 0;
}
int isFMNoiseModeSupported(Device* d) { return isAMNoiseModeSupported(d); }

// That board has no DUT frequency search.
double BOARD1C_getPhaseNoiseDUTFrequency(Device*, double) { return -1.0; }
int getDivThresFreq(Device* d) { return d->divThresFrequency; }

int getInternalReferenceSelection(Device* d) {
  // -1 unless both IS boards and a selected one exist; a stored mode outside 0 to 4 is also
  // reported as -1.
  if (!d->isA || !d->isB || !d->selectedIs) return -1;
  const int mode = d->selectedIs->referenceMode;
  return mode >= 0 && mode <= 4 ? mode : -1;
}

int isInternalReferenceSourceEXT(Device* d) { return getInternalReferenceSelection(d) == 4 ? 1 : 0; }
// Any result but 4 counts as internal, so a build without IS boards (result -1) reports 1.
int isInternalReferenceSourceINT(Device* d) { return getInternalReferenceSelection(d) != 4 ? 1 : 0; }

int isAnalyzer(Device*) { return 1; }
