/*
 * Connects the LED, fan, pin, boot-delay, FS FPGA and FCP entries of the device table to their
 * implementations. Board operations go through onBoard or onBoardByHand, which find the VLCONT
 * through the registered Device_getVlcontPtr provider and return kScpiUndefinedHeader without it.
 * FS FPGA queries use the global fs_fpga_ptr and fsBase instead. The FCP writers from fcp_common
 * reach the board through the Device_setFcp*BitOutput entries stored in the same registration.
 */
#include "boards/controller/vlcont_commons.h"
#include "foundation/scpi_errors.h"

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/VLCONT.h"
#include "boards/controller/fcp_common.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"

namespace {
constexpr int kNoBoard = kScpiUndefinedHeader;

// Forwards to a board operation, -113 without a board.
template <auto Op, class... A>
int onBoard(Device* device, A... args) {
  VLCONT* board = vlcont_commons_getVlcontPtr(device);
  if (!board) return kNoBoard;
  return Op(board, args...);
}

// The adapters that set the fan by hand end the automatic fan.
template <auto Op, class... A>
int onBoardByHand(Device* device, A... args) {
  VLCONT* board = vlcont_commons_getVlcontPtr(device);
  if (!board) return kNoBoard;
  // fanAuto is cleared before Op runs, so it stays off even when Op fails.
  board->fanAuto = 0;
  return Op(board, args...);
}

int vlcont_commons_enableOutputLed(Device* d, int output) { return onBoard<VLCONT_enableOutputLed>(d, output); }
int vlcont_commons_disableOutputLed(Device* d, int output) { return onBoard<VLCONT_disableOutputLed>(d, output); }
int vlcont_commons_disableLedReady(Device* d) { return onBoard<VLCONT_disableLedReady>(d); }
int vlcont_commons_enableLedReady(Device* d) { return onBoard<VLCONT_enableLedReady>(d); }
int vlcont_commons_disableLedRemote(Device* d) { return onBoard<VLCONT_disableLedRemote>(d); }
int vlcont_commons_enableLedRemote(Device* d) { return onBoard<VLCONT_enableLedRemote>(d); }
int vlcont_commons_disableLedError(Device* d) { return onBoard<VLCONT_disableLedError>(d); }
int vlcont_commons_enableLedError(Device* d) { return onBoard<VLCONT_enableLedError>(d); }
int vlcont_commons_disableFan(Device* d) { return onBoardByHand<VLCONT_disableFan_imm>(d); }
int vlcont_commons_enableFan(Device* d) { return onBoardByHand<VLCONT_enableFan_imm>(d); }
int vlcont_commons_isFanTestEnabled(Device* d) { return onBoard<VLCONT_isFanTestEnabled>(d); }
int vlcont_commons_disableFanTest(Device* d) { return onBoard<VLCONT_disableFanTest>(d); }
int vlcont_commons_enableFanTest(Device* d) { return onBoard<VLCONT_enableFanTest>(d); }
int vlcont_commons_setFanDac(Device* d, double value) { return onBoardByHand<VLCONT_setFanDac_imm>(d, value); }

double vlcont_commons_getFanDac(Device* d) {
  VLCONT* board = vlcont_commons_getVlcontPtr(d);
  // -1.0 when no board is found.
  return board ? VLCONT_getFanDac(board) : -1.0;
}

int vlcont_commons_getPinStateRESET(Device* d) { return onBoard<VLCONT_getPinStateRESET>(d); }

int vlcont_commons_getPinStatePHSTATUS(Device* d) {
  // The board only gates the call; the pin is read without it.
  if (!vlcont_commons_getVlcontPtr(d)) return kNoBoard;
  return VLCONT_getPinStatePHSTATUS();
}

double vlcont_commons_getBootDelay(Device*) {
  double seconds = 0.0;
  // The load's result is ignored; seconds stays 0.0 unless the load fills it.
  device_config_loadBootDelay(&seconds);
  return seconds;
}

int vlcont_commons_setBootDelay(Device*, double seconds) { return device_config_storeBootDelay(seconds); }

// Without an FS FPGA there is nothing pending to wait for.
int vlcont_commons_opc(Device*) { return fs_fpga_ptr ? FS_FPGA_IF_awaitIdle() : 0; }

int vlcont_commons_readFsRegister(Device*, int reg, uint32_t* word) {
  // Reading needs a non-zero backendKind as well as the FPGA pointer.
  if (fsBase.backendKind == 0 || !fs_fpga_ptr) return kScpiExecutionError;
  // Four bytes are read, and reg is cut to 8 bits, so 300 reads register 44. The word is printed
  // whatever rc says.
  const int rc = FS_FPGA_readRegister(fs_fpga_ptr, 1, uint8_t(reg), 4, word);
  printd("vlcont_commons_readFsRegister(): Register %d:\n", reg);
  printd("        0x%08X - %u\n", *word, *word);
  return rc;
}

// The clock queries need only the FPGA pointer and return 0 without it; the setters also need a
// non-zero backendKind.
int vlcont_commons_isFsClockInt(Device*) { return fs_fpga_ptr ? FS_FPGA_isClkInt(fs_fpga_ptr) : 0; }
int vlcont_commons_isFsClockExt(Device*) { return fs_fpga_ptr ? FS_FPGA_isClkExt(fs_fpga_ptr) : 0; }
int vlcont_commons_setFsClockInt(Device*) {
  return fsBase.backendKind && fs_fpga_ptr ? FS_FPGA_setClkInt(fs_fpga_ptr) : kScpiExecutionError;
}
int vlcont_commons_setFsClockExt(Device*) {
  return fsBase.backendKind && fs_fpga_ptr ? FS_FPGA_setClkExt(fs_fpga_ptr) : kScpiExecutionError;
}

// The 8-bit port word reaches the board unchanged.
int vlcont_commons_setFcp8BitOutput(Device* d, uint32_t word) { return onBoard<VLCONT_setFcp8BitOutput>(d, word); }

// The board word leaves bit 9 free: bits 9..16 of the port word move up one.
int vlcont_commons_setFcp16BitOutput(Device* d, uint32_t word) {
  // Example: address 0x12 and data 0xAB give the strobed port word 0x15625, which becomes 0x2AC25
  // on the board.
  return onBoard<VLCONT_setFcp16BitOutput>(d, (word & 0x1FFu) | ((word & 0x1FE00u) << 1));
}
}  // namespace

