/*
 * Tests the SPI/GPIO layer against a simulated kernel module whose bus logs every request. Opening
 * takes an exclusive lock on the device node and sets bitrate divider 40, and closing resets the
 * descriptor to -1. Send and receive mask the address to its low byte and reverse byte order on
 * the wire. They retry a failed request once and obey both a global refusal switch and a
 * per-thread lock. Capture mode collects writes and markers into a caller's buffer in place of
 * transferring them, then sends them as batch requests once the capture is stopped.
 */
#include "foundation/vlspi.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <thread>

#include "foundation/printd.h"
#include "platform/rtapi.h"
#include "platform/rtdm.h"
#include "sim/sim.h"
#include "tests/support/tempfs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// This is the refusal text for a failed exclusive lock; it is searched as a substring because
// other debug lines may come before it.
const char kExclusive[] =
    "vlspiOpen(): could not get exclusive access to the SPI/GPIO kernel module,\n"
    "terminate all processes accessing SPI/GPIO\n";

// Checks that no call left spiMutex held, and unlocks at once so the check itself holds nothing.
bool mutexFree() {
  if (pthread_mutex_trylock(&spiMutex) != 0) return false;
  pthread_mutex_unlock(&spiMutex);
  return true;
}

// Every test starts with the layer open, a recorder attached at slave 0xFF and an empty bus log.
// Debug output is on so printed messages can be compared exactly.
class VlspiTest : public RootTest {
 protected:
  void SetUp() override {
    debugEnabled = 1;
    debugTarget = 0;
    sim_install_vlko();
    ASSERT_EQ(vlspiOpen(), 0);
    bus.attach(0x0FF, &chip);
    bus.clearLog();
  }
  void TearDown() override { vlspiClose(); }

  SpiBus& bus = sim_bus();
  SpiRecorder chip;
};

// ---- open and close

TEST(VlspiOpenTest, OpensExclusivelyAndSetsDivider40) {
  TempRoot root;
  debugEnabled = 1;
  debugTarget = 0;
  sim_install_vlko();
  CaptureStdout();
  ASSERT_EQ(vlspiOpen(), 0);
  std::string out = GetCapturedStdout();
  EXPECT_GT(vlkono, 0);
  // A successful open prints the descriptor and then the divider call, so the open itself sets
  // divider 40.
  EXPECT_EQ(out, "vlspiOpen(): fileno " + std::to_string(vlkono) + "\nvlspiSetBitrateDivider( 40 )\n");
  EXPECT_EQ(sim_bus().divider(), 40u);
  int other = rt_dev_open("vlko", O_RDWR);
  // While the layer is open, a non-blocking exclusive flock from a second descriptor must fail.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the layer holds the module's lock";
  rt_dev_close(other);
  vlspiClose();
  EXPECT_EQ(vlkono, -1);
  EXPECT_EQ(rtdm_open_count("vlko"), 0);
}

TEST(VlspiOpenTest, MissingDeviceIsReported) {
  TempRoot root;
  debugEnabled = 1;
  debugTarget = 0;
  // The first pass runs with no module installed, and the second with a module that refuses the
  // open with -ENODEV; both must print the same two lines and leave vlkono at -1.
  for (bool installed : {false, true}) {
    if (installed) {
      sim_install_vlko();
      sim_bus().refuseOpen(-ENODEV);
    }
    CaptureStdout();
    EXPECT_EQ(vlspiOpen(), -1);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "vlspiOpen(): fileno -19\nvlspiOpen(): could not open the SPI/GPIO kernel module device node\n");
    EXPECT_EQ(vlkono, -1);
  }
  // With no open device, transfers and setting requests all return -1.
  uint8_t b = 1;
  EXPECT_EQ(vlspiSend(1, 1, 0, &b), -1);
  EXPECT_EQ(vlspiReadPinState(VLKO_PIN_STATUS), -1);
  EXPECT_EQ(vlspiSetBitrateDivider(10), -1);
  EXPECT_EQ(vlspiSetChipSelectDelay(10), -1);
}

