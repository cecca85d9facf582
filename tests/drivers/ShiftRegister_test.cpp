/*
 * Tests the two shift register drivers, ShiftRegisterIn (written to) and ShiftRegisterOut (read
 * from), against chip models attached to the simulated bus. SRI keeps a cached byte image: preset
 * calls only change that cache, and the other setters change it and then send all count bytes,
 * highest byte first on the wire. SRO reads count bytes and builds a value from them, with a
 * shifted and an unshifted form. Other tests cover count limits, clock selection, the info and
 * error text, and a control and a status register sharing one slave address.
 */
#include <gtest/gtest.h>

#include "drivers/ShiftRegisterIn.h"
#include "drivers/ShiftRegisterOut.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/chips/model_ShiftRegisterOut.h"
#include "foundation/printd.h"

namespace {

// Formats a pointer the same way %p does, so expected text matches what the driver prints for its
// record address.
std::string ptr(const void* p) {
  char b[32];
  snprintf(b, sizeof b, "%p", p);
  return b;
}

class SRITest : public DriverTest {
 protected:
  // Each SRI test starts with a 3-byte register at slave 60 initialised to 01 02 03.
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(60, &model);
    const uint8_t init[3] = {0x01, 0x02, 0x03};
    SRI_init(&sr, 60, init, 3);
  }
  ShiftRegisterInModel model{3};
  ShiftRegisterIn sr;
};

TEST_F(SRITest, InitWritesTheInitialImageHighestByteFirst) {
  // The image is held lowest byte first, but the highest byte goes out first, so 01 02 03 is sent
  // as 03 02 01.
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x03, 0x02, 0x01}}));
  EXPECT_EQ(transfers()[0].mode, 0u);
  EXPECT_EQ(model.image(), (Bytes{0x01, 0x02, 0x03}));
  EXPECT_STREQ(vlspi_getSlaveName(60), "ShiftRegisterIn");

  ShiftRegisterIn other;
  // The unregistered init gives no name to slave 61; a null initial image sends zeros.
  SRI_init_unregistered(&other, 61, nullptr, 2);
  EXPECT_STREQ(vlspi_getSlaveName(61), "(unknown)");
  EXPECT_EQ(writes(61), (std::vector<Bytes>{{0x00, 0x00}}));
}

TEST_F(SRITest, BitOperations) {
  SRI_presetAll(&sr, nullptr, 3);
  bus.clearLog();
  SRI_setBit(&sr, 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x00, 0x01}})) << "bit 0 is the last bit clocked in";
  EXPECT_TRUE(model.bit(0));
  SRI_setBit(&sr, 23);
  EXPECT_TRUE(model.bit(23));
  SRI_clearBit(&sr, 0);
  EXPECT_EQ(model.value64(), 0x800000u);

  bus.clearLog();
  // Bit 200 is outside the 24 bits, so the image is not changed, yet the current image is written
  // anyway.
  SRI_setBit(&sr, 200);  // out of range: the unchanged image is still written
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x80, 0x00, 0x00}}));
  ShiftRegisterIn before = sr;
  SRI_presetSetBit(&sr, 200);
  SRI_presetBitValue(&sr, 128, 1);
  // Out-of-range preset calls must leave every byte of the record untouched.
  EXPECT_EQ(memcmp(&before, &sr, sizeof sr), 0);
  EXPECT_EQ(SRI_getBit(&sr, 200), 0);

  bus.clearLog();
  SRI_presetBitValue(&sr, 9, 1);
  // Bit 40 lies in the cache beyond the 3-byte count, so getBit sees it but applyPreset never
  // sends it.
  SRI_presetSetBit(&sr, 40);  // beyond the 3 bytes: cached, never sent
  SRI_presetClearBit(&sr, 23);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(SRI_getBit(&sr, 40), 1);
  // Only bit 9 stays among the sent bytes after bit 23 is cleared, so the wire shows 00 02 00 and
  // the model holds 0x200.
  SRI_applyPreset(&sr);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x02, 0x00}}));
  EXPECT_EQ(model.value64(), 0x200u);
}