VLCONT* vlcont_commons_getVlcontPtr(Device* device) {
  // Null while the provider is not registered; the provider is called with 0 as its second
  // argument.
  if (!DEVICE_REGISTERED(Device_getVlcontPtr)) return nullptr;
  return static_cast<VLCONT*>(Device_getVlcontPtr(device, 0));
}

int vlcont_commons_registerDeviceFunctions(void) {
  Device_enableOutputLed = vlcont_commons_enableOutputLed;
  Device_disableOutputLed = vlcont_commons_disableOutputLed;
  Device_disableLedReady = vlcont_commons_disableLedReady;
  Device_enableLedReady = vlcont_commons_enableLedReady;
  Device_disableLedRemote = vlcont_commons_disableLedRemote;
  Device_enableLedRemote = vlcont_commons_enableLedRemote;
  Device_disableLedError = vlcont_commons_disableLedError;
  Device_enableLedError = vlcont_commons_enableLedError;
  Device_disableFan = vlcont_commons_disableFan;
  Device_enableFan = vlcont_commons_enableFan;
  Device_isFanTestEnabled = vlcont_commons_isFanTestEnabled;
  Device_disableFanTest = vlcont_commons_disableFanTest;
  Device_enableFanTest = vlcont_commons_enableFanTest;
  Device_setFanDac = vlcont_commons_setFanDac;
  Device_getFanDac = vlcont_commons_getFanDac;
  Device_getPinStateRESET = vlcont_commons_getPinStateRESET;
  Device_getPinStatePHSTATUS = vlcont_commons_getPinStatePHSTATUS;
  Device_getBootDelay = vlcont_commons_getBootDelay;
  Device_setBootDelay = vlcont_commons_setBootDelay;
  Device_opc = vlcont_commons_opc;
  Device_setFcp8BitOutput = vlcont_commons_setFcp8BitOutput;
  Device_setFcp16BitOutput = vlcont_commons_setFcp16BitOutput;
  Device_writeFcpTwM8Bit = fcp_common_writeFcpTwM8Bit;
  Device_writeFcpFwM8Bit = fcp_common_writeFcpFwM8Bit;
  Device_writeFcpAwM8Bit = fcp_common_writeFcpAwM8Bit;
  Device_writeFcpTwM16Bit = fcp_common_writeFcpTwM16Bit;
  Device_writeFcpFwM16Bit = fcp_common_writeFcpFwM16Bit;
  Device_writeFcpAwM16Bit = fcp_common_writeFcpAwM16Bit;
  // The FS entries are stored only with the FS option; otherwise they keep their previous values.
  if (device_config_usesOptionFs()) {
    Device_readFsRegister = vlcont_commons_readFsRegister;
    Device_isFsClockInt = vlcont_commons_isFsClockInt;
    Device_isFsClockExt = vlcont_commons_isFsClockExt;
    Device_setFsClockInt = vlcont_commons_setFsClockInt;
    Device_setFsClockExt = vlcont_commons_setFsClockExt;
  }
  // Reports whether the FS option is in use.
  return device_config_usesOptionFs();
}

int vlcont_commons_init(void) {
  // The registration's return value is dropped; init always returns 0.
  vlcont_commons_registerDeviceFunctions();
  return 0;
}
