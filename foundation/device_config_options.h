// Per-unit option files: GPIB address, boot delay, VCO sensitivities of the
// two synthesizer boards, the model-name extension of the identification and
// the firmware version.
#pragma once
#include <cstddef>

// -113 without GPIB; else the stored address ("1" when none); 0.
int device_config_getGPIBaddr(char* text, size_t size);
// -113 without GPIB; -200 when the file cannot be written; else 0.
int device_config_setGPIBaddr(const char* text);

// Seconds, 0 to 60 (anything else reads as 0). load: -200 (value 0) when the
// file is missing, else 0.
int device_config_loadBootDelay(double* seconds);
int device_config_storeBootDelay(double seconds);

// board 0: synthesizer A, else B. -200 when the file is missing, holds no
// number or cannot be written.
int device_config_getVcoSensitivity(double* value, int board);
int device_config_setVcoSensitivity(double value, int board);

// Stored form "[text]" with at most 13 characters of text; "" when none.
extern char device_config_modelNameExt[16];
int device_config_loadModelNameExt(void);
int device_config_setModelNameExt(const char* text);
int device_config_storeModelNameExt(void);
// "[text]" or "" when there is no text.
const char* device_config_getModelNameExt_bracketed(void);
// The text without brackets ("" when none).
const char* device_config_getModelNameExt(void);

// The temporaries killed replacements of these files left, removed; how many
// went (device_config_removeLeftovers).
int device_config_removeOptionLeftovers(void);

// -1 at load; 0 when the update log did not exist at start-up.
extern int device_config_fwStatus;
extern const char device_config_fwversion[];
const char* device_config_getFWVersion(void);