// Another process, or another descriptor of this one, owns the module: the
// open is refused, the descriptor given back and every transfer fails.
TEST(VlspiOpenTest, ModuleOwnedElsewhereIsRefused) {
  TempRoot root;
  debugEnabled = 1;
  debugTarget = 0;
  sim_install_vlko();
  SpiRecorder chip;
  sim_bus().attach(1, &chip);
  // With how 0 the lock belongs to another simulated process; with how 1 it belongs to a second
  // descriptor of this process. An open count of 1 in that case is the test's own descriptor,
  // which means the layer closed the one it was refused.
  for (int how = 0; how < 2; ++how) {
    std::unique_ptr<SimLockHolder> process;
    int fd = -1;
    if (how == 0) {
      process = std::make_unique<SimLockHolder>();
      ASSERT_TRUE(process->held());
    } else {
      fd = rt_dev_open("vlko", O_RDWR);
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    CaptureStdout();
    EXPECT_EQ(vlspiOpen(), -1);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find(kExclusive), std::string::npos) << out;
    EXPECT_EQ(vlkono, -1);
    EXPECT_EQ(rtdm_open_count("vlko"), how == 0 ? 0 : 1) << "the refused descriptor is closed";
    uint8_t b = 1, in = 0;
    EXPECT_EQ(vlspiSend(1, 1, 0, &b), -1);
    EXPECT_EQ(vlspiRecv(1, 0, 1, 0, &in), -1);
    // A refused open must not let any transfer reach the chip.
    EXPECT_TRUE(chip.events().empty());
    if (fd > 0) rt_dev_close(fd);
  }
  // Once every holder is gone, the open succeeds again.
  EXPECT_EQ(vlspiOpen(), 0) << "free again";
  vlspiClose();
}

// ---- transfers

TEST_F(VlspiTest, SendMasksTheAddressAndHandsTheBufferOver) {
  const uint8_t frame[3] = {0x01, 0x02, 0x03};
  // Address 0x2FF reaches the module as 0xFF, the inverted-CPOL mode is logged as 1 and board is
  // 0. The three bytes arrive reversed: 01 02 03 becomes 03 02 01.
  EXPECT_EQ(vlspiSend(0x2FF, 3, VLSPI_MODE_CPOL_INVERTED, frame), 0);
  auto log = bus.log(VLKO_WRITE);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].slave, 0xFF);
  EXPECT_EQ(log[0].mode, 1u);
  EXPECT_EQ(log[0].board, 0u);
  EXPECT_EQ(log[0].wire, (Bytes{0x03, 0x02, 0x01}));
  // The async variant goes through the same write request and also releases the mutex.
  EXPECT_EQ(vlspiSend_async(0xFF, 1, 0, frame), 0);
  EXPECT_EQ(bus.log(VLKO_WRITE).size(), 2u);
  EXPECT_TRUE(mutexFree());
}

TEST_F(VlspiTest, RecvPassesTheBoardWordIntoTheRecord) {
  chip.queueRead({0xAB, 0xCD});
  uint8_t buf[2] = {};
  // The queued read 0xAB, 0xCD lands reversed in buf. The board word 0x1234 and mode 4 pass
  // unchanged, and 0x4FF is masked to 0xFF.
  EXPECT_EQ(vlspiRecv(0x4FF, 0x1234, 2, 4, buf), 0);
  EXPECT_EQ(buf[0], 0xCD);
  EXPECT_EQ(buf[1], 0xAB);
  auto log = bus.log(VLKO_READ);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].slave, 0xFF);
  EXPECT_EQ(log[0].board, 0x1234u);
  EXPECT_EQ(log[0].mode, 4u);
  EXPECT_EQ(vlspiRecv_async(0xFF, 0, 2, 0, buf), 0);
}

// With one failure, the single retry succeeds and the call returns 0; with two, it returns -1. In
// both cases the retry message is printed once and exactly two requests are logged.
TEST_F(VlspiTest, FailedRequestIsRetriedOnceWithOneMessage) {
  struct Case {
    bool read;
    int failures;
    int result;
    const char* message;
  } cases[] = {
      {false, 1, 0, "vlspiSend() error: Data could not be transferred from/to kernel space, retrying...\n"},
      {false, 2, -1, "vlspiSend() error: Data could not be transferred from/to kernel space, retrying...\n"},
      {true, 1, 0, "vlspiRecv() error: Data could not be transferred from/to kernel space, retrying...\n"},
      {true, 2, -1, "vlspiRecv() error: Data could not be transferred from/to kernel space, retrying...\n"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "read " << c.read << " failures " << c.failures);
    int req = c.read ? VLKO_READ : VLKO_WRITE;
    bus.clearLog();
    bus.failNext(c.failures, -EIO, req);
    uint8_t buf[2] = {1, 2};
    CaptureStdout();
    int r = c.read ? vlspiRecv(0xFF, 0, 2, 0, buf) : vlspiSend(0xFF, 2, 0, buf);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(out, c.message);
    auto log = bus.log(req);
    ASSERT_EQ(log.size(), 2u) << "exactly one retry";
    EXPECT_EQ(log[0].result, -EIO);
    EXPECT_EQ(log[1].result, c.failures == 1 ? 0 : -EIO);
    EXPECT_TRUE(mutexFree());
  }
}

