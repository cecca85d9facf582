// Self tests, the status report, resets and the service dumps.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "boards/rf/TAVO_IS_menu.h"
#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_config_options.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"

namespace {

constexpr uint32_t kBlinkUs = 500000;
// The repeats of a failing start-up test, held as a time budget.
constexpr uint32_t kRepeatBudgetUs = 70000000;
// 70 000 000 / 1 750 000 is exactly 40, so the unsigned budget in initialSelftest reaches 0 and
// the loop stops after at most 40 repeats. Keep the step a divisor of the budget, because the loop
// ends only when the budget is exactly 0.
constexpr uint32_t kRepeatStepUs = 1750000;

// Each direction is skipped when its entry is not registered, so a build without the LED entries
// runs the tests with the LED unchanged.
void ledReady(Device* d, bool on) {
  if (on && DEVICE_REGISTERED(Device_enableLedReady)) Device_enableLedReady(d);
  if (!on && DEVICE_REGISTERED(Device_disableLedReady)) Device_disableLedReady(d);
}

// Appends to a bounded text: what does not fit is cut, never written past.
void append(char* text, size_t size, size_t* used, const char* format, ...) {
  // Once used reaches size - 1 the text is full, and every later call returns here.
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text + *used, size - *used, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not the length that fit. Example: size 10, used 6 and
  // an 8-character piece: 3 characters are written, n is 8, used becomes min(9, 14) = 9, and the
  // next call returns at once. A negative n leaves used unchanged.
  if (n > 0) *used = std::min(size - 1, *used + size_t(n));
}

}  // namespace

int selftest(Device* d) {
  // A capture of its own would disturb the running measurement: the last
  // result stands.
  if (measure_isRunning(d)) return d->selftestResult;
  int16_t result = 0;
  // The FPGA board's test runs first and the 6 GHz board's only if that passed, so the stored
  // value is the first failure, narrowed to 16 bits.
  if (device_config_usesTAVO_ADFPGA()) result = int16_t(TAVO_ADFPGA_selftest(d->adfpga));
  if (d->is6g && result == 0) result = int16_t(TAVO_IS6G_selftest(d->is6g));
  // The cache is what a call returns during a measurement, and what getDeviceStatus reports then.
  d->selftestResult = result;
  ledReady(d, result == 0);
  return result;
}

int initialSelftest(Device* d) {
  int16_t result = int16_t(selftest(d));
  // Each failing round lights the ready LED for half a second and turns it off, then tests again;
  // selftest relights the LED on a pass. The last result is returned, whether it passed or failed.
  for (uint32_t budget = kRepeatBudgetUs; result != 0 && budget > 0; budget -= kRepeatStepUs) {
    ledReady(d, true);
    vlstuff_delay_us(kBlinkUs);
    ledReady(d, false);
    result = int16_t(selftest(d));
  }
  return result;
}

int resetFpga(Device* d) { return TAVO_ADFPGA_resetFpga(d->adfpga, 1); }

// The LED goes off before the reset and comes back on only when a self test passes. The results of
// the reset and the tests are dropped.
int resetFull(Device* d) {
  ledReady(d, false);
  TAVO_ADFPGA_resetFpga(d->adfpga, 0);
  initialSelftest(d);
  return 0;
}

int getResetCount(Device* d) { return TAVO_ADFPGA_getResetCount(d->adfpga); }

float getContTemperature(Device* d) { return VLCONT_getTemperature(d->vlcont); }

int printInfo(Device* d) {
  std::printf("Device contains:\n");
  std::printf("\tVLCONT board: %p\n", static_cast<void*>(d->vlcont));
  std::printf("\tTAVO20G analog board a: %p\n", static_cast<void*>(&d->algA));
  std::printf("\tTAVO20G analog board b: %p\n", static_cast<void*>(&d->algB));
  if (d->is6g) std::printf("\tTAVO_IS6G board: %p\n", static_cast<void*>(d->is6g));
  // IS boards A and B are listed only when both exist.
  if (d->isA && d->isB) {
    std::printf("\tTAVO_IS board a: %p\n", static_cast<void*>(d->isA));
    std::printf("\tTAVO_IS board b: %p\n", static_cast<void*>(d->isB));
  }
  std::printf("\n");
  VLCONT_printInfo(d->vlcont);
  TAVO20G_ALG_printInfo(&d->algA);
  TAVO20G_ALG_printInfo(&d->algB);
  if (d->is6g) TAVO_IS6G_printInfo(d->is6g);
  if (d->isA && d->isB) {
    TAVO_IS_printInfo(d->isA);
    TAVO_IS_printInfo(d->isB);
  }
  std::fflush(stdout);
  return 0;
}

int diagAlgAdc1(Device* d) {
  const struct {
    TAVO20G_ALG* board;
    char name;
  } boards[] = {{&d->algA, 'A'}, {&d->algB, 'B'}};
  for (const auto& b : boards) {
    // Zeroed first, because the getters' results are not checked.
    uint16_t tune = 0, offset = 0;
    TAVO20G_ALG_getTuneAdcValue(b.board, &tune);
    TAVO20G_ALG_getOffsetAdcValue(b.board, &offset);
    std::printf("Tune ADC %c: %d\n", b.name, tune);
    std::printf("Offset ADC %c: %d\n", b.name, offset);
  }
  std::fflush(stdout);
  return 0;
}

int getDeviceStatus(Device* d, char* text, size_t size) {
  // With no buffer or no room, nothing is written and 0 is returned, the same as on success.
  if (!text || size == 0) return 0;
  const float temperature = VLCONT_getTemperature(d->vlcont);
  // This goes through the table entry, so Device_selftest must be registered.
  const int self = Device_selftest(d);
  size_t used = 0;
  text[0] = '\0';
  append(text, size, &used,
         " > device: %s (%s)\n     FW: %s\n     IP: %s\n     Controller Temperature: %.1fdegC\n > Internal Self "
         "Test: %d (0:ok)\n",
         Device_getNameBuffer(d), device_config_getSN(), device_config_getFWVersion(), device_config_getIP(),
         double(temperature), self);
  selectAlgBoardA(d);
  append(text, size, &used, "     ALG Board A: %d (0:ok)\n", TAVO20G_ALG_getDeviceStatus(d->selectedAlg));
  selectAlgBoardB(d);
  append(text, size, &used, "     ALG Board B: %d (0:ok)\n", TAVO20G_ALG_getDeviceStatus(d->selectedAlg));
  // Board A is selected again, as the both-channel operations leave it.
  selectAlgBoardA(d);
  // The board's status runs its self test: not while a measurement captures.
  const int fpga = measure_isRunning(d) ? (d->selftestResult != 0 ? -1 : 0) : TAVO_ADFPGA_getDeviceStatus(d->adfpga);
  // During a capture this reports -1 if the last self test failed and 0 if it passed.
  append(text, size, &used, "     FPGA Board: %d (0:ok)\n", fpga);
  // The measurement report goes into the space after the current end; its length is not added to
  // used.
  if (DEVICE_REGISTERED(Automeasure_printPnMeasInfo) && used + 1 < size)
    Automeasure_printPnMeasInfo(d, text + used, size - used);
  return 0;
}

int testAlg(Device* d) {
  TAVO20G_ALG_test(d->selectedAlg);
  return 0;
}

int testIS(Device* d) {
  // The 6 GHz board takes precedence; otherwise only IS board A is tested.
  if (d->is6g) return TAVO_IS6G_test(d->is6g);
  if (d->isA) return TAVO_IS_test(d->isA);
  return kScpiHardwareMissing;
}
