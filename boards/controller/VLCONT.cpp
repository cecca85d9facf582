/*
 * Drives the controller board through one input shift-register image and its SPI parts, with
 * build-dependent variants chosen from the serial-number predicates at every call. VLCONT_init
 * must run first. It keeps the remote LED bit, fan bit and fan wiper across a soft restart, clears
 * the record and starts the parts. It then sets the EATT line, the modulation source and the DC/DC
 * bit. Most setters flip one image bit, either synchronously or by presetting it and writing the
 * image asynchronously, and variant checks return kScpiHardwareMissing before any hardware is
 * touched. With the FS option the RF hooks point at the FS FPGA versions and some status reads
 * come from its register 5.
 */
#include "boards/controller/VLCONT.h"
#include "foundation/scpi_errors.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/vlcont_commons.h"
#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"
#include "platform/rtapi.h"

VLCONT vlcont_instance;
// These start as the shift-register versions and VLCONT_init swaps both to the FS FPGA versions
// when the FS option is present, so callers must switch RF through these pointers rather than the
// STD_ functions.
VlcontRfHook VLCONT_enableRF = STD_VLCONT_enableRF;
VlcontRfHook VLCONT_disableRF = STD_VLCONT_disableRF;
const vlfreq LFG_DDS_REF_FREQ{10000000, 0};

namespace {
using P = DeviceConfigPredicate;

// Kept outside the board record: VLCONT_init reads their bits after a soft
// restart before it clears the record.
ShiftRegisterIn vlcontSri;
MCP4131 vlcontFanPot;

// Reads the serial number afresh on each call, so every variant check below follows the current
// device configuration.
bool has(P p) { return device_config_snHas(device_config_getSN(), p) != 0; }
bool is1E() { return has(P::usesVlcont_1EorNewer); }
bool is1F() { return has(P::usesVlcont_1ForNewer); }
bool fs() { return has(P::usesOptionFs); }

// Parts that depend on the build, in start-up order within each group.
struct AttenuatorRow {
  P when;
  int (*init)(SSPE*, uint32_t);
};
// VLCONT_init scans these in order and starts only the first row whose predicate holds;
// board->sspe stays null when none does.
constexpr AttenuatorRow kAttenuators[] = {
    {P::usesSspe12GAtCont, SSPE_init_standalone_SSPE12G},
    {P::usesSspe40GAtCont, SSPE_init_standalone_SSPE40G},
};

struct PartRow {
  P when;
  bool fitted;  // the part is there when the predicate answers this
  void (*init)(VLCONT*);
};
// Both rows test the same predicate with opposite expectations, so exactly one of the two parts is
// initialised at the shared user address.
constexpr PartRow kUserParts[] = {
    {P::usesVlcont_1EorNewer, true, [](VLCONT* b) { AD5640_init(&b->ad5640, VLCONT_ADDR_USER, 0); }},
    {P::usesVlcont_1EorNewer, false, [](VLCONT* b) { AD7680_init(&b->ad7680, VLCONT_ADDR_USER); }},
};

// Output LED to image bit; bits 24 and 25 lie beyond the bytes sent.
constexpr std::array<int, 8> kFsLedBits = {16, 18, 21, 22, 23, 13, 24, 25};
// Without the FS option, only outputs 0 and 1 have LEDs, and only from 1E on; they reuse the ready
// and error LED bits.
constexpr std::array<int, 2> kLedBits = {16, 18};

// EATT line by (stage & 3) on the variants that wire fewer lines.
constexpr std::array<uint32_t, 4> kPe3Lines = {15, 3, 12, 0};
constexpr std::array<uint32_t, 4> kPe45Lines = {6, 10, 5, 9};

uint32_t eattLineOf(uint32_t stage) {
  uint32_t s = stage & 0xF;
  uint32_t line = s;
  if (has(P::usesPE3)) {
    s = stage & 3;
    line = kPe3Lines[s];
  }
  if (has(P::usesPE4) || has(P::usesPE5)) line = kPe45Lines[s & 3];
  return line;
}

int setBit(VLCONT* b, uint32_t bit, bool on) {
  on ? SRI_setBit(b->sri, bit) : SRI_clearBit(b->sri, bit);
  return 0;
}

// Unlike setBit, the new value is only preset in the image and then sent by the asynchronous
// write.
int setBitAsync(VLCONT* b, uint32_t bit, bool on) {
  SRI_presetBitValue(b->sri, bit, on);
  SRI_writeValue_async(b->sri);
  return 0;
}

int ledBit(VLCONT* b, uint32_t bit, bool on) {
  if (!is1E()) return kScpiHardwareMissing;
  return setBit(b, bit, on);
}

int fanBitAsync(VLCONT* b, bool on) {
  if (!is1F()) return kScpiHardwareMissing;
  return setBitAsync(b, VLCONT_BIT_FAN, on);
}

int outputLed(VLCONT* b, int output, bool on) {
  int bit = VLCONT_getOutputLedBit(b, output);
  if (bit < 0) return kScpiHardwareMissing;
  return setBit(b, uint32_t(bit), on);
}

int ioupdateRequest(unsigned long argument) { return rt_dev_ioctl(vlkono, VLKO_IOUPDATE, argument); }

// Rejected with the FS option or a null board. The flag changes only after the ioctl succeeds, so
// it follows the last word the driver accepted; any non-zero word counts as enabled.
int triggerWord(VLCONT* b, uint32_t word) {
  if (!b || fs()) return kScpiHardwareMissing;
  if (rt_dev_ioctl(vlkono, VLKO_TRIGGER, &word) != 0) return kScpiExecutionError;
  b->triggerOutputPulse = word != 0;
  return 0;
}

// Presets image bits 0 through lastBit inclusive from the matching bits of word, ignores the
// higher word bits, and then sends the whole image in one synchronous write.
int fcpOutput(VLCONT* b, uint32_t word, uint32_t lastBit) {
  for (uint32_t bit = 0; bit <= lastBit; ++bit) SRI_presetBitValue(b->sri, bit, (word >> bit) & 1);
  SRI_writeValue(b->sri);
  return 0;
}
}  // namespace

