// Time-domain captures and the streaming run against the simulated board:
// the settings' limits, the commands and arming, the codes of known inputs,
// and a streamed block pulled through the block sender.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/AD9268.h"
#include "drivers/AD9467.h"
#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "foundation/vlmem.h"
#include "platform/fsroot.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_exec_blockdata.h"
#include "sim/sampling/sampling_td.h"
#include "tests/boards_sampling/adfpga_fixture.h"
#include "tests/support/error_queue.h"

namespace {

using Call = SamplingDeviceCall;

// A channel A sine at a quarter of the sample rate and a DC level on B.
constexpr double kAmplitude = 0.4;  // V: a quarter of the 1.6 V span, 16384 counts
constexpr double kDcB = -0.2;       // V: -8192 counts

// Every test starts from a version 1 board with the inputs below, and any streaming run is aborted
// before the base teardown.
class AdfpgaTd : public AdfpgaTest {
 protected:
  void SetUp() override { init(1); }
  void TearDown() override {
    TAVO_ADFPGA_abort(&rec);
    AdfpgaTest::TearDown();
  }
  // Each call re-creates the event, refills the arena from an empty pool and sets both inputs. It
  // then clears the bus and device logs, so a test sees only its own traffic.
  void init(int version) {
    if (rec.txEvent.impl) rt_event_delete(&rec.txEvent);
    start(version);
    vlmemAllocated = 0;
    deviceStatusRegistersInit(&regs);
    ASSERT_EQ(TAVO_ADFPGA_init(&rec, &regs, version), 0);
    // Version 3 releases the FPGA last: its soft core needs a moment to boot.
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    SamplingSignal a;
    a.amplitude = kAmplitude;
    // A sine at a quarter of the sample rate repeats every four samples, which is what
    // expectedWord relies on.
    a.frequency = rec.baseSampleFrequency / 4;
    SamplingSignal b;
    b.dc = kDcB;
    sb.setAnalogInput(0, sampling_testSignal(a));
    sb.setAnalogInput(1, sampling_testSignal(b));
    bus.clearLog();
    sb.clearLogs();
  }
  // The word the board sends for ADC sample n of the inputs above, offset binary.
  static uint32_t expectedWord(uint64_t n) {
    static const uint16_t sine[4] = {0x8000, 0xC000, 0x8000, 0x4000};
    return uint32_t(sine[n % 4]) | uint32_t(0x6000) << 16;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sb.commands()) out.push_back(c.text);
    return out;
  }
  std::vector<Call> calls(Call::Op op) const {
    std::vector<Call> out;
    for (auto& c : sb.deviceCalls())
      if (c.op == op) out.push_back(c);
    return out;
  }
  std::string fpgalog() const {
    std::ifstream f(fsroot_path("/velmora/temp/fpgalog"));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Versions below 3 have one AD9268, so the adc argument is ignored there. Version 3 selects the
  // chosen AD9467 around the call. An ASSERT failure only returns from this helper.
  void setTestMode(int adc, uint32_t mode) {
    if (rec.version < 3) {
      ASSERT_EQ(AD9268_setTestMode(&rec.adcAD9268, mode), 0);
      return;
    }
    ADFPGA_2_select_ADC(&rec, adc);
    ASSERT_EQ(AD9467_setTestMode(adc == 0 ? &rec.ad9467A : &rec.ad9467B, mode), 0);
    ADFPGA_2_deselect_ADCs(&rec);
  }
  DeviceStatusRegisters regs{};
};

TEST(AdfpgaTdSettings, SamplesCountAndDividerLimits) {
  // A zeroed record is enough for the setters and getters.
  TAVO_ADFPGA b{};
  const struct {
    uint32_t in, out;
  } counts[] = {{0, 0}, {1, 2}, {3, 2}, {1024, 1024}, {1025, 1024}, {0x200000, 0x200000}, {0x200001, 0x200000},
                {0x300000, 0x200000}, {0xFFFFFFFF, 0x200000}};
  for (auto c : counts) {
    EXPECT_EQ(TAVO_ADFPGA_setTdSamplesCount(&b, c.in), 0);
    EXPECT_EQ(TAVO_ADFPGA_getTdSamplesCount(&b), c.out) << c.in;
  }
  const struct {
    uint32_t in, out;
  } dividers[] = {{0, 1}, {1, 1}, {7, 7}, {2000000, 2000000}, {2000001, 2000000}, {3000000, 2000000}};
  for (auto d : dividers) {
    EXPECT_EQ(TAVO_ADFPGA_setTdDivider(&b, d.in), 0);
    EXPECT_EQ(TAVO_ADFPGA_getTdDivider(&b), d.out) << d.in;
  }
}

TEST(AdfpgaTdSettings, TimeOutInWholeMicrosecondsSaturating) {
  const struct {
    double fs;
    uint32_t count, divider;
    uint32_t us;
  } cases[] = {
      {125e6, 1024, 1, 2000009},          // 9.8304 us of capture with its margin
      {250e6, 1024, 1, 2000004},          // 4.9152 us
      {125e6, 0x200000, 1, 2020132},      // 20132.66 us
      {125e6, 1000000, 1000, 11600000},   // 9.6 s
      {125e6, 0x200000, 2000000, 0xFFFFFFFFu},  // 4e10 us would wrap 32 bits
      {125e6, 0x200000, 213233, 4294947319u},   // just below the top
      {125e6, 0x200000, 213234, 0xFFFFFFFFu},   // just past it
  };
  // The time-out is the capture time count x divider / fs, times 1.2, plus 2 s, truncated to whole
  // microseconds. For the first case, 1024 / 125 MHz = 8.192 us, times 1.2 is 9.8304 us, which
  // gives 2,000,009.
  for (auto c : cases) {
    TAVO_ADFPGA b{};
    b.baseSampleFrequency = c.fs;
    b.tdSamplesCount = c.count;
    b.tdDivider = c.divider;
    EXPECT_EQ(TAVO_ADFPGA_tdTimeout_us(&b), c.us) << c.fs << " " << c.count << " " << c.divider;
  }
}

TEST_F(AdfpgaTd, CaptureArmsSwitchesToOffsetBinaryAndSendsTheSevenCommands) {
  ASSERT_TRUE(sb.ad9268().twosComplement()) << "start-up leaves two's complement";
  ASSERT_EQ(TAVO_ADFPGA_setTdDivider(&rec, 5), 0);
  ASSERT_EQ(TAVO_ADFPGA_captureTdSamples(&rec), 0);
  EXPECT_FALSE(sb.ad9268().twosComplement());
  auto writes = calls(Call::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].text, "4096,0,2,1\n");
  auto ioctls = calls(Call::Ioctl);
  ASSERT_GE(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0].request, 0xE005);
  EXPECT_EQ(ioctls[0].value, 2000049u);  // 1024 x 5 samples at 125 MHz, x 1.2, + 2 s
  // dmad carries the divider and dmas the sample count, 1024 by default.
  EXPECT_EQ(commands(), (std::vector<std::string>{"dbg0", "muxr", "muxaa", "muxba", "dmad5", "muxe", "dmas1024"}));
  for (const Call& r : calls(Call::Read)) EXPECT_TRUE(r.primary);
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_CLOSED);
  EXPECT_EQ(rtdm_open_count("vl_ssc_adc_driver"), 0);
  uint16_t* buf = nullptr;
  // 1024 samples of 2 bytes each are 2048 bytes per channel.
  EXPECT_EQ(TAVO_ADFPGA_getTdBuffer(&rec, 0, &buf), 2048);
  EXPECT_EQ(buf, rec.tdBufA);
  EXPECT_EQ(TAVO_ADFPGA_getTdBuffer(&rec, 1, &buf), 2048);
  EXPECT_EQ(buf, rec.tdBufB);
}