// A null data pointer is refused before any request is made and without leaving the mutex held.
TEST_F(VlspiTest, MissingDataIsRefusedWithoutARequest) {
  EXPECT_EQ(vlspiSend(0xFF, 2, 0, nullptr), -1);
  EXPECT_EQ(vlspiRecv(0xFF, 0, 2, 0, nullptr), -1);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_TRUE(mutexFree());
}

// While vlspiLock is set, send and receive return -1 with their messages, and the module-0 read is
// cancelled. The thread is reported as having no access, and no request reaches the bus until
// vlspiUnlock.
TEST_F(VlspiTest, RefusalSwitchBlocksTransfersWithTheirMessages) {
  vlspiLock();
  uint8_t b[2] = {};
  CaptureStdout();
  EXPECT_EQ(vlspiSend(0xFF, 1, 0, b), -1);
  EXPECT_EQ(vlspiRecv(0xFF, 0, 1, 0, b), -1);
  vlspiModule0Recv(2, b);
  EXPECT_EQ(vlspiAccessibleByThread(), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "vlspiSend(): Error: SPI is locked!\n"
            "vlspiRecv(): Error: SPI is locked!\n"
            "vlspiModule0Recv() cancelled as SPI1 is locked\n");
  EXPECT_TRUE(bus.log().empty());
  vlspiUnlock();
  EXPECT_EQ(vlspiSend(0xFF, 1, 0, b), 0);
  EXPECT_EQ(vlspiAccessibleByThread(), 1);
}

// The locking thread keeps full access. Any other thread's send returns -1, prints the message and
// raises a flag that vlspiMutexLockFailed reports once and then clears.
TEST_F(VlspiTest, ThreadLockRefusesOtherThreadsUnlessBypassed) {
  vlspiLockForThread();
  uint8_t b = 7;
  EXPECT_EQ(vlspiSend(0xFF, 1, 0, &b), 0) << "the owning thread continues";
  EXPECT_EQ(vlspiAccessibleByThread(), 1);

  // The transfer runs on a fresh thread that is joined at once; -2 marks values the thread never
  // set.
  auto other = [&] {
    int r = -2, acc = -2;
    std::thread t([&] {
      acc = vlspiAccessibleByThread();
      r = vlspiSend(0xFF, 1, 0, &b);
    });
    t.join();
    return std::pair{r, acc};
  };
  CaptureStdout();
  auto [r, acc] = other();
  EXPECT_EQ(GetCapturedStdout(), "vlspiSend() error: SPI mutex is locked by another thread\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(acc, 0);
  EXPECT_EQ(vlspiMutexLockFailed(), 1);
  EXPECT_EQ(vlspiMutexLockFailed(), 0) << "read and cleared";

  // Between Pause and Resume, other threads get through as if unlocked.
  vlspiPauseLockForThread();
  auto [r2, acc2] = other();
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(acc2, 1);
  vlspiResumeLockForThread();

  vlspiUnlockForThread();
  auto [r3, acc3] = other();
  EXPECT_EQ(r3, 0);
  EXPECT_EQ(acc3, 1);
  // Three writes reach the bus: the owner's, the one made while paused and the one made after
  // unlocking.
  EXPECT_EQ(bus.log(VLKO_WRITE).size(), 3u);
  EXPECT_TRUE(mutexFree());
}

TEST_F(VlspiTest, ReplacementFunctionsTakeOverTransfers) {
  // These are statics because the lambdas must capture nothing to serve as plain function
  // pointers.
  static std::atomic<int> sends{0}, recvs{0};
  static unsigned seenAddr, seenBoard;
  CaptureStdout();
  vlspiRegisterSendFunction([](unsigned addr, unsigned, unsigned, const void*) {
    ++sends;
    seenAddr = addr;
    return 5;
  });
  vlspiRegisterRecvFunction([](unsigned, unsigned board, unsigned, unsigned, void*) {
    ++recvs;
    seenBoard = board;
    return 6;
  });
  EXPECT_EQ(GetCapturedStdout(), "vlspiRegisterSendFunction()\nvlspiRegisterRecvFunction()\n");
  uint8_t b = 0;
  // The replacement's return value is passed through, and the address is still masked (0x2FF
  // becomes 0xFF) before the call.
  EXPECT_EQ(vlspiSend(0x2FF, 1, 0, &b), 5);
  EXPECT_EQ(seenAddr, 0xFFu);
  EXPECT_EQ(vlspiRecv(0xFF, 9, 1, 0, &b), 6);
  EXPECT_EQ(seenBoard, 9u);
  EXPECT_TRUE(bus.log().empty());
  // Registering nullptr puts transfers back on the module path.
  vlspiRegisterSendFunction(nullptr);
  vlspiRegisterRecvFunction(nullptr);
  EXPECT_EQ(vlspiSend(0xFF, 1, 0, &b), 0);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(recvs, 1);
}

// ---- other requests

TEST_F(VlspiTest, SelectAndDeselectHoldTheChipAcrossTransfers) {
  chip.queueRead({0x42});
  const uint8_t op = 0x05;
  uint8_t st = 0;
  // Select holds slave 0xFF, so the send and receive between select and deselect log it as held
  // and share one transaction. The recorder sees Select first and Deselect last.
  EXPECT_EQ(vlspiSelectChip(0x2FF), 0);
  EXPECT_EQ(vlspiSend(0xFF, 1, 4, &op), 0);
  EXPECT_EQ(vlspiRecv(0xFF, 0, 1, 4, &st), 0);
  EXPECT_EQ(vlspiDeselectChip(), 0);
  EXPECT_EQ(st, 0x42);
  auto log = bus.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].request, VLKO_SELECT);
  EXPECT_EQ(log[0].value, 0xFFu);
  EXPECT_EQ(log[1].held, 0xFF);
  EXPECT_EQ(log[2].txn, log[1].txn);
  EXPECT_EQ(log[3].request, VLKO_DESELECT);
  auto ev = chip.events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev.front().ev, SpiRecorder::Ev::Select);
  EXPECT_EQ(ev.back().ev, SpiRecorder::Ev::Deselect);
}

