// The start-up of the instrument in normal mode. The order is fixed and
// derived from the serial number alone; no board's failure stops it.
#include <cstdio>

#include "boards/controller/funcout.h"
#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "foundation/vlhooks.h"

namespace {

int isBuildGeneration23(void) { return device_config_usesTAVO_IS_2x() || device_config_usesTAVO_IS_3x(); }

void pointAtIsRecords(Device* d) {
  d->isA = &d->isRecordA;
  d->selectedIs = &d->isRecordA;
  d->isB = &d->isRecordB;
}

// Layout of the synthesizers and the divider threshold.
void chooseSynthesizers(Device* d) {
  if (device_config_usesTAVO_IS()) {
    d->divThresFrequency = 1990;
    pointAtIsRecords(d);
  } else if (isBuildGeneration23()) {
    pointAtIsRecords(d);
  } else if (device_config_usesTAVO_IS6G()) {
    if (device_config_usesTAVO_ALG_2A())
      d->divThresFrequency = 1990;
    else if (device_config_usesTAVO_ALG_2B() || device_config_usesTAVO_ALG_2C())
      d->divThresFrequency = 2030;
    else
      d->divThresFrequency = 990;
    d->is6g = &d->is6gRecord;
  }
}

}  // namespace

int Device_init(Device* d) {
  printd("Device_init(): synthesizer layout\n");
  chooseSynthesizers(d);

  printd("Device_init(): controller board\n");
  VLCONT_init(d->vlcont, nullptr);
  VLCONT_enableRF(d->vlcont);

  printd("Device_init(): ALG boards\n");
  const uint32_t alg = device_config_algVersionCode();
  d->selectedAlg = &d->algA;
  TAVO20G_ALG_init(&d->algA, 0, alg);
  TAVO20G_ALG_init(&d->algB, 1, alg);

  if (d->is6g) {
    printd("Device_init(): 6 GHz synthesizer board\n");
    TAVO_IS6G_init(d->is6g, 2);
    d->isIndex = 2;
  }
  if (device_config_usesTAVO_IS()) {
    printd("Device_init(): IS boards\n");
    pointAtIsRecords(d);
    TAVO_IS_init(d->isA, 0, 0);
    TAVO_IS_init(d->isB, 1, 0);
  }
  if (isBuildGeneration23()) {
    printd("Device_init(): IS boards\n");
    d->divThresFrequency = 2500;
    pointAtIsRecords(d);
    const uint32_t is = device_config_isVersionCode();
    TAVO_IS_init(d->isA, 0, is);
    TAVO_IS_2A_setInternalRefThresholdFrequency(d->isA, 2500);
    TAVO_IS_init(d->isB, 1, is);
    TAVO_IS_2A_setInternalRefThresholdFrequency(d->isB, 2500);
  }
  TAVO20G_ALG_setPrescalerThresholdFrequency(&d->algA, static_cast<uint32_t>(d->divThresFrequency.load()));
  TAVO20G_ALG_setPrescalerThresholdFrequency(&d->algB, static_cast<uint32_t>(d->divThresFrequency.load()));

  printd("Device_init(): sampling board\n");
  TAVO_ADFPGA_init(d->adfpga, &d->statusRegisters, device_config_adfpgaVersionCode());
  if (device_config_usesTAVO_ADFPGA_1C_FVST()) TAVO_ADFPGA_enableFvst(d->adfpga);

  printd("Device_init(): DUT supply\n");
  TAVO_DUT_SUPPLY_init(&d->dutSupply, calibration_tavo_getSupplyCalibration(&d->calibration));

  printd("Device_init(): registering the device functions\n");
  registerDeviceFunctions();
  Device_setDefaults(d);
  // Registered just above, so the table is called without the registration test.
  Device_loadCalibrationData(d);
  deviceStatusRegistersInit(&d->statusRegisters);
  printd("Device_init(): function output\n");
  Funcout_init(d);

  printd("Device_init(): measurement engine\n");
  const vlfreq defaultFrequency = d->frequency;
  measure_init(d);  // answers -1 while no engine is set

  // The engine's reset switches RF on and tunes its still-empty settings (0 Hz
  // where the FM sensitivity is 0); the start-up ends at the default
  // frequency with RF off all the same.
  if (d->rfEnabled && DEVICE_REGISTERED(Device_disableRf)) Device_disableRf(d);
  d->frequency = defaultFrequency;
  Device_setFrequencyFixed(d, &d->frequency);
  Device_setLnaGain(d, 0);
  d->relaysLow = 1;
  if (d->is6g) {
    TAVO_IS6G_powerUp(d->is6g, 2);
    TAVO_IS6G_setFrequency(d->is6g, 2, &d->frequency);
  }
  if (d->isA && d->isB) {
    TAVO_IS_setFrequency(d->isA, &d->frequency, d->relaysLow);
    TAVO_IS_setFrequency(d->isB, &d->frequency, d->relaysLow);
  }
  VLCONT_ioupdate();
  TAVO20G_ALG_setDUTAttenuation(d->selectedAlg, 0);
  selectAlgBoardA(d);
  Device_printInfo(d);
  return initialSelftest(d);
}