// Versions 1 (one AD9268 for both channels) and 3 (an AD9467 per channel).
TEST_F(AdfpgaTd, KnownInputsGiveOffsetBinaryCodesOfEveryDthSample) {
  for (int version : {1, 3}) {
    for (uint32_t divider : {1u, 3u, 10u}) {
      // Re-initialising each round switches version and resets the inputs and logs.
      init(version);
      TAVO_ADFPGA_setTdSamplesCount(&rec, 64);
      TAVO_ADFPGA_setTdDivider(&rec, divider);
      sb.setReadChunk(40);  // words split over several reads
      ASSERT_EQ(TAVO_ADFPGA_captureTdSamples(&rec), 0) << version << " " << divider;
      ASSERT_EQ(TAVO_ADFPGA_getTdBufferSize(&rec, 0), 64u);
      ASSERT_EQ(TAVO_ADFPGA_getTdBufferSize(&rec, 1), 64u);
      for (uint32_t i = 0; i < 64; ++i) {
        // Buffer index i holds ADC sample i x divider. With divider 3, i = 1 takes sample 3, whose
        // A half is 0x4000.
        const uint32_t w = expectedWord(uint64_t(i) * divider);
        ASSERT_EQ(rec.tdBufA[i], w & 0xFFFF) << version << " d " << divider << " i " << i;
        ASSERT_EQ(rec.tdBufB[i], w >> 16) << version << " d " << divider << " i " << i;
      }
    }
  }
}

