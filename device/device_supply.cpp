/*
 * Forwards the device layer's DUT-supply, tune-voltage, VCO-sensitivity and reference-oscillator
 * entries to the DUT supply record, the selected ALG board, or the IS and 6 GHz boards.
 * registerSupplyFunctions stores each local function into its Device_ table entry, so it must run
 * before any caller uses those entries. The board that answers is chosen by the device's selection
 * state: selectedAlg, selectedIs and isIndex, which selectAlgBoardA and selectAlgBoardB set. The
 * oscillator entries go through bothChannels and leave channel A selected; the other entries read
 * whatever selection is current.
 */
#include "device/device_supply.h"

#include <cstdint>

#include "device/device.h"
#include "foundation/device_fptrs.h"

namespace {

// DUT supply: the channel (and the value) unchanged to the supply record.
int enableSupplyOutput(Device* d, int channel) { return TAVO_DUT_SUPPLY_enable(&d->dutSupply, channel); }
int disableSupplyOutput(Device* d, int channel) { return TAVO_DUT_SUPPLY_disable(&d->dutSupply, channel); }
int isSupplyOutputEnabled(Device* d, int channel) { return TAVO_DUT_SUPPLY_isEnabled(&d->dutSupply, channel); }
int setSupplyOutputVoltage(Device* d, int channel, double volts) {
  return TAVO_DUT_SUPPLY_setVoltage(&d->dutSupply, channel, volts);
}
double getSupplyOutputVoltage(Device* d, int channel) { return TAVO_DUT_SUPPLY_getVoltage(&d->dutSupply, channel); }
// The limits are the same for both channels.
double getSupplyOutputVoltageMin(Device* d, int) { return TAVO_DUT_SUPPLY_getVoltageMin(&d->dutSupply); }
double getSupplyOutputVoltageMax(Device* d, int) { return TAVO_DUT_SUPPLY_getVoltageMax(&d->dutSupply); }
int setSupplyOutputVoltageDac(Device* d, int channel, uint32_t code) {
  return TAVO_DUT_SUPPLY_setVoltageDac(&d->dutSupply, channel, code);
}
int setSupplyOutputCurrent(Device* d, int channel, double amperes) {
  return TAVO_DUT_SUPPLY_setCurrent(&d->dutSupply, channel, amperes);
}
double getSupplyOutputCurrent(Device* d, int channel) { return TAVO_DUT_SUPPLY_getCurrent(&d->dutSupply, channel); }
double getSupplyOutputCurrentMin(Device* d, int) { return TAVO_DUT_SUPPLY_getCurrentMin(&d->dutSupply); }
double getSupplyOutputCurrentMax(Device* d, int) { return TAVO_DUT_SUPPLY_getCurrentMax(&d->dutSupply); }
double measureSupplyOutputCurrent(Device* d, int channel) {
  return TAVO_DUT_SUPPLY_measureCurrent(&d->dutSupply, channel);
}
double getSupplyOutputCurrentAdc(Device* d, int channel) {
  return TAVO_DUT_SUPPLY_getCurrentAdc(&d->dutSupply, channel);
}

// Tune voltages of the selected ALG board.
int enableDutTuneVoltage(Device* d) { return TAVO20G_ALG_enableDutTuneVoltage(d->selectedAlg); }
int disableDutTuneVoltage(Device* d) { return TAVO20G_ALG_disableDutTuneVoltage(d->selectedAlg); }
int isDutTuneVoltageEnabled(Device* d) { return TAVO20G_ALG_isDutTuneVoltageEnabled(d->selectedAlg); }
int setDutTuneVoltage(Device* d, double volts) { return TAVO20G_ALG_setDutTuneVoltage(d->selectedAlg, volts); }
double getDutTuneVoltage(Device* d) { return TAVO20G_ALG_getDutTuneVoltage(d->selectedAlg); }
int setExtTuneOutVoltage(Device* d, double volts) { return TAVO20G_ALG_setExternalTuneVoltage(d->selectedAlg, volts); }
double getExtTuneOutVoltage(Device* d) { return TAVO20G_ALG_getExternalTuneVoltage(d->selectedAlg); }
double getTuneOutVoltage(Device* d) { return TAVO20G_ALG_getTuneVoltage(d->selectedAlg); }

// VCO sensitivities: the 6 GHz board's path of the selected channel, else
// the selected IS board, else nothing. The 6 GHz board keeps one value per
// path, so its plain and 100 MHz sensitivities are the same and it has no
// 10 MHz or 1 GHz value.
double getVcoSensitivity(Device* d) {
  // The 6 GHz board wins even when an IS board is also selected, and isIndex picks its path.
  if (d->is6g) return TAVO_IS6G_getVcoSensitivity(d->is6g, d->isIndex);
  if (d->selectedIs) return TAVO_IS_getVcoSensitivity(d->selectedIs);
  // With neither board, the getters report 0.0 and the setters return 0 without acting.
  return 0.0;
}
int setVcoSensitivity(Device* d, double value) {
  if (d->is6g) return TAVO_IS6G_setVcoSensitivity(d->is6g, d->isIndex, value);
  if (d->selectedIs) return TAVO_IS_setVcoSensitivity(d->selectedIs, value);
  return 0;
}
double getVco100MSensitivity(Device* d) {
  if (d->is6g) return TAVO_IS6G_getVcoSensitivity(d->is6g, d->isIndex);
  if (d->selectedIs) return TAVO_IS_getVco100MSensitivity(d->selectedIs);
  return 0.0;
}
int setVco100MSensitivity(Device* d, double value) {
  if (d->is6g) return TAVO_IS6G_setVcoSensitivity(d->is6g, d->isIndex, value);
  if (d->selectedIs) return TAVO_IS_setVco100MSensitivity(d->selectedIs, value);
  return 0;
}
// There is no 6 GHz branch, so on a build with only the 6 GHz board this reads 0.0 and the setter
// does nothing.
double getVco10MSensitivity(Device* d) { return d->selectedIs ? TAVO_IS_getVco10MSensitivity(d->selectedIs) : 0.0; }
int setVco10MSensitivity(Device* d, double value) {
  return d->selectedIs ? TAVO_IS_setVco10MSensitivity(d->selectedIs, value) : 0;
}
double getVco1000MSensitivity(Device* d) {
  return d->selectedIs ? TAVO_IS_getVco1000MSensitivity(d->selectedIs) : 0.0;
}
int setVco1000MSensitivity(Device* d, double value) {
  return d->selectedIs ? TAVO_IS_setVco1000MSensitivity(d->selectedIs, value) : 0;
}
// Only a getter exists for the FM sensitivity; no setter is registered.
double getFmSensitivity(Device* d) {
  if (d->is6g) return TAVO_IS6G_getFmSensitivity(d->is6g, d->isIndex);
  if (d->selectedIs) return TAVO_IS_getFmSensitivity(d->selectedIs);
  return 0.0;
}

// Reference oscillators: channel B, then channel A, which stays selected.
// The boards' results are not reported.
template <class Act>
int bothChannels(Device* d, Act act) {
  // B is handled first so that A is the channel left selected. act runs once per channel, and
  // whatever it returns is dropped.
  selectAlgBoardB(d);
  act(d);
  selectAlgBoardA(d);
  act(d);
  return 0;
}
int enableOCXO(Device* d) {
  return bothChannels(d, [](Device* c) {
    // The two checks are independent: a device with a 6 GHz board and a selected IS board acts on
    // both.
    if (c->is6g) TAVO_IS6G_enableOCXO(c->is6g, c->isIndex);
    if (c->selectedIs) TAVO_IS_powerUp(c->selectedIs);
  });
}
int disableOCXO(Device* d) {
  return bothChannels(d, [](Device* c) {
    if (c->is6g) TAVO_IS6G_disableOCXO(c->is6g, c->isIndex);
    // Powering down uses fullPowerDown here, while the RF entries in the tuning code use
    // fastPowerDown.
    if (c->selectedIs) TAVO_IS_fullPowerDown(c->selectedIs);
  });
}

}  // namespace

