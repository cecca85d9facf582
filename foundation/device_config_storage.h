// Plain load and store of small device files. Paths are instrument paths
// (mapped below the file-system root here); every store runs between the
// write-guard calls of the instrument file system.
#pragma once
#include <cstddef>

// 0; -200 when the file cannot be opened. Reads at most length - 1 bytes and
// ends the text after them.
int device_config_loadString(const char* path, char* buffer, size_t length);
// 0; -200 when the file cannot be opened or written.
int device_config_storeString(const char* path, const char* text);
// 0; -200 unless exactly length bytes were read / written.
int device_config_loadBinary(const char* path, void* buffer, size_t length);
int device_config_storeBinary(const char* path, const void* data, size_t length);

// Single raw values of other products' boards, one file per value and number.
int device_config_loadFmOffsetCorrection(float* value, int n);
int device_config_storeFmOffsetCorrection(float value, int n);
int device_config_loadPhsDelay(float* value, int n);
int device_config_storePhsDelay(float value, int n);
int device_config_loadRfVcoTuneLimit(double* value, int n);
int device_config_storeRfVcoTuneLimit(double value, int n);
int device_config_loadDDSClockPhase(float* value, int n);
int device_config_storeDDSClockPhase(float value, int n);
int device_config_loadDDSClockCross(float* value, int n);
int device_config_storeDDSClockCross(float value, int n);
int device_config_loadVcoTuning(float* value, int n);
int device_config_storeVcoTuning(float value, int n);

// Reads the whole calibration text into buffer (capacity bytes, terminated);
// *length gets its size. -200 when it is missing, longer than capacity - 1 or
// cannot be read completely.
int device_config_loadZEVASCalibration(char* buffer, size_t capacity, size_t* length);
int device_config_storeZEVASCalibration(const char* text);

// The temporaries killed replacements of the files above left, removed; how
// many went (device_config_removeLeftovers).
int device_config_removeStoredLeftovers(void);