// The words arrive once the last sample is taken: n x divider base periods.
TEST_F(AdfpgaTd, CaptureTakesItsSamplingTime) {
  for (uint32_t divider : {1u, 1024u}) {
    TAVO_ADFPGA_setTdSamplesCount(&rec, 4000);
    TAVO_ADFPGA_setTdDivider(&rec, divider);
    const uint64_t t0 = platform_clock_ns();
    ASSERT_EQ(TAVO_ADFPGA_captureTdSamples(&rec), 0) << divider;
    // For divider 1024: 4000 x 1024 / 125 MHz = 32.768 ms, allowed 1 % plus 1 us.
    const double want = 4000.0 * divider / rec.baseSampleFrequency;
    EXPECT_NEAR(double(platform_clock_ns() - t0) * 1e-9, want, want * 0.01 + 1e-6) << divider;
  }
}

TEST_F(AdfpgaTd, InputsAreCodedAsTheAdcOutputModeSays) {
  // Only a raw transfer keeps two's complement: the captures switch it off.
  SamplingSignal s;
  s.dc = -0.2;  // -8192 counts
  sb.setAnalogInput(0, sampling_testSignal(s));
  s.dc = 2.0;  // beyond full scale: clipped
  sb.setAnalogInput(1, sampling_testSignal(s));
  const struct {
    bool twos;
    uint16_t a, b;
  } cases[] = {{true, 0xE000, 0x7FFF}, {false, 0x6000, 0xFFFF}};
  for (auto c : cases) {
    if (c.twos)
      TAVO_ADFPGA_ADC_setOutputMode2Complement(&rec);
    else
      TAVO_ADFPGA_ADC_setOutputModeOffsetBinary(&rec);
    uint32_t words[4] = {};
    ASSERT_EQ(TAVO_ADFPGA_listenSsc_nonrt(&rec, sizeof words, 100000), 0);
    // The commands are sent by hand so that the format chosen above is not switched by a capture
    // call.
    ASSERT_EQ(TAVO_ADFPGA_fpgaCommandF(&rec, "dbg0,muxr,muxaa,muxba,dmad1,muxe,dmas4"), 0);
    int32_t got = 0;
    ASSERT_EQ(TAVO_ADFPGA_receiveAll(&rec, words, sizeof words, &got, 0), 0);
    TAVO_ADFPGA_closeSsc(&rec);
    ASSERT_EQ(got, int32_t(sizeof words));
    for (uint32_t w : words) {
      EXPECT_EQ(w & 0xFFFF, c.a) << c.twos;
      EXPECT_EQ(w >> 16, c.b) << c.twos;
    }
  }
}

