#include "foundation/vlhooks.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<VlIoupdateHook> g_ioupdate{nullptr};
std::atomic<VlErrorHandlerHook> g_errorHandler{nullptr};
std::atomic<VlMeasureHook> g_measureInit{nullptr};
std::atomic<VlMeasureHook> g_measureStop{nullptr};
std::atomic<VlMeasureHook> g_measureWait{nullptr};
std::atomic<VlMeasureHook> g_measureRunning{nullptr};
std::atomic<VlMeasureHook> g_measurePnPulse{nullptr};
std::atomic<VlSearchGetHook> g_searchPrescalerGet{nullptr};
std::atomic<VlSearchSetHook> g_searchPrescalerSet{nullptr};
std::atomic<VlSearchGetHook> g_searchPreampGet{nullptr};
std::atomic<VlSearchSetHook> g_searchPreampSet{nullptr};
std::atomic<VlCarrierGetHook> g_carrierGet{nullptr};
std::atomic<VlCarrierSetHook> g_carrierSet{nullptr};
std::atomic<VlCalHasX3Hook> g_calHasX3{nullptr};
std::atomic<VlCalReadDacHook> g_calReadDac{nullptr};
std::atomic<VlFsImmediateHook> g_fsModulatorData{nullptr};
std::atomic<VlFsImmediateHook> g_fsPhaseMemoryOffset{nullptr};
std::atomic<VlFsImmediateHook> g_fsPhaseMemoryCorrection{nullptr};
std::atomic<VlFsPhmemHook> g_fsPhmemfactor{nullptr};
std::atomic<VlFsVoidHook> g_fsArmSysref{nullptr};
std::atomic<VlSettingsHook> g_storeSettings{nullptr};
std::atomic<VlSettingsHook> g_recallSettings{nullptr};
std::atomic<VlSettingsHook> g_deleteSettings{nullptr};
std::atomic<VlUpdateStbHook> g_updateStb{nullptr};

std::mutex g_exitMutex;
RtThreadExitHook g_rtThreadExit = nullptr;
void* g_rtThreadExitCookie = nullptr;

// The hook's answer, or `unset` while none is set.
template <class Hook, class R, class... A>
R forward(const std::atomic<Hook>& slot, R unset, A... args) {
  Hook hook = slot.load();
  return hook ? hook(args...) : unset;
}
}  // namespace

VlIoupdateHook vlhooks_setIoupdate(VlIoupdateHook hook) { return g_ioupdate.exchange(hook); }
int Device_ioupdate(void) { return forward(g_ioupdate, -1); }

VlErrorHandlerHook vlhooks_setErrorHandler(VlErrorHandlerHook hook) { return g_errorHandler.exchange(hook); }
int globalErrorHandler(int code, const char* message) { return forward(g_errorHandler, code, code, message); }

VlMeasureHook vlhooks_setMeasureInit(VlMeasureHook hook) { return g_measureInit.exchange(hook); }
VlMeasureHook vlhooks_setMeasureStop(VlMeasureHook hook) { return g_measureStop.exchange(hook); }
VlMeasureHook vlhooks_setMeasureWait(VlMeasureHook hook) { return g_measureWait.exchange(hook); }
int measure_init(Device* device) { return forward(g_measureInit, -1, device); }
int measure_stopMeasurement(Device* device) { return forward(g_measureStop, -1, device); }
int measure_WaitUntilMeasurementEnded(Device* device) { return forward(g_measureWait, -1, device); }
VlMeasureHook vlhooks_setMeasureRunning(VlMeasureHook hook) { return g_measureRunning.exchange(hook); }
int measure_isRunning(Device* device) { return forward(g_measureRunning, 0, device); }
VlMeasureHook vlhooks_setMeasurePnPulse(VlMeasureHook hook) { return g_measurePnPulse.exchange(hook); }
int measure_getPnPulse(Device* device) { return forward(g_measurePnPulse, 0, device); }

VlSearchGetHook vlhooks_setSearchPrescalerGet(VlSearchGetHook hook) { return g_searchPrescalerGet.exchange(hook); }
VlSearchSetHook vlhooks_setSearchPrescalerSet(VlSearchSetHook hook) { return g_searchPrescalerSet.exchange(hook); }
VlSearchGetHook vlhooks_setSearchPreampGet(VlSearchGetHook hook) { return g_searchPreampGet.exchange(hook); }
VlSearchSetHook vlhooks_setSearchPreampSet(VlSearchSetHook hook) { return g_searchPreampSet.exchange(hook); }
VlCarrierGetHook vlhooks_setCarrierFrequencyGet(VlCarrierGetHook hook) { return g_carrierGet.exchange(hook); }
VlCarrierSetHook vlhooks_setCarrierFrequencySet(VlCarrierSetHook hook) { return g_carrierSet.exchange(hook); }
int measure_getSearchPrescaler(void) { return forward(g_searchPrescalerGet, 16); }
int measure_getSearchPreamp(void) { return forward(g_searchPreampGet, 0); }
double measure_getCarrierFrequency(void) { return forward(g_carrierGet, 0.0); }
void measure_setSearchPrescaler(int divider) {
  if (VlSearchSetHook hook = g_searchPrescalerSet.load()) hook(divider);
}
void measure_setSearchPreamp(int on) {
  if (VlSearchSetHook hook = g_searchPreampSet.load()) hook(on);
}
void measure_setCarrierFrequency(double hz) {
  if (VlCarrierSetHook hook = g_carrierSet.load()) hook(hz);
}