// ---- RF ---------------------------------------------------------------------

int STD_VLCONT_enableRF(VLCONT* board) { return setBit(board, VLCONT_BIT_RF_ON, true); }
int STD_VLCONT_disableRF(VLCONT* board) { return setBit(board, VLCONT_BIT_RF_ON, false); }

// The FS FPGA switches the RF itself (register 5 bits 1:0); bit 7 stays as
// it is.
int VLCONT_FS_enableRF(VLCONT*) {
  printd("FS_FPGA_IF_enableRF()\n");
  // Without a registered FS FPGA pointer nothing is written and 0 is returned.
  return fs_fpga_ptr ? FS_VLCONT_setRegisterBits(fs_fpga_ptr, 1, 5, 0x3) : 0;
}
int VLCONT_FS_disableRF(VLCONT*) {
  printd("FS_FPGA_IF_disableRF()\n");
  return fs_fpga_ptr ? FS_VLCONT_clearRegisterBits(fs_fpga_ptr, 1, 5, 0x3) : 0;
}

// ---- Start-up ---------------------------------------------------------------

int VLCONT_init(VLCONT* board, VLCONT_PULM* pulm) {
  // The pointers must be set before the soft-restart reads below, and are set again after memset
  // clears them.
  board->sri = &vlcontSri;
  board->fanPot = &vlcontFanPot;

  // kept becomes the initial image handed to SRI_init, so only the remote LED and fan bits survive
  // a soft restart. wiper stays 0 on a cold start, so the fan potentiometer is then set to wiper
  // 0.
  uint8_t kept[VLCONT_SRI_BYTES] = {};
  uint32_t wiper = 0;
  if (device_config_reset_cause != 0) {
    if (is1E() && SRI_getBit(board->sri, VLCONT_BIT_LED_REMOTE)) kept[VLCONT_BIT_LED_REMOTE / 8] |= 1u << (VLCONT_BIT_LED_REMOTE % 8);
    if (is1F()) {
      if (SRI_getBit(board->sri, VLCONT_BIT_FAN)) kept[VLCONT_BIT_FAN / 8] |= 1u << (VLCONT_BIT_FAN % 8);
      wiper = MCP4131_getWiper(board->fanPot);
    }
  }

  // Clears every field, including sri, fanPot, sspe and eattStage; anything needed later must be
  // set after this point.
  memset(board, 0, sizeof *board);
  board->access = 1;

  if (fs()) {
    // A failed start leaves the layer registered; the board goes on without it.
    FS_FPGA_init(&fs_fpga_inst);
    VLCONT_enableRF = VLCONT_FS_enableRF;
    VLCONT_disableRF = VLCONT_FS_disableRF;
    board->fsFpga = &fs_fpga_inst;
  }

  // A caller-supplied pulse-modulator record is used as given, but its paused and driverLoaded
  // flags are reset just like the embedded one's.
  board->pulm = pulm ? pulm : &board->pulmEmbedded;
  board->pulm->paused = 0;
  board->pulm->driverLoaded = 0;

  board->boardNumber = 1;
  board->fanAuto = 1;
  board->sri = &vlcontSri;
  board->fanPot = &vlcontFanPot;

  printd("VLCONT_init(): initializing IC's\n");
  for (const AttenuatorRow& row : kAttenuators) {
    if (!has(row.when)) continue;
    row.init(&board->sspeRecord, VLCONT_ADDR_SSPE);
    board->sspe = &board->sspeRecord;
    break;
  }

  // Must come before the EATT, modulation-source and DC/DC calls below, because those change bits
  // in this image.
  SRI_init(board->sri, VLCONT_ADDR_SRI, kept, VLCONT_SRI_BYTES);
  TC77_init(&board->tc77, VLCONT_ADDR_TC77, board->boardNumber);
  AD5432_init(&board->ad5432, VLCONT_ADDR_AD5432, 0);
  AD5932_init(&board->ad5932, VLCONT_ADDR_AD5932, 0);
  AD5932_setRefFreq(&board->ad5932, LFG_DDS_REF_FREQ);
  for (const PartRow& row : kUserParts)
    if (has(row.when) == row.fitted) row.init(board);
  if (is1F()) {
    MCP4131_init(board->fanPot, VLCONT_ADDR_MCP4131);
    // Restores the wiper value read before the restart, or 0 on a cold start.
    MCP4131_setWiper(board->fanPot, wiper);
  }

  printd("VLCONT_init(): VLCONT_resetEattLine()\n");
  // After memset eattStage is 0, so going through stage 15 first is what makes the following stage
  // 0 actually reach the image.
  VLCONT_resetEattLine(board);
  printd("VLCONT_init(): VLCONT_selectUmodamSourceLfg()\n");
  VLCONT_selectUmodamSourceLfg(board);
  VLCONT_enableDcdc(board);

  vlcont_commons_init();

  // Only a cold start with the FS option waits 500 ms; a soft restart returns at once.
  if (fs() && device_config_reset_cause == 0) vlstuff_delay_us_spi(500000);
  return 0;
}