TEST_F(AdfpgaTd, AdcTestModesReplaceTheInputPerChannel) {
  const struct {
    int version;
    uint32_t modeA, modeB, divider;
    uint16_t a0, a1, b0, b1;  // samples 0 and 1 of each buffer
  } cases[] = {
      {1, 7, 7, 1, 0x0000, 0xFFFF, 0x0000, 0xFFFF},
      {1, 4, 4, 1, 0x5555, 0xAAAA, 0x5555, 0xAAAA},
      {1, 7, 7, 2, 0x0000, 0x0000, 0x0000, 0x0000},  // every second sample: constant
      {1, 4, 4, 3, 0x5555, 0xAAAA, 0x5555, 0xAAAA},
      {3, 4, 0, 1, 0x5555, 0xAAAA, 0x6000, 0x6000},  // B still converts its input
      {3, 7, 4, 1, 0x0000, 0xFFFF, 0x5555, 0xAAAA},  // each AD9467 its own mode
      {3, 4, 7, 2, 0x5555, 0x5555, 0x0000, 0x0000},
  };
  for (auto c : cases) {
    init(c.version);
    setTestMode(0, c.modeA);
    // On version 1 the single AD9268 serves both channels, so modeB is not applied separately.
    if (c.version >= 3) setTestMode(1, c.modeB);
    TAVO_ADFPGA_setTdSamplesCount(&rec, 16);
    TAVO_ADFPGA_setTdDivider(&rec, c.divider);
    ASSERT_EQ(TAVO_ADFPGA_captureTdSamples(&rec), 0);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(rec.tdBufA[i], i % 2 ? c.a1 : c.a0) << c.version << " case " << c.modeA << "/" << c.divider << " " << i;
      EXPECT_EQ(rec.tdBufB[i], i % 2 ? c.b1 : c.b0) << c.version << " case " << c.modeB << "/" << c.divider << " " << i;
    }
  }
}

TEST_F(AdfpgaTd, SscTestPatternFillsBothBuffersWithoutTouchingTheAdcFormat) {
  TAVO_ADFPGA_setTdSamplesCount(&rec, 1024);
  TAVO_ADFPGA_setTdDivider(&rec, 9);
  ASSERT_EQ(TAVO_ADFPGA_captureSSCTestSamples(&rec), 0);
  EXPECT_TRUE(sb.ad9268().twosComplement());
  // The pattern capture sends the single test command, but it uses the same configuration line as
  // a sample capture.
  EXPECT_EQ(commands(), std::vector<std::string>{"test0x55555555"});
  ASSERT_EQ(calls(Call::Write).at(0).text, "4096,0,2,1\n");
  ASSERT_EQ(TAVO_ADFPGA_getTdBufferSize(&rec, 1), 1024u);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(rec.tdBufA[i], i % 2 ? 0xAAAA : 0x5555) << i;
    ASSERT_EQ(rec.tdBufB[i], i % 2 ? 0xAAAA : 0x5555) << i;
  }
}

