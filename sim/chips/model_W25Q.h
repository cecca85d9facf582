// W25Q flash: 16 MiB, 256-byte pages, 4 KiB sectors, 64 KiB blocks, 3-byte
// addresses, identification EF 17 (see model_spiflash.h).
#pragma once

#include "sim/chips/model_spiflash.h"

class W25QModel : public SpiFlashModel {
 public:
  static constexpr uint32_t kSize = 16u << 20;
  explicit W25QModel(const std::string& path = "/sim/flash_w25q.bin") : SpiFlashModel(geometry(), path) {}
  static SpiFlashGeometry geometry() {
    SpiFlashGeometry g;
    g.size = kSize;
    g.page = 256;
    g.sector = 4096;
    g.block = 65536;
    g.addressBytes = 3;
    g.s25fl = false;
    g.id = {0xEF, 0x17};
    return g;
  }
};
