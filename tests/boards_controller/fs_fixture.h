// The FS FPGA layer over a stand-in of its command stream: immediate
// commands go to the stream model at once, the transmit thread passes it the
// command buffer.
#pragma once

#include <array>
#include <string>
#include <thread>

#include "boards/controller/FS_FPGA.h"
#include "foundation/device_fptrs.h"
#include "sim/boards/model_FsStream.h"
#include "tests/boards_rf/rf_board_fixture.h"
#include "tests/support/fixture_serials.h"

class FsLayerTest : public RfBoardTest {
 protected:
  static std::string fsSerial(char option = 'A') {
    std::string sn = kDefaultFixtureSerial;
    sn[5] = option;
    return sn;
  }

  void TearDown() override {
    if (fs_fpga_ptr) FS_FPGA_stopTransmit(fs_fpga_ptr);
    FS_FPGA_setTransport(nullptr);
    RfBoardTest::TearDown();
  }

  // Starts the layer on an FS serial with the stand-in (reads answered or not).
  int startWithStream(bool readable, char option = 'A') {
    serial(fsSerial(option));
    stream.setReadable(readable);
    transport = FsTransport{this, &FsLayerTest::send, &FsLayerTest::read, {half0.data(), half1.data()},
                            uint32_t(half0.size())};
    FS_FPGA_setTransport(&transport);
    const int rc = FS_FPGA_init(&fs_fpga_inst);
    drain();
    return rc;
  }

  // Hands the command buffer over and waits until the transmit thread has
  // passed it to the stream model.
  void drain() {
    DOUBLE_BUFFER_flip(&fs_fpga_inst.buffer);
    while (DOUBLE_BUFFER_pendingForRead(&fs_fpga_inst.buffer) != 0) std::this_thread::yield();
  }

  static int send(void* self, const uint8_t* bytes, uint32_t n) {
    return static_cast<FsLayerTest*>(self)->stream.receive(bytes, n, false);
  }
  static int read(void* self, uint8_t reg, uint32_t length, uint32_t* word) {
    return static_cast<FsLayerTest*>(self)->stream.read(reg, length, word);
  }

  FsStreamModel stream;
  FsTransport transport{};
  std::array<uint8_t, 4096> half0{}, half1{};
};