// A board that stops after 100 words: the reader times out, logs, and the
// sizes count only what arrived, so an older capture is not served as new.
TEST_F(AdfpgaTd, ShortCaptureTimesOutLogsAndCountsOnlyTheArrivedSamples) {
  const struct {
    int (*capture)(TAVO_ADFPGA*);
    const char* name;
  } cases[] = {{TAVO_ADFPGA_captureTdSamples, "TAVO_ADFPGA_captureTdSamples"},
               {TAVO_ADFPGA_captureSSCTestSamples, "TAVO_ADFPGA_captureSSCTestSamples"}};
  for (auto c : cases) {
    init(1);
    // The complete capture first sets both sizes to 1024, so a short capture must visibly replace
    // them.
    ASSERT_EQ(c.capture(&rec), 0);  // a complete capture first
    ASSERT_EQ(TAVO_ADFPGA_getTdBufferSize(&rec, 0), 1024u);
    std::remove(fsroot_path("/velmora/temp/fpgalog").c_str());
    // 400 bytes are 100 words, so each channel gets 100 samples, or 200 bytes.
    sb.setDataLimit(400);
    TAVO_ADFPGA_setTdDivider(&rec, 2);
    const uint64_t t0 = platform_clock_ns();
    EXPECT_EQ(c.capture(&rec), -365) << c.name;
    EXPECT_GE(platform_clock_ns() - t0, uint64_t(2000000) * 1000) << "waited for the time-out";
    EXPECT_EQ(TAVO_ADFPGA_getTdBufferSize(&rec, 0), 100u) << c.name;
    EXPECT_EQ(TAVO_ADFPGA_getTdBufferSize(&rec, 1), 100u) << c.name;
    uint16_t* buf = nullptr;
    EXPECT_EQ(TAVO_ADFPGA_getTdBuffer(&rec, 0, &buf), 200);
    EXPECT_EQ(fpgalog(), std::string(c.name) + "(): FPGA data reception timed out\n" + c.name +
                             "(): tdSamplesCount 1024, tdDivider 2, tmo_us 2000019\n\n");
    EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_CLOSED);
    EXPECT_EQ(rtdm_open_count("vl_ssc_adc_driver"), 0);
  }
}

TEST_F(AdfpgaTd, DeviceThatCannotOpenFailsWithoutCommandsOrLog) {
  // The first capture succeeds, so the zero size after the refused open shows that the refusal
  // resets it.
  ASSERT_EQ(TAVO_ADFPGA_captureTdSamples(&rec), 0);
  sb.setOpenRefusal(-ENODEV);
  sb.clearLogs();
  EXPECT_EQ(TAVO_ADFPGA_captureTdSamples(&rec), -200);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(TAVO_ADFPGA_getTdBufferSize(&rec, 0), 0u);
  EXPECT_EQ(fpgalog(), "");
}

TEST_F(AdfpgaTd, FvstModesArmAndCommandButReadNothing) {
  for (auto capture : {TAVO_ADFPGA_captureFavstSamples, TAVO_ADFPGA_captureFbvstSamples}) {
    sb.clearLogs();
    EXPECT_EQ(capture(&rec), 0);
    // Both modes send the sample-capture commands with divider 1, make only the arming read, and
    // leave the device closed.
    EXPECT_EQ(commands(), (std::vector<std::string>{"dbg0", "muxr", "muxaa", "muxba", "dmad1", "muxe", "dmas1024"}));
    auto reads = calls(Call::Read);
    ASSERT_EQ(reads.size(), 1u);  // the arming read only
    EXPECT_EQ(reads[0].value, 0u);
    EXPECT_EQ(rtdm_open_count("vl_ssc_adc_driver"), 0);
  }
}

// ---- streaming

int chunk(void* board, unsigned count, unsigned offset, void* data) {
  return TAVO_ADFPGA_handler(static_cast<TAVO_ADFPGA*>(board), count, offset, data);
}
int done(void* board, const char*) { return TAVO_ADFPGA_endHMode(static_cast<TAVO_ADFPGA*>(board)); }