TEST_F(VlspiTest, DividerAndChipSelectDelayAreClamped) {
  struct Case {
    bool divider;
    int in;
    uint32_t sent;
  } cases[] = {{true, 0, 1},   {true, 1, 1},  {true, 40, 40}, {true, 255, 255},
               {true, 300, 255}, {false, 0, 0}, {false, 17, 17}, {false, 255, 255}, {false, 300, 255}};
  // The divider is clamped to 1..255 (0 gives 1, 300 gives 255), and the chip-select delay to
  // 0..255. The printed value is the input before clamping.
  for (auto c : cases) {
    CaptureStdout();
    EXPECT_EQ(c.divider ? vlspiSetBitrateDivider(c.in) : vlspiSetChipSelectDelay(c.in), 0);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, std::string(c.divider ? "vlspiSetBitrateDivider( " : "vlspiSetChipSelectDelay( ") +
                       std::to_string(c.in) + " )\n");
    EXPECT_EQ(c.divider ? bus.divider() : bus.csDelay(), c.sent) << c.in;
    EXPECT_EQ(bus.log().back().result, 0);
  }
}

TEST_F(VlspiTest, PinStateIsTheWordOrMinusOneOnFailure) {
  bus.setPin(VLKO_PIN_REF_LD, 1);
  bus.setPin(VLKO_PIN_STATUS, 0x1F);
  EXPECT_EQ(vlspiReadPinState(VLKO_PIN_REF_LD), 1);
  EXPECT_EQ(vlspiReadPinState(VLKO_PIN_STATUS), 0x1F);
  // A pin the bus never set reads 0.
  EXPECT_EQ(vlspiReadPinState(VLKO_PIN_REF_LD_FILT), 0);
  bus.failNext(1, -EIO);
  // A failed pin request returns -1 with no retry; the next read returns the stored word again.
  EXPECT_EQ(vlspiReadPinState(VLKO_PIN_REF_LD), -1);
  EXPECT_EQ(vlspiReadPinState(VLKO_PIN_REF_LD), 1);
}