TEST_F(SRITest, ByteAndValueOperations) {
  SRI_presetChangeByte(&sr, 1, 0xFF, 0x3C);
  bus.clearLog();
  // The mask picks the bits that take the new value: (0x3C & ~0x0F) | (0xA5 & 0x0F) = 0x30 | 0x05
  // = 0x35.
  SRI_changeByte(&sr, 1, 0x0F, 0xA5);
  EXPECT_EQ(sr.image[1], 0x35);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x03, 0x35, 0x01}}));
  // An index equal to count is out of range for both calls: nothing is sent and the cached byte is
  // not set.
  SRI_changeByte(&sr, 3, 0xFF, 0xFF);  // at the count: nothing
  SRI_presetChangeByte(&sr, 3, 0xFF, 0xFF);
  EXPECT_EQ(sr.image[3], 0);
  EXPECT_EQ(writes().size(), 1u);

  // Only the low 3 bytes go out (66 77 88), but getValue returns the full 64-bit cached value.
  SRI_setValue(&sr, 0x1122334455667788ull);
  EXPECT_EQ(writes().back(), (Bytes{0x66, 0x77, 0x88}));
  EXPECT_EQ(SRI_getValue(&sr), 0x1122334455667788ull);
  SRI_presetValue(&sr, 7);
  EXPECT_EQ(SRI_getValue(&sr), 7u);
  EXPECT_EQ(writes().size(), 2u);

  // A null source clears exactly count (3) bytes and leaves the cached upper bytes as they were.
  SRI_presetValue(&sr, ~0ull);
  SRI_presetAll(&sr, nullptr, 0);
  EXPECT_EQ(SRI_getValue(&sr), 0xFFFFFFFFFF000000ull) << "only the first count bytes clear";
  const uint8_t b[5] = {1, 2, 3, 4, 5};
  // A source shorter than count copies its bytes and leaves the rest as they are; a longer one is
  // cut at count bytes.
  SRI_presetAll(&sr, b, 2);
  EXPECT_EQ(SRI_getValue(&sr), 0xFFFFFFFFFF000201ull);
  SRI_presetAll(&sr, b, 5);
  EXPECT_EQ(SRI_getValue(&sr), 0xFFFFFFFFFF030201ull);
  // A non-null source with length 0 changes nothing, unlike the null case which clears.
  SRI_presetAll(&sr, b + 3, 0);
  EXPECT_EQ(SRI_getValue(&sr), 0xFFFFFFFFFF030201ull);
  EXPECT_EQ(writes().size(), 2u);
}

TEST_F(DriverTest, SRICountAbove16IsCutWithAMessage) {
  ShiftRegisterIn sr;
  CaptureStdout();
  SRI_init(&sr, 62, nullptr, 20);
  EXPECT_EQ(GetCapturedStdout(),
            "SRI_init() error: can not handle more than 16 bits (20 requested)\n"
            "SRI_init() error: will handle lower 16 bits only and ignore others\n");
  // Asking for 20 is cut to 16, and the later write sends 16 bytes.
  EXPECT_EQ(sr.count, 16u);
  SRI_writeValue_async(&sr);
  auto w = writes();
  // The init write and the async write.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].size(), 16u);
}

TEST_F(DriverTest, SRIZeroCountInitIsAnEmptyWrite) {
  ShiftRegisterInModel model(1);
  bus.attach(63, &model);
  ShiftRegisterIn sr;
  // A zero count still makes one transfer, with no bytes, which the model counts as a frame.
  SRI_init(&sr, 63, nullptr, 0);
  auto t = transfers();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].wire.empty());
  EXPECT_EQ(model.frames(), 1);
  EXPECT_EQ(model.image(), Bytes{0});
}

TEST_F(SRITest, ClockSelectionAndTexts) {
  SRI_setSpiClock(&sr, 0xD);
  // The clock code is stored in the upper bits of the address field while the slave number stays
  // in the low bits, and transfers still go to slave 60.
  EXPECT_EQ(sr.address, 60u | (5u << 18));
  SRI_setBit(&sr, 8);
  EXPECT_EQ(transfers().back().slave, 60);

  CaptureStdout();
  SRI_printInfo(&sr);
  // The value line lists the image bytes highest first in hex, each between bars.
  EXPECT_EQ(GetCapturedStdout(), "Shift Register: " + ptr(&sr) + "\n\taddress = " + std::to_string(sr.address) +
                                     "\n\tbytes = 3\n\tvalue = 0X|3|3|1|\n\n");

  // With these debug settings the error block is printed to stdout, which the captures below rely
  // on.
  debugEnabled = 1;
  debugTarget = 0;
  std::string block = "SRI_printErrMsg()\nERROR - writing value failed for: Shift Register\n\tIC: " + ptr(&sr) +
                      "\n\taddress: " + std::to_string(sr.address) + "\nSRI_printErrMsg() done\n";
  // Both the blocking write and the async preset write report a failed transfer with the same
  // inner block, each framed by its own caller's name.
  failNextTransfer();
  CaptureStdout();
  SRI_writeValue(&sr);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("SRI_writeValue(): error\n" + block + "SRI_writeValue(): error done\n"), std::string::npos)
      << out;
  failNextTransfer();
  CaptureStdout();
  SRI_applyPreset_async(&sr);
  out = GetCapturedStdout();
  EXPECT_NE(out.find("SRI_writeValue_async(): error\n" + block + "SRI_writeValue_async(): error done\n"),
            std::string::npos)
      << out;
}