VlCalHasX3Hook vlhooks_setCalHasPowerDetectorX3(VlCalHasX3Hook hook) { return g_calHasX3.exchange(hook); }
VlCalReadDacHook vlhooks_setCalReadPowerCalDAC(VlCalReadDacHook hook) { return g_calReadDac.exchange(hook); }
int calibration_tavo_hasPowerDetectorX3Calibration(void) { return forward(g_calHasX3, 0); }
double calibration_tavo_readPowerCalDAC(double frequency, double power, int preamp, int dutPath) {
  return forward(g_calReadDac, 0.0, frequency, power, preamp, dutPath);
}

VlFsImmediateHook vlhooks_setFsSendModulatorData(VlFsImmediateHook hook) { return g_fsModulatorData.exchange(hook); }
VlFsImmediateHook vlhooks_setFsUpdatePhaseMemoryOffset(VlFsImmediateHook hook) {
  return g_fsPhaseMemoryOffset.exchange(hook);
}
VlFsImmediateHook vlhooks_setFsUpdatePhaseMemoryCorrection(VlFsImmediateHook hook) {
  return g_fsPhaseMemoryCorrection.exchange(hook);
}
VlFsPhmemHook vlhooks_setFsSetPhmemfactor(VlFsPhmemHook hook) { return g_fsPhmemfactor.exchange(hook); }
VlFsVoidHook vlhooks_setFsArmSysref(VlFsVoidHook hook) { return g_fsArmSysref.exchange(hook); }
int FS_FPGA_SPI_sendModulatorData(int immediate) { return forward(g_fsModulatorData, -1, immediate); }
int FS_FPGA_SPI_updatePhaseMemoryOffset(int immediate) { return forward(g_fsPhaseMemoryOffset, -1, immediate); }
int FS_FPGA_SPI_updatePhaseMemoryCorrection(int immediate) {
  return forward(g_fsPhaseMemoryCorrection, -1, immediate);
}
int FS_FPGA_IF_setPhmemfactor(uint32_t low, uint32_t high) { return forward(g_fsPhmemfactor, -1, low, high); }
int FS_FPGA_IF_armSysref(void) { return forward(g_fsArmSysref, -1); }

VlSettingsHook vlhooks_setStoreDeviceSettings(VlSettingsHook hook) { return g_storeSettings.exchange(hook); }
VlSettingsHook vlhooks_setRecallDeviceSettings(VlSettingsHook hook) { return g_recallSettings.exchange(hook); }
VlSettingsHook vlhooks_setDeleteDeviceSettings(VlSettingsHook hook) { return g_deleteSettings.exchange(hook); }
int scpi_storeDeviceSettings(ScpiLink* link, int n) { return forward(g_storeSettings, -113, link, n); }
int scpi_recallDeviceSettings(ScpiLink* link, int n) { return forward(g_recallSettings, -113, link, n); }
int scpi_deleteDeviceSettings(ScpiLink* link, int n) { return forward(g_deleteSettings, -113, link, n); }

VlUpdateStbHook vlhooks_setUpdateStb(VlUpdateStbHook hook) { return g_updateStb.exchange(hook); }
void updateStb(int value) {
  VlUpdateStbHook hook = g_updateStb.load();
  if (hook) hook(value);
}

void vlhooks_setRtThreadExit(RtThreadExitHook rt_thread_exit, void* rt_thread_exit_cookie) {
  std::lock_guard<std::mutex> lock(g_exitMutex);
  g_rtThreadExit = rt_thread_exit;
  g_rtThreadExitCookie = rt_thread_exit ? rt_thread_exit_cookie : nullptr;
}

int vlhooks_callRtThreadExit(void) {
  RtThreadExitHook hook;
  void* cookie;
  {
    std::lock_guard<std::mutex> lock(g_exitMutex);
    hook = g_rtThreadExit;
    cookie = g_rtThreadExitCookie;
  }
  if (!hook) return 0;
  hook(cookie);
  return 1;
}