TEST_F(VlspiTest, ModuleZeroReadTakesNoLock) {
  SpiRecorder adc;
  adc.queueRead({0x81, 0x02});
  bus.setModule0(&adc);
  uint8_t buf[2] = {};
  // The test thread holds spiMutex while the module-0 read runs on another thread. The read must
  // finish within 5 seconds, which proves it never waits on the mutex.
  pthread_mutex_lock(&spiMutex);  // another transfer in progress
  auto done = std::async(std::launch::async, [&] { vlspiModule0Recv(2, buf); });
  bool finished = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  pthread_mutex_unlock(&spiMutex);
  done.wait();
  EXPECT_TRUE(finished);
  // The two ADC bytes come back reversed, as with ordinary receives.
  EXPECT_EQ(buf[0], 0x02);
  EXPECT_EQ(buf[1], 0x81);
  bus.failNext(1, -EIO);
  vlspiModule0Recv(2, buf);
  // A failed module-0 read is not retried: one request from each of the two calls.
  EXPECT_EQ(bus.log(VLKO_MODULE0_READ).size(), 2u) << "no retry";
}

TEST_F(VlspiTest, SpiTimerRequests) {
  EXPECT_EQ(vlspi_spiTimerInit(), 0);
  EXPECT_EQ(vlspi_spiTimerAllocmem(4096), 0);
  EXPECT_EQ(bus.log(VLKO_TIMER_ALLOCMEM).at(0).words, (std::vector<uint32_t>{4096, 0, 0}));
  EXPECT_EQ(vlspi_spiTimerWritemem(1, 2, 3, 0), 0);
  EXPECT_EQ(bus.log(VLKO_TIMER_WRITEMEM).at(0).words, (std::vector<uint32_t>{1, 2, 3}));
  CaptureStdout();
  EXPECT_EQ(vlspi_spiTimerStart(0x201, 10, 11, 12, 13, 14), 0);
  EXPECT_EQ(vlspi_spiTimerStop(), 0);
  EXPECT_EQ(GetCapturedStdout(), "vlspi_spiTimerStart()\nvlspi_spiTimerStop()\n");
  // Address 0x201 appears as 1 in the first word, and the five arguments fill the remaining word
  // slots as shown.
  EXPECT_EQ(bus.log(VLKO_TIMER_START).at(0).words, (std::vector<uint32_t>{1, 10, 11, 0, 0, 12, 13, 14, 78}));
  EXPECT_EQ(bus.log(VLKO_TIMER_STOP).size(), 1u);
  EXPECT_EQ(vlspi_spiTimerFreemem(), 0);
  EXPECT_EQ(vlspi_spiTimerRelease(), 0);

  using Op = int (*)();
  // A failed request makes each of these timer calls return -200.
  for (Op op : {Op(vlspi_spiTimerInit), Op(vlspi_spiTimerRelease), Op(vlspi_spiTimerFreemem),
                Op([] { return vlspi_spiTimerAllocmem(1); }), Op([] { return vlspi_spiTimerWritemem(1, 2, 3, 0); })}) {
    bus.failNext(1, -EIO);
    EXPECT_EQ(op(), -200);
  }

  debugEnabled = 0;  // this message does not go through the debug print
  bus.clearLog();
  CaptureStdout();
  // A transfer mode other than 0 is refused before any request is sent, and the message is printed
  // even with debug output off.
  EXPECT_EQ(vlspi_spiTimerWritemem(1, 2, 3, 2), -200);
  EXPECT_EQ(GetCapturedStdout(), "vlspi_spiTimerWritemem() error: SPI transfer mode nx8 = 2 not supported\n");
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(VlspiTest, StubsKeepNothing) {
  // The listener's callback must never run: adding only hands the node back, and notifying calls
  // nothing.
  VlspiInvalidationListener node{nullptr, [](void*) { FAIL() << "never called"; }, nullptr};
  EXPECT_EQ(vlspi_addInvalidationListener(&node), &node);
  vlspi_notifyInvalidationListener();
  vlspi_setCurrentAddressRoute(5);
  // The route setter keeps nothing, so the getter reports 0.
  EXPECT_EQ(vlspi_getCurrentAddressRoute(), 0u);
  EXPECT_EQ(vlspiReset(), 0);
}

// ---- slave names

TEST_F(VlspiTest, SlaveNameRegistry) {
  EXPECT_STREQ(vlspi_getSlaveName(5), "(unknown)");
  // Names are keyed by the low address byte, so 5, 0x205 and 0x405 all find the same entry.
  vlspi_addSlave(0x205, "AD5643 DAC");
  EXPECT_STREQ(vlspi_getSlaveName(5), "AD5643 DAC");
  EXPECT_STREQ(vlspi_getSlaveName(0x405), "AD5643 DAC");
  std::string forty(40, 'x');
  forty[30] = 'L';
  vlspi_addSlave(6, forty.c_str());
  // Names are cut to 31 characters.
  EXPECT_EQ(std::string(vlspi_getSlaveName(6)), forty.substr(0, 31));
  for (unsigned a = 100; a < 130; ++a) vlspi_addSlave(a, "filler");  // entries 3..32
  // The list holds 32 entries (5, 6 and 30 fillers), so a thirty-third name is dropped.
  vlspi_addSlave(200, "thirty-third");
  EXPECT_STREQ(vlspi_getSlaveName(129), "filler");
  EXPECT_STREQ(vlspi_getSlaveName(200), "(unknown)");

  vlspiClose();
  ASSERT_EQ(vlspiOpen(), 0);
  // Reopening empties the registry.
  EXPECT_STREQ(vlspi_getSlaveName(5), "(unknown)") << "the open frees the list";
}

// ---- capture

struct Entry {
  // This is the decoded form of one batch entry: three header words followed by the data bytes of
  // a write.
  uint32_t addr, len, mode;
  Bytes data;
};

// Reads a batch back into its entries; the end word must follow the last.
std::vector<Entry> parse(const uint8_t* p) {
  // Each entry starts with three 32-bit words: address, length and mode. Markers 257..259 consist
  // of the header alone, and their length word carries a parameter such as a delay. A write's data
  // follows the header, padded so the total is a multiple of 4. Parsing stops at the
  // VLSPI_CAPTURE_END word.
  std::vector<Entry> out;
  auto word = [&](size_t off) {
    uint32_t w;
    std::memcpy(&w, p + off, 4);
    return w;
  };
  size_t off = 0;
  while (word(off) != VLSPI_CAPTURE_END) {
    Entry e{word(off), word(off + 4), word(off + 8), {}};
    bool marker = e.addr >= 257 && e.addr <= 259;
    if (!marker) e.data.assign(p + off + 12, p + off + 12 + e.len);
    out.push_back(e);
    // A 5-byte write takes (12 + 5 + 3) / 4 * 4 = 20 bytes; a 3-byte write takes 16.
    off += marker ? 12 : (12 + e.len + 3) / 4 * 4;
  }
  return out;
}

class CaptureTest : public VlspiTest {
 protected:
  // The 4-byte alignment lets the capture code write 32-bit header words into the buffer.
  alignas(4) uint8_t batch[256];
  uint8_t a[3] = {1, 2, 3};
  uint8_t b[5] = {4, 5, 6, 7, 8};
};

TEST_F(CaptureTest, WithoutCaptureNothingIsTaken) {
  for (unsigned m : {VLSPI_MARKER_IOUPDATE, VLSPI_MARKER_IOUPDATE_TRIGGER, VLSPI_MARKER_DELAY})
    EXPECT_EQ(vlspi_doCapture(m, 0, 0, nullptr), 0);
  EXPECT_EQ(vlspi_doCapture(0xFF, 3, 0, a), 0);
  // A stop with no matching start is refused.
  EXPECT_EQ(vlspi_stopCapture(), -200);
}

TEST_F(CaptureTest, WritesAndMarkersAreCollectedThenSentAsOneBatch) {
  // In configuration 0, sends are recorded in place of being transferred. doCapture returns
  // nonzero for each marker it records.
  ASSERT_EQ(vlspi_startCapture(batch, sizeof batch, 0), 0);
  EXPECT_EQ(vlspiSend(0x2FF, 3, 1, a), 0);
  EXPECT_NE(vlspi_doCapture(VLSPI_MARKER_IOUPDATE, 0, 0, nullptr), 0);
  EXPECT_NE(vlspi_doCapture(VLSPI_MARKER_DELAY, 500, 0, nullptr), 0);
  EXPECT_EQ(vlspiSend(0xFF, 5, 0, b), 0);
  EXPECT_NE(vlspi_doCapture(VLSPI_MARKER_IOUPDATE_TRIGGER, 0, 0, nullptr), 0);
  EXPECT_TRUE(bus.log().empty()) << "nothing reached the module yet";
  auto e = parse(batch);
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].addr, 0xFFu);
  EXPECT_EQ(e[0].mode, 1u);
  EXPECT_EQ(e[0].data, Bytes(a, a + 3));
  EXPECT_EQ(e[1].addr, 257u);
  EXPECT_EQ(e[2].addr, 259u);
  EXPECT_EQ(e[2].len, 500u);
  EXPECT_EQ(e[3].data, Bytes(b, b + 5));
  EXPECT_EQ(e[4].addr, 258u);
  // The two writes take 16 and 20 bytes and the three markers 12 each. The reported size is 12
  // bytes beyond these entries.
  const int used = 16 + 12 + 12 + 20 + 12;
  EXPECT_EQ(vlspi_getCaptureSize(), used + 12);
  // While the capture runs, sendCapture returns 0 but sends nothing.
  EXPECT_EQ(vlspi_sendCapture(batch), 0);
  EXPECT_TRUE(bus.log().empty()) << "not while the capture runs";

  EXPECT_EQ(vlspi_stopCapture(), 0);
  // After the stop, each entry goes out in order as one batch request. Write data is reversed, and
  // the trigger marker 258 gives exactly one pulse.
  EXPECT_EQ(vlspi_sendCapture(batch), 0);
  auto log = bus.log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].request, VLKO_BATCH);
  EXPECT_EQ(log[0].wire, (Bytes{3, 2, 1}));
  EXPECT_EQ(log[1].marker, 257);
  EXPECT_EQ(log[2].marker, 259);
  EXPECT_EQ(log[3].wire, (Bytes{8, 7, 6, 5, 4}));
  EXPECT_EQ(log[4].marker, 258);
  EXPECT_EQ(bus.triggerPulses(), 1);
  EXPECT_EQ(chip.written(), (Bytes{3, 2, 1, 8, 7, 6, 5, 4}));
  // The batch is emptied by sending, and an empty batch makes no request.
  EXPECT_TRUE(parse(batch).empty()) << "emptied after sending";
  EXPECT_EQ(vlspi_sendCapture(batch), 0);
  EXPECT_EQ(bus.log().size(), 5u) << "an empty batch is not sent";
}

