// S25FL flash: 32 MiB, 4-byte addresses (see model_spiflash.h). The
// identification tells the family and geometry: S family with uniform
// 256 KiB sectors and 512-byte pages, S family with 64 KiB sectors and
// 256-byte pages, or L family (64 KiB, 256 bytes).
#pragma once

#include "sim/chips/model_spiflash.h"

class S25FLModel : public SpiFlashModel {
 public:
  enum class Kind { S256k, S64k, L };
  static constexpr uint32_t kSize = 32u << 20;
  explicit S25FLModel(Kind kind = Kind::S256k, const std::string& path = "/sim/flash_s25fl.bin")
      : SpiFlashModel(geometry(kind), path) {}
  static SpiFlashGeometry geometry(Kind kind) {
    SpiFlashGeometry g;
    g.size = kSize;
    g.addressBytes = 4;
    g.s25fl = true;
    g.block = 0;
    switch (kind) {
      case Kind::S256k:
        g.page = 512;
        g.sector = 262144;
        g.id = {0x01, 0x02, 0x19, 0x4D, 0x00, 0x80, 0x30, 0x81};
        break;
      case Kind::S64k:
        g.page = 256;
        g.sector = 65536;
        g.id = {0x01, 0x02, 0x19, 0x4D, 0x01, 0x80, 0x30, 0x81};
        break;
      case Kind::L:
        g.page = 256;
        g.sector = 65536;
        g.id = {0x01, 0x60, 0x19, 0x03, 0x0F, 0x00, 0x00, 0x00};
        break;
    }
    return g;
  }
};