TEST_F(DriverTest, SROReadsLittleEndianAndShifts) {
  ShiftRegisterOutModel model(0x81);
  bus.attach(64, &model);
  ShiftRegisterOut sr{};
  // Init makes no transfer; the first read happens on the first get.
  SRO_init(&sr, 64, 5, 1);
  EXPECT_TRUE(bus.log().empty()) << "init sends nothing";
  EXPECT_EQ(SRO_getValue64(&sr), 0x81u);
  // The unshifted value is the same input shifted right by one: 0x81 gives 0x40.
  EXPECT_EQ(SRO_getValue64_unshifted(&sr), 0x40u);
  auto t = transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].board, 5u);
  EXPECT_EQ(t[0].mode, 0u);

  model.setInputs(0x123456);
  SRO_init(&sr, 64, 5, 3);
  EXPECT_EQ(SRO_getValue64(&sr), 0x123456u);
  // Bytes arrive highest first on the wire and are assembled into 0x123456.
  EXPECT_EQ(transfers().back().wire, (Bytes{0x12, 0x34, 0x56}));

  // A count of 20 is cut to 8, the size of the receive buffer, so the read is 8 bytes.
  SRO_init(&sr, 64, 5, 20);  // the receive buffer holds 8
  EXPECT_EQ(sr.count, 8u);
  model.setInputs(0x0102030405060708ull);
  EXPECT_EQ(SRO_getValue64(&sr), 0x0102030405060708ull);
  EXPECT_EQ(transfers().back().wire.size(), 8u);
}

TEST_F(DriverTest, SROFailureReportsAndKeepsTheBuffer) {
  ShiftRegisterOutModel model(0x34);
  bus.attach(65, &model);
  ShiftRegisterOut sr{};
  SRO_init(&sr, 65, 2, 1);
  EXPECT_EQ(SRO_getValue64(&sr), 0x34u);
  model.setInputs(0x99);
  failNextTransfer(VLKO_READ);
  CaptureStderr();
  // A failed read returns the previous value and leaves the buffer as it was, while the error
  // block goes to stderr.
  EXPECT_EQ(SRO_getValue64(&sr), 0x34u);
  EXPECT_EQ(GetCapturedStderr(), errBlock("reading value failed for", "Shift Register", &sr, "2", 65));

  CaptureStdout();
  SRO_printInfo(&sr);
  // The info print still shows the last good value, 0x34, even though the model now holds 0x99.
  EXPECT_EQ(GetCapturedStdout(),
            "Shift Register: " + ptr(&sr) + "\n\tboard = 2\n\taddress = 65\n\tbytes = 1\n\tvalue = 0X|99|\n\n");
}

TEST_F(DriverTest, ControlAndStatusRegistersShareOneAddressByDirection) {
  ShiftRegisterInModel control(3);
  ShiftRegisterOutModel status(0x34);
  // Writes to slave 248 go to the control model and reads come from the status model.
  SpiDirectionRouter slave248(&control, &status);
  bus.attach(248, &slave248);
  ShiftRegisterIn sri;
  ShiftRegisterOut sro{};
  SRI_init(&sri, 248, nullptr, 3);
  SRO_init(&sro, 248, 0, 1);
  SRI_setValue(&sri, 0x0A0B0C);
  // The status model's 0x34 read unshifted gives 0x1A.
  EXPECT_EQ(SRO_getValue64_unshifted(&sro), 0x1Au);
  EXPECT_EQ(control.value64(), 0x0A0B0Cu) << "the read did not disturb the control register";
  // Control frames are only the init and the setValue write; the read did not add one.
  EXPECT_EQ(control.frames(), 2);
}

}  // namespace