TEST_F(CaptureTest, ConfigurationOneRecordsAndTransfersToo) {
  // In configuration 1, doCapture returns 0, and a send is both recorded and transferred.
  vlspi_startCapture(batch, sizeof batch, 1);
  EXPECT_EQ(vlspi_doCapture(0xFF, 3, 0, a), 0);
  EXPECT_EQ(vlspiSend(0xFF, 3, 0, a), 0);
  EXPECT_EQ(parse(batch).size(), 2u);
  EXPECT_EQ(bus.log(VLKO_WRITE).size(), 1u);
  vlspi_stopCapture();
}

TEST_F(CaptureTest, FullBatchIsSentAndCaptureResumesEmpty) {
  // 16-byte entries need 28 bytes of room: two fit in 48, the third flushes.
  vlspi_startCapture(batch, 48, 0);
  for (int i = 0; i < 3; ++i) {
    uint8_t v[4] = {uint8_t(i), 0, 0, 0};
    EXPECT_EQ(vlspiSend(0xFF, 4, 0, v), 0);
  }
  auto sent = bus.log(VLKO_BATCH);
  // The third write flushed the first two as batch requests, with bytes reversed as usual (0 0 0 1
  // is the second), and was then recorded into the emptied buffer.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].wire, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(sent[1].wire, (Bytes{0, 0, 0, 1}));
  auto left = parse(batch);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].data[0], 2);
  EXPECT_EQ(vlspi_getCaptureSize(), 16 + 12);
  EXPECT_EQ(vlspi_stopCapture(), 0);
}