void VLCONT_printInfo(VLCONT* board) {
  printf("VLCONT: %p\n", static_cast<void*>(board));
  printf("\tboard = %u\n", board->boardNumber);
  printf("\tcontains: \n");
  printf("\t\tshift register: %p\n", static_cast<void*>(board->sri));
  printf("\n");
  SRI_printInfo(board->sri);
}

// ---- I/O update and trigger output ------------------------------------------

int VLCONT_ioupdate(void) {
  // A non-zero answer means the running capture took the marker, and no ioctl is issued.
  if (int taken = vlspi_doCapture(VLSPI_MARKER_IOUPDATE, 0, 0, nullptr)) return taken;
  return ioupdateRequest(0);
}

// With trigger set, the trigger marker is offered first and then the plain one. If no capture
// takes either, trigger goes to the ioctl as its argument.
int VLCONT_ioupdateTrigger(int trigger) {
  if (trigger) {
    if (int taken = vlspi_doCapture(VLSPI_MARKER_IOUPDATE_TRIGGER, 0, 0, nullptr)) return taken;
  }
  if (int taken = vlspi_doCapture(VLSPI_MARKER_IOUPDATE, 0, 0, nullptr)) return taken;
  return ioupdateRequest(static_cast<unsigned long>(trigger));
}