class AdfpgaStream : public AdfpgaTd {
 protected:
  // The block sender reports its errors into this queue; the hook is removed before the base
  // teardown.
  void SetUp() override {
    AdfpgaTd::SetUp();
    scpi_initErrorQueue(&queue);
    scpi_exec_bd_setErrorQueue(&queue);
    scpi_exec_initBlockDataConfig(&tx);
  }
  void TearDown() override {
    scpi_exec_bd_setErrorQueue(nullptr);
    AdfpgaTd::TearDown();
  }
  // The block as the client gets it, pulled `room` bytes at a time; the
  // 8-byte binary framing checked and dropped. validDuring: the valid count
  // read while the run was open.
  std::vector<uint8_t> stream(int room, int32_t* validDuring = nullptr) {
    std::vector<uint8_t> out;
    scpi_exec_startBdSend_handler(&tx, unsigned(TAVO_ADFPGA_getHBytes(&rec)), chunk, &rec, done, &rec);
    std::vector<char> buf(static_cast<size_t>(room));
    // The sender is pumped until its active flag drops. The guard stops a block that never ends.
    for (int guard = 0; tx.flags & BD_FLAG_ACTIVE; ++guard) {
      if (guard > 100000) {
        ADD_FAILURE() << "the block never ended";
        break;
      }
      const int n = scpi_exec_handleBlockDataSend(&tx, buf.data(), room);
      out.insert(out.end(), buf.begin(), buf.begin() + n);
      // The valid count is sampled only after the 8-byte header has gone out while the run is
      // still open.
      if (validDuring && out.size() > 8 && (tx.flags & BD_FLAG_ACTIVE)) *validDuring = TAVO_ADFPGA_getValidSscBytes(&rec);
    }
    EXPECT_GE(out.size(), 8u);
    uint32_t length = 0;
    // Bytes 4 to 7 of the header hold the block length in host byte order.
    std::memcpy(&length, out.data() + 4, 4);
    EXPECT_EQ(length, uint32_t(TAVO_ADFPGA_getHBytes(&rec)));
    out.erase(out.begin(), out.begin() + 8);
    return out;
  }
  ScpiErrorQueue queue{};
  BlockDataTransfer tx{};
};

TEST_F(AdfpgaStream, BothChannelsStreamTheBoardsWordsByteForByte) {
  TAVO_ADFPGA_setTdDivider(&rec, 3);
  ASSERT_EQ(TAVO_ADFPGA_startHMode(&rec), 0);
  EXPECT_EQ(TAVO_ADFPGA_getHBytes(&rec), 4096);
  EXPECT_FALSE(sb.ad9268().twosComplement());
  EXPECT_EQ(commands(), (std::vector<std::string>{"dbg0", "muxr", "muxaa", "muxba", "dmad3", "muxe", "dmas1024"}));
  EXPECT_EQ(calls(Call::Write).at(0).text, "4096,0,2,1\n");
  // With divider 3: 1024 x 3 / 125 MHz = 24.576 us, times 1.2 plus 2 s, truncated to whole
  // microseconds, gives 2.000029 s.
  EXPECT_DOUBLE_EQ(rec.hModeTimeout, 2.000029);
  int32_t during = -1;
  const std::vector<uint8_t> block = stream(1001, &during);
  ASSERT_EQ(block.size(), 4096u);
  for (size_t i = 0; i < 1024; ++i) {
    uint32_t w;
    std::memcpy(&w, block.data() + 4 * i, 4);
    ASSERT_EQ(w, expectedWord(uint64_t(i) * 3)) << i;
  }
  // Reads go straight into the block, in whole words, never past the room.
  for (const Call& r : calls(Call::Read)) {
    EXPECT_TRUE(r.primary);
    EXPECT_EQ(r.value % 4, 0u);
    EXPECT_LE(r.value, 1000u);
  }
  // The valid count stays 0 while the run is open and becomes the full 4096 bytes only after it
  // ends.
  EXPECT_EQ(during, 0);
  EXPECT_EQ(TAVO_ADFPGA_getValidSscBytes(&rec), 4096);
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_CLOSED);
  EXPECT_EQ(rtdm_open_count("vl_ssc_adc_driver"), 0);
  EXPECT_TRUE(drainErrorQueue(&queue).empty());
}