TEST_F(CaptureTest, EntryLargerThanTheBufferIsSentAtOnce) {
  uint8_t big[20] = {9};
  // A 20-byte write needs 12 + 20 = 32 bytes, so it is sent at once as an ordinary write, and
  // doCapture returns nonzero for it. The first data byte, 9, arrives last on the wire.
  vlspi_startCapture(batch, 32, 0);  // a 32-byte entry cannot fit even empty
  EXPECT_NE(vlspi_doCapture(0xFF, 20, 0, big), 0);
  ASSERT_EQ(bus.log(VLKO_WRITE).size(), 1u);
  EXPECT_EQ(bus.log(VLKO_WRITE)[0].wire.back(), 9);
  EXPECT_TRUE(parse(batch).empty());
  // A marker cannot be sent as a write: it is left to the caller.
  alignas(4) uint8_t tiny[16];
  vlspi_stopCapture();
  vlspi_startCapture(tiny, sizeof tiny, 0);
  // A marker that does not fit is not recorded; doCapture returns 0 and leaves it to the caller.
  EXPECT_EQ(vlspi_doCapture(VLSPI_MARKER_IOUPDATE, 0, 0, nullptr), 0);
  vlspi_stopCapture();
}

TEST_F(CaptureTest, NestingBreakAndResume) {
  // Starts nest: after two starts and one stop, sends are still being recorded.
  vlspi_startCapture(batch, sizeof batch, 0);
  vlspi_startCapture(batch, sizeof batch, 0);
  EXPECT_EQ(vlspi_stopCapture(), 0);
  EXPECT_EQ(vlspiSend(0xFF, 3, 0, a), 0);
  EXPECT_TRUE(bus.log().empty()) << "still capturing after the inner stop";

  // A break first sends the collected batch and then lets writes through. Breaks nest, a start
  // during a break is ignored and a stop during one is refused.
  EXPECT_EQ(vlspi_breakCapture(), 0);
  ASSERT_EQ(bus.log(VLKO_BATCH).size(), 1u) << "the break sends what was collected";
  EXPECT_EQ(vlspi_breakCapture(), 0);
  EXPECT_EQ(vlspiSend(0xFF, 3, 0, a), 0);
  EXPECT_EQ(bus.log(VLKO_WRITE).size(), 1u) << "writes go out during a break";
  EXPECT_EQ(vlspi_startCapture(batch, sizeof batch, 0), 0);  // ignored during a break
  CaptureStdout();
  EXPECT_EQ(vlspi_stopCapture(), -200);
  EXPECT_EQ(GetCapturedStdout(), "vlspi_stopCapture() error: can't stop capture while in break mode\n");
  // Capture resumes only when resumes match breaks, and it resumes with an empty buffer.
  EXPECT_EQ(vlspi_resumeCapture(), 0);
  EXPECT_EQ(vlspiSend(0xFF, 3, 0, a), 0);
  EXPECT_EQ(bus.log(VLKO_WRITE).size(), 2u) << "inner resume keeps the break";
  EXPECT_EQ(vlspi_resumeCapture(), 0);
  EXPECT_EQ(vlspiSend(0xFF, 3, 0, a), 0);
  EXPECT_EQ(bus.log(VLKO_WRITE).size(), 2u) << "capturing again";
  EXPECT_EQ(parse(batch).size(), 1u) << "resumed empty";

  CaptureStdout();
  // A resume beyond the breaks, or a stop beyond the starts, returns -200 with its message.
  EXPECT_EQ(vlspi_resumeCapture(), -200);
  EXPECT_EQ(vlspi_stopCapture(), 0);
  EXPECT_EQ(vlspi_stopCapture(), -200);
  EXPECT_EQ(GetCapturedStdout(),
            "vlspi_resumeCapture() error: resume exceeds break\n"
            "vlspi_stopCapture() error: stop exceeds start\n");
}