// Only assigns pointers, so a second call stores the same entries again. Some entry names differ
// from the local names: Device_setDutTuneOutputVoltage is setDutTuneVoltage, and
// Device_setExternalTuneOutputVoltage is setExtTuneOutVoltage.
void registerSupplyFunctions(void) {
  Device_enableSupplyOutput = enableSupplyOutput;
  Device_disableSupplyOutput = disableSupplyOutput;
  Device_isSupplyOutputEnabled = isSupplyOutputEnabled;
  Device_setSupplyOutputVoltage = setSupplyOutputVoltage;
  Device_getSupplyOutputVoltage = getSupplyOutputVoltage;
  Device_getSupplyOutputVoltageMin = getSupplyOutputVoltageMin;
  Device_getSupplyOutputVoltageMax = getSupplyOutputVoltageMax;
  Device_setSupplyOutputVoltageDac = setSupplyOutputVoltageDac;
  Device_setSupplyOutputCurrent = setSupplyOutputCurrent;
  Device_getSupplyOutputCurrent = getSupplyOutputCurrent;
  Device_getSupplyOutputCurrentMin = getSupplyOutputCurrentMin;
  Device_getSupplyOutputCurrentMax = getSupplyOutputCurrentMax;
  Device_measureSupplyOutputCurrent = measureSupplyOutputCurrent;
  Device_getSupplyOutputCurrentAdc = getSupplyOutputCurrentAdc;

  Device_enableDutTuneOutputVoltage = enableDutTuneVoltage;
  Device_disableDutTuneOutputVoltage = disableDutTuneVoltage;
  Device_isDutTuneOutputVoltageEnabled = isDutTuneVoltageEnabled;
  Device_setDutTuneOutputVoltage = setDutTuneVoltage;
  Device_getDutTuneOutputVoltage = getDutTuneVoltage;
  Device_setExternalTuneOutputVoltage = setExtTuneOutVoltage;
  Device_getExternalTuneOutputVoltage = getExtTuneOutVoltage;
  Device_getTuneOutputVoltage = getTuneOutVoltage;

  Device_getVcoSensitivity = getVcoSensitivity;
  Device_setVcoSensitivity = setVcoSensitivity;
  Device_getVco10MSensitivity = getVco10MSensitivity;
  Device_setVco10MSensitivity = setVco10MSensitivity;
  Device_getVco100MSensitivity = getVco100MSensitivity;
  Device_setVco100MSensitivity = setVco100MSensitivity;
  Device_getVco1000MSensitivity = getVco1000MSensitivity;
  Device_setVco1000MSensitivity = setVco1000MSensitivity;
  Device_getFmSensitivity = getFmSensitivity;

  Device_enableOCXO = enableOCXO;
  Device_disableOCXO = disableOCXO;
}