TEST_F(AdfpgaStream, OneChannelStreamsItsHalvesFromWholeWords) {
  const struct {
    void (*select)(TAVO_ADFPGA*);
    int shift;
  } cases[] = {{[](TAVO_ADFPGA* b) { TAVO_ADFPGA_setTdChannelAOnly(b); }, 0},
               {[](TAVO_ADFPGA* b) { TAVO_ADFPGA_setTdChannelBOnly(b); }, 16}};
  // Each case starts a new board and a fresh sender, because the previous run has ended.
  for (auto c : cases) {
    init(1);
    scpi_exec_initBlockDataConfig(&tx);
    c.select(&rec);
    ASSERT_EQ(TAVO_ADFPGA_startHMode(&rec), 0);
    EXPECT_EQ(TAVO_ADFPGA_getHBytes(&rec), 2048);
    EXPECT_EQ(calls(Call::Write).at(0).text, "4096,0,2,1\n") << "both channels always travel";
    const std::vector<uint8_t> block = stream(700);
    ASSERT_EQ(block.size(), 2048u);
    for (size_t i = 0; i < 1024; ++i) {
      uint16_t v;
      std::memcpy(&v, block.data() + 2 * i, 2);
      // Channel A takes the low half of each word and channel B the high half.
      ASSERT_EQ(v, uint16_t(expectedWord(i) >> c.shift)) << c.shift << " " << i;
    }
    EXPECT_EQ(TAVO_ADFPGA_getValidSscBytes(&rec), 4096);
  }
}

TEST_F(AdfpgaStream, OneChannelChunkReadsTwiceTheAskUpToTheLocalBuffer) {
  const struct {
    unsigned ask;
    uint64_t read;
    int placed;
  } cases[] = {{400, 800, 400}, {3000, 4096, 2048}, {2048, 4096, 2048}, {7, 12, 6}, {1, 0, 0}};
  for (auto c : cases) {
    init(1);
    TAVO_ADFPGA_setTdChannelBOnly(&rec);
    ASSERT_EQ(TAVO_ADFPGA_startHMode(&rec), 0);
    sb.clearLogs();
    std::vector<uint8_t> dest(c.ask + 16, 0xEE);
    EXPECT_EQ(TAVO_ADFPGA_handler(&rec, c.ask, 0, dest.data()), c.placed) << c.ask;
    auto reads = calls(Call::Read);
    if (c.read == 0) {
      EXPECT_TRUE(reads.empty()) << "less than a half word asks the device nothing";
    } else {
      ASSERT_EQ(reads.size(), 1u) << c.ask;
      EXPECT_EQ(reads[0].value, c.read) << c.ask;
    }
    for (int i = 0; i < c.placed / 2; ++i) {
      uint16_t v;
      std::memcpy(&v, dest.data() + 2 * i, 2);
      // Channel B holds the DC level, so every placed half is 0x6000.
      EXPECT_EQ(v, 0x6000) << c.ask << " " << i;
    }
    EXPECT_EQ(dest[size_t(c.placed)], 0xEE) << "nothing written past the placed bytes";
    TAVO_ADFPGA_endHMode(&rec);
  }
}