// A non-zero mode sends word 3, otherwise word 1; both leave the enabled flag set.
int VLCONT_enableTriggerOutputPulseAtIoupdate(VLCONT* board, int mode) { return triggerWord(board, mode ? 3 : 1); }
int VLCONT_disableTriggerOutputPulseAtIoupdate(VLCONT* board) { return triggerWord(board, 0); }

int VLCONT_isTriggerOutputPulseAtIoupdateEnabled(VLCONT* board) {
  if (!board || fs()) return 0;
  return int(board->triggerOutputPulse);
}

// ---- LEDs -------------------------------------------------------------------

int VLCONT_enableLedError(VLCONT* board) { return ledBit(board, VLCONT_BIT_LED_ERROR, true); }
int VLCONT_disableLedError(VLCONT* board) { return ledBit(board, VLCONT_BIT_LED_ERROR, false); }
int VLCONT_enableLedRemote(VLCONT* board) { return ledBit(board, VLCONT_BIT_LED_REMOTE, true); }
int VLCONT_disableLedRemote(VLCONT* board) { return ledBit(board, VLCONT_BIT_LED_REMOTE, false); }

// The ready LED uses the asynchronous preset-and-write path, unlike the error and remote LEDs.
int VLCONT_enableLedReady(VLCONT* board) {
  if (!is1E()) return kScpiHardwareMissing;
  return setBitAsync(board, VLCONT_BIT_LED_READY, true);
}
int VLCONT_disableLedReady(VLCONT* board) {
  if (!is1E()) return kScpiHardwareMissing;
  return setBitAsync(board, VLCONT_BIT_LED_READY, false);
}

// Negative outputs are rejected before the index cast. With FS, outputs 0..7 map through
// kFsLedBits, so output 5 gives bit 13. Otherwise 1E boards map outputs 0 and 1 to bits 16 and 18,
// and every other case gives -1.
int VLCONT_getOutputLedBit(VLCONT*, int output) {
  if (output < 0) return -1;
  const size_t i = size_t(output);
  if (fs()) return i < kFsLedBits.size() ? kFsLedBits[i] : -1;
  if (is1E() && i < kLedBits.size()) return kLedBits[i];
  return -1;
}

int VLCONT_enableOutputLed(VLCONT* board, int output) { return outputLed(board, output, true); }
int VLCONT_disableOutputLed(VLCONT* board, int output) { return outputLed(board, output, false); }

// ---- Fan --------------------------------------------------------------------

int VLCONT_enableFan(VLCONT* board) {
  if (!is1F()) return kScpiHardwareMissing;
  // Writes the image synchronously; the _imm variants use the asynchronous path.
  return setBit(board, VLCONT_BIT_FAN, true);
}
int VLCONT_enableFan_imm(VLCONT* board) { return fanBitAsync(board, true); }
int VLCONT_disableFan_imm(VLCONT* board) { return fanBitAsync(board, false); }

int VLCONT_isFanEnabled(VLCONT* board) {
  if (!is1F()) return 0;
  // The state comes from the image, not from a read of the hardware.
  return SRI_getBit(board->sri, VLCONT_BIT_FAN);
}

double VLCONT_getFanDac(VLCONT* board) {
  if (!is1F()) return -1.0;
  // Inverts the 0..127 wiper: wiper 0 gives 1.0, wiper 127 gives 0.0 and wiper 64 gives about
  // 0.496.
  return 1.0 - MCP4131_getWiper(board->fanPot) / 127.0;
}