TEST_F(CaptureTest, SendingABatchFollowsTheTransferRules) {
  // Each pass fills the batch with one 3-byte write and stops the capture, so the batch is ready
  // to send.
  auto fill = [&] {
    vlspi_startCapture(batch, sizeof batch, 0);
    vlspiSend(0xFF, 3, 0, a);
    vlspi_stopCapture();
  };
  fill();
  vlspiLock();
  CaptureStdout();
  // sendCapture follows the same refusal switch, single retry and thread lock as ordinary
  // transfers. Its batch is emptied whether or not it succeeds.
  EXPECT_EQ(vlspi_sendCapture(batch), -1);
  EXPECT_EQ(GetCapturedStdout(), "vlspi_sendCapture() error: SPI is locked!\n");
  EXPECT_TRUE(parse(batch).empty()) << "emptied whatever the outcome";
  vlspiUnlock();

  fill();
  bus.failNext(2, -EIO);
  CaptureStdout();
  EXPECT_EQ(vlspi_sendCapture(batch), -1);
  EXPECT_EQ(GetCapturedStdout(),
            "vlspi_sendCapture() error: Data could not be transferred from/to kernel space, retrying...\n");
  EXPECT_TRUE(parse(batch).empty());

  fill();
  vlspiLockForThread();
  int r = 0;
  // Sending from another thread under the thread lock fails and raises the lock-failure flag.
  std::thread([&] { r = vlspi_sendCapture(batch); }).join();
  vlspiUnlockForThread();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(vlspiMutexLockFailed(), 1);
  EXPECT_TRUE(mutexFree());
}

TEST_F(CaptureTest, StartRefusesABufferTooSmallForTheEndWord) {
  // A start with a null buffer, or with one too small for the end word, is refused, and no capture
  // begins.
  EXPECT_EQ(vlspi_startCapture(nullptr, 64, 0), -200);
  EXPECT_EQ(vlspi_startCapture(batch, 2, 0), -200);
  EXPECT_EQ(vlspi_doCapture(0xFF, 3, 0, a), 0) << "no capture started";
}

}  // namespace