// Runs that cannot complete end the block with an error instead of zeros
// passed off as samples, and leave the state failed until the end.
TEST_F(AdfpgaStream, FailedRunEndsTheBlockWithAnErrorAndLogs) {
  const struct {
    const char* what;
    int channel;       // 2 both, 1 B only
    long limit;        // bytes the board delivers, -1 all
    int openRefusal;   // device refuses the open
    int32_t hBytes;    // 0: as the start sets it
    bool fileLog;      // both channels: the time-out log file
    int32_t valid;
  } cases[] = {
      {"late data, both", 2, 2000, 0, 0, true, 2000},
      {"late data, one", 1, 2000, 0, 0, false, 2000},
      {"no device", 2, -1, -ENODEV, 0, true, 0},
      {"block longer than the run", 2, -1, 0, 8192, true, 4096},
  };
  for (auto c : cases) {
    init(1);
    scpi_exec_initBlockDataConfig(&tx);
    drainErrorQueue(&queue);
    std::remove(fsroot_path("/velmora/temp/fpgalog").c_str());
    rec.validSscBytes = 12345;  // a previous run's count
    rec.tdChannel = c.channel;
    sb.setDataLimit(c.limit);
    sb.setOpenRefusal(c.openRefusal);
    ASSERT_EQ(TAVO_ADFPGA_startHMode(&rec), 0) << c.what;
    // The longer block length is set after the start, so the run itself still delivers 4096 bytes.
    if (c.hBytes) TAVO_ADFPGA_setFpgaBytes(&rec, c.hBytes);
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> block = stream(1000);
    const std::string printed = testing::internal::GetCapturedStdout();
    debugEnabled = 0;
    EXPECT_EQ(block.size(), size_t(TAVO_ADFPGA_getHBytes(&rec))) << c.what << ": the block keeps its length";
    // Every failed run pushes exactly one -200 onto the queue.
    EXPECT_EQ(drainErrorQueue(&queue), std::vector<int>{-200}) << c.what;
    const std::string log = fpgalog();
    if (c.fileLog) {
      EXPECT_EQ(log.find("TAVO_ADFPGA_handler(): error (receiving both channels)\n"
                         "TAVO_ADFPGA_handler(): tdSamplesCount 1024, tdDivider 1\n"
                         "TAVO_ADFPGA_handler(): timeout 2.000009 s, time passed "),
                0u)
          << c.what << ": " << log;
      EXPECT_EQ(log.substr(log.size() - 4), " s\n\n") << c.what;
      EXPECT_EQ(printed.find("receiving"), std::string::npos) << c.what << ": the file only";
    } else {
      EXPECT_EQ(log, "") << c.what;
      EXPECT_NE(printed.find("TAVO_ADFPGA_handler(): error (receiving single channel)\n"
                             "TAVO_ADFPGA_handler(): timeout 2.000009 s, time passed "),
                std::string::npos)
          << c.what << ": " << printed;
    }
    EXPECT_EQ(TAVO_ADFPGA_getValidSscBytes(&rec), c.valid) << c.what;
    EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_CLOSED) << c.what;
    EXPECT_EQ(rtdm_open_count("vl_ssc_adc_driver"), 0) << c.what;
  }
}

TEST_F(AdfpgaStream, ValidBytesAreZeroWhileTheRunIsOpenAndTheRunIsFailedAfterAFailedChunk) {
  // Only 8 bytes arrive: the first chunk gets them, and the second runs into the time-out.
  sb.setDataLimit(8);
  ASSERT_EQ(TAVO_ADFPGA_startHMode(&rec), 0);
  uint8_t buf[64];
  EXPECT_EQ(TAVO_ADFPGA_handler(&rec, 64, 0, buf), 8);
  EXPECT_EQ(TAVO_ADFPGA_getValidSscBytes(&rec), 0);
  EXPECT_EQ(TAVO_ADFPGA_handler(&rec, 64, 8, buf), -365);
  EXPECT_EQ(rec.vl_ssc_state, TAVO_ADFPGA_SSC_FAILED);
  EXPECT_EQ(TAVO_ADFPGA_getValidSscBytes(&rec), 0);
  EXPECT_EQ(TAVO_ADFPGA_handler(&rec, 64, 8, buf), -1) << "a failed run stays failed";
  EXPECT_EQ(TAVO_ADFPGA_endHMode(&rec), 0);
  // Ending the run exposes the 8 bytes that did arrive as valid.
  EXPECT_EQ(TAVO_ADFPGA_getValidSscBytes(&rec), 8);
}

}  // namespace