int VLCONT_setFanDac(VLCONT* board, double value) {
  if (!is1F()) return kScpiHardwareMissing;
  // value is inverted into a wiper ratio, so value 1.0 asks for ratio 0.0; VLCONT_getFanDac
  // applies the same inversion back.
  return MCP4131_setWiperRatio(board->fanPot, 1.0 - value);
}

int VLCONT_setFanDac_imm(VLCONT* board, double value) {
  if (!is1F()) return kScpiHardwareMissing;
  return MCP4131_setWiperRatio_imm(board->fanPot, 1.0 - value);
}

int VLCONT_enableFanTest(VLCONT* board) {
  // Stored on any board, but VLCONT_isFanTestEnabled reports it only from 1F on.
  board->fanTest = 1;
  return 0;
}
int VLCONT_disableFanTest(VLCONT* board) {
  board->fanTest = 0;
  return 0;
}
int VLCONT_isFanTestEnabled(VLCONT* board) { return is1F() ? int(board->fanTest) : 0; }
int VLCONT_isFanAuto(VLCONT* board) { return int(board->fanAuto); }

// ---- Temperature, pins, converters ------------------------------------------

float VLCONT_getTemperature(VLCONT* board) { return TC77_getTemperature(&board->tc77); }
float VLCONT_getTemperature_async(VLCONT* board) { return TC77_getTemperature_async(&board->tc77); }

int VLCONT_getPinStateRESET(VLCONT* board) {
  // The reset pin is read with the select bit set, and the bit is cleared again afterwards
  // whatever the read returned.
  SRI_setBit(board->sri, VLCONT_BIT_RESET_SELECT);
  const int pins = vlspiReadPinState(VLKO_PIN_RESET);
  SRI_clearBit(board->sri, VLCONT_BIT_RESET_SELECT);
  return pins;
}

// Reads the same VLKO_PIN_RESET pin as VLCONT_getPinStateRESET, but without setting the select
// bit.
int VLCONT_getPinStatePHSTATUS(void) { return vlspiReadPinState(VLKO_PIN_RESET); }
int VLCONT_getStatus(void) { return vlspiReadPinState(VLKO_PIN_STATUS); }

// With the FS option these come from FS FPGA register 5, whose read fails in
// this system; its word starts at 0, so they read 0.
namespace {
int fsStatusBit(uint32_t bit) {
  uint32_t word = 0;
  if (fs_fpga_ptr) FS_FPGA_readRegister(fs_fpga_ptr, 1, 5, 4, &word);
  return int(word >> bit & 1);
}
}  // namespace

// With FS, REF_LD and REF_LD_FILT both report status bit 20, and the bus0 variant reports bit 19.
int VLCONT_getPinStateREF_LD(void) { return fs() ? fsStatusBit(20) : vlspiReadPinState(VLKO_PIN_REF_LD); }
int VLCONT_getPinStateREF_LD_FILT(void) { return fs() ? fsStatusBit(20) : vlspiReadPinState(VLKO_PIN_REF_LD_FILT); }
int VLCONT_getPinStateREF_LD_FILT_bus0(void) { return fs() ? fsStatusBit(19) : vlspiReadPinState(VLKO_PIN_REF_LD_FILT); }

// The DAC and the ADC share one slave address and only one record is set up:
// the other would address slave 0 of another board.
int VLCONT_setUserOutputDac(VLCONT* board, uint32_t code) {
  if (!is1E()) return kScpiHardwareMissing;
  AD5640_setValue(&board->ad5640, code);
  return 0;
}

int VLCONT_getUserInputAdcValue(VLCONT* board) {
  // The ADC is fitted only before 1E, so this variant test is the inverse of the DAC's.
  if (is1E()) return kScpiHardwareMissing;
  return AD7680_getValue(&board->ad7680);
}

