// Upward calls. Where a lower layer must reach a higher one (the chip drivers
// latch through the controller board, report to the program's error handler,
// the device layer starts and stops the measurement thread, ...), it calls a
// function pointer that the program or the higher layer sets at start-up, in
// the style of vlspiRegisterSendFunction. Unit tests set their own. An unset
// hook answers as a missing part would and never crashes.
//
// Setters return the previous hook, so a test can restore it; setting and
// calling may happen from any thread.
#pragma once

#include <cstdint>

// ---- I/O update (latches DDS and PLL register writes) ----------------------
typedef int (*VlIoupdateHook)(void);
VlIoupdateHook vlhooks_setIoupdate(VlIoupdateHook hook);
// The hook's result; -1 while none is set.
int Device_ioupdate(void);

// ---- Error handler of the program ------------------------------------------
typedef int (*VlErrorHandlerHook)(int code, const char* message);
VlErrorHandlerHook vlhooks_setErrorHandler(VlErrorHandlerHook hook);
// The hook's result; code unchanged while none is set.
int globalErrorHandler(int code, const char* message);

struct Device;
struct ScpiLink;

// ---- Measurement engine, called by the device layer -----------------------
// Start-up of the engine, a stop request, and the wait until the measurement
// thread is idle. Each answers -1 while no engine is set.
typedef int (*VlMeasureHook)(Device* device);
VlMeasureHook vlhooks_setMeasureInit(VlMeasureHook hook);
VlMeasureHook vlhooks_setMeasureStop(VlMeasureHook hook);
VlMeasureHook vlhooks_setMeasureWait(VlMeasureHook hook);
int measure_init(Device* device);
int measure_stopMeasurement(Device* device);
int measure_WaitUntilMeasurementEnded(Device* device);
// 1 while a measurement runs (a self test must not capture then); 0 while no
// engine is set.
VlMeasureHook vlhooks_setMeasureRunning(VlMeasureHook hook);
int measure_isRunning(Device* device);
// The PN measurement's pulse flag (non-zero: pulsed DUT); 0 while no engine
// is set.
VlMeasureHook vlhooks_setMeasurePnPulse(VlMeasureHook hook);
int measure_getPnPulse(Device* device);

// ---- Search state of the measurement engine, used by the DUT search -------
// The counter divider and the preamplifier state of the last successful DUT
// frequency search, and the carrier frequency of the active settings. While
// no engine is set they read as at start-up (16, 0, 0.0) and writes are lost.
typedef int (*VlSearchGetHook)(void);
typedef void (*VlSearchSetHook)(int value);
typedef double (*VlCarrierGetHook)(void);
typedef void (*VlCarrierSetHook)(double hz);
VlSearchGetHook vlhooks_setSearchPrescalerGet(VlSearchGetHook hook);
VlSearchSetHook vlhooks_setSearchPrescalerSet(VlSearchSetHook hook);
VlSearchGetHook vlhooks_setSearchPreampGet(VlSearchGetHook hook);
VlSearchSetHook vlhooks_setSearchPreampSet(VlSearchSetHook hook);
VlCarrierGetHook vlhooks_setCarrierFrequencyGet(VlCarrierGetHook hook);
VlCarrierSetHook vlhooks_setCarrierFrequencySet(VlCarrierSetHook hook);
int measure_getSearchPrescaler(void);
void measure_setSearchPrescaler(int divider);
int measure_getSearchPreamp(void);
void measure_setSearchPreamp(int on);
double measure_getCarrierFrequency(void);
void measure_setCarrierFrequency(double hz);

// ---- Power-detector calibration, read by the RF boards ---------------------
// Unset they answer as without a loaded calibration: 0 and 0.0.
typedef int (*VlCalHasX3Hook)(void);
typedef double (*VlCalReadDacHook)(double frequency, double power, int preamp, int dutPath);
VlCalHasX3Hook vlhooks_setCalHasPowerDetectorX3(VlCalHasX3Hook hook);
VlCalReadDacHook vlhooks_setCalReadPowerCalDAC(VlCalReadDacHook hook);
int calibration_tavo_hasPowerDetectorX3Calibration(void);
double calibration_tavo_readPowerCalDAC(double frequency, double power, int preamp, int dutPath);

// ---- FS FPGA stream, used by the chip drivers ------------------------------
// Each answers -1 while no FS FPGA layer is set.
typedef int (*VlFsImmediateHook)(int immediate);
typedef int (*VlFsPhmemHook)(uint32_t low, uint32_t high);
typedef int (*VlFsVoidHook)(void);
VlFsImmediateHook vlhooks_setFsSendModulatorData(VlFsImmediateHook hook);
VlFsImmediateHook vlhooks_setFsUpdatePhaseMemoryOffset(VlFsImmediateHook hook);
VlFsImmediateHook vlhooks_setFsUpdatePhaseMemoryCorrection(VlFsImmediateHook hook);
VlFsPhmemHook vlhooks_setFsSetPhmemfactor(VlFsPhmemHook hook);
VlFsVoidHook vlhooks_setFsArmSysref(VlFsVoidHook hook);
int FS_FPGA_SPI_sendModulatorData(int immediate);
int FS_FPGA_SPI_updatePhaseMemoryOffset(int immediate);
int FS_FPGA_SPI_updatePhaseMemoryCorrection(int immediate);
int FS_FPGA_IF_setPhmemfactor(uint32_t low, uint32_t high);
int FS_FPGA_IF_armSysref(void);

// ---- Settings files (*SAV, *RCL, *SDS) -------------------------------------
// -113 while no settings store is set.
typedef int (*VlSettingsHook)(ScpiLink* link, int n);
VlSettingsHook vlhooks_setStoreDeviceSettings(VlSettingsHook hook);
VlSettingsHook vlhooks_setRecallDeviceSettings(VlSettingsHook hook);
VlSettingsHook vlhooks_setDeleteDeviceSettings(VlSettingsHook hook);
int scpi_storeDeviceSettings(ScpiLink* link, int n);
int scpi_recallDeviceSettings(ScpiLink* link, int n);
int scpi_deleteDeviceSettings(ScpiLink* link, int n);

// ---- Status byte to the GPIB link ------------------------------------------
// Nothing happens while no GPIB link is set.
typedef void (*VlUpdateStbHook)(int value);
VlUpdateStbHook vlhooks_setUpdateStb(VlUpdateStbHook hook);
void updateStb(int value);

// ---- Exit hook of a real-time thread ---------------------------------------
// While a capture thread of the sampling board runs, the board stores its
// abort here so that the exit routine stops the board before the process
// ends. A null hook empties the slot. Hook and cookie are set and taken as
// one pair.
typedef void (*RtThreadExitHook)(void* cookie);
void vlhooks_setRtThreadExit(RtThreadExitHook rt_thread_exit, void* rt_thread_exit_cookie);
// Calls the stored hook with its cookie (outside any lock, so the hook may
// empty the slot); 1 when it was called, 0 when the slot is empty.
int vlhooks_callRtThreadExit(void);
