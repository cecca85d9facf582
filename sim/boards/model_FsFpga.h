// The FS FPGA's slaves on the SPI bus of FS builds: its 1-byte shift
// register at 0xFE (reset, flash access, clock driver), its configuration
// flash (a W25Q) at 0xFD and the idle read of 0xFF. The sampling board may
// use 253 and 254 too: the flash answers at 253 while the FS shift register
// grants flash access (bits 1 and 2), the sampling board's flash otherwise;
// at 254 the FS shift register takes the writes and the sampling board's
// reply port the reads.
#pragma once
#include <cstdint>

#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/chips/model_W25Q.h"

struct SimFsFpga {
  ShiftRegisterInModel* sri;
  W25QModel* flash;
  // Reads of slave 0xFF seen (the *OPC idle wait).
  int idleReads() const;
};

// The FS FPGA's slaves, null members before an FS build is wired.
SimFsFpga sim_fsFpga();
void sim_attachFsFpga(unsigned base, int board, int version);