// Takes 20 two-byte little-endian readings and scales bits 3..12 of each to 9.9 V full scale, so
// raw 0x1000 gives 512 and 4.95 V. Readings of 0xFFFF are skipped, but the sum is still divided by
// 20. Without a battery the result is 0.0.
float VLCONT_getBatteryVoltage(void) {
  if (!has(P::usesBattery)) return 0.0f;
  constexpr int kReadings = 20;
  float sum = 0.0f;
  for (int k = 0; k < kReadings; ++k) {
    uint8_t buf[2] = {0, 0};
    vlspiModule0Recv(sizeof buf, buf);
    const uint32_t raw = uint32_t(buf[0]) | uint32_t(buf[1]) << 8;
    if (raw == 0xFFFF) continue;  // no converter answered
    sum += float(((raw >> 3) & 0x3FF) * 9.9 / 1024.0);
  }
  return sum / kReadings;
}

int VLCONT_enableDcdc(VLCONT* board) { return setBit(board, VLCONT_BIT_DCDC, true); }
int VLCONT_disableDcdc(VLCONT* board) { return setBit(board, VLCONT_BIT_DCDC, false); }
int VLCONT_isDcdcEnabled(VLCONT* board) { return SRI_getBit(board->sri, VLCONT_BIT_DCDC); }

int VLCONT_selectUmodamSourceLfg(VLCONT* board) {
  setBit(board, VLCONT_BIT_UMODAM_LFG, true);
  // umodamSource mirrors the bit so the is-functions can answer without reading the image.
  board->umodamSource = 0;
  return 0;
}
int VLCONT_selectUmodamSourceExternal(VLCONT* board) {
  setBit(board, VLCONT_BIT_UMODAM_LFG, false);
  board->umodamSource = 1;
  return 0;
}
int VLCONT_isUmodamSourceLfg(VLCONT* board) { return board->umodamSource == 0; }
int VLCONT_isUmodamSourceExternal(VLCONT* board) { return board->umodamSource == 1; }

// ---- EATT and step attenuator -----------------------------------------------

int VLCONT_setEattStage(VLCONT* board, uint32_t stage) {
  // Compares the unmasked stage with the stored masked stage; when they are equal, nothing is
  // written.
  if (stage == board->eattStage) return 0;
  board->eattStage = stage & 0xF;
  return VLCONT_setEattLine(board, eattLineOf(stage));
}

uint32_t VLCONT_getEattStage(VLCONT* board) { return board->eattStage; }

// Image bit 8 carries line bit 3, bits 9..11 carry line bits 0..2.
int VLCONT_setEattLine(VLCONT* board, uint32_t line) {
  const uint8_t nibble = uint8_t(((line & 7) << 1) | ((line >> 3) & 1));
  SRI_changeByte(board->sri, VLCONT_BIT_EATT_FIRST / 8, 0x0F, nibble);
  return 0;
}

uint32_t VLCONT_getEattLine(VLCONT* board) {
  const uint32_t nibble = board->sri->image[VLCONT_BIT_EATT_FIRST / 8] & 0x0F;
  return (nibble >> 1) | ((nibble & 1) << 3);
}

int VLCONT_resetEattLine(VLCONT* board) {
  // Stage 15 is mapped through the variant tables like any other stage, and each step is held for
  // 50 ms.
  VLCONT_setEattStage(board, 15);
  vlstuff_delay_us(50000);
  VLCONT_setEattStage(board, 0);
  vlstuff_delay_us(50000);
  return 0;
}

SSPE* VLCONT_getSspe(VLCONT* board) { return board->sspe; }

// ---- FCP port ---------------------------------------------------------------

int VLCONT_setFcp8BitOutput(VLCONT* board, uint32_t word) {
  printd("VLCONT_setFcp8BitOutput(): %d\n", int(word));
  return fcpOutput(board, word, 8);
}

int VLCONT_setFcp16BitOutput(VLCONT* board, uint32_t word) {
  printd("VLCONT_setFcp16BitOutput(): %d\n", int(word));
  return fcpOutput(board, word, 17);
}
