/*
 * Exercises the simulated vlko device through rt_dev_open and rt_dev_ioctl, checking both what the
 * attached chip models received and what the shared bus from sim_bus logged. The fixture installs
 * the module and opens one descriptor per test, and the helpers pack address, length, mode, board
 * and buffer pointer into a SpiTransferRecord. Each test attaches SpiRecorder or SpiRouter models
 * at slave addresses, issues requests, then compares the models' ordered events with the bus log,
 * whose entries carry a transaction id, the held select and the wire bytes.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "platform/clock.h"
#include "platform/rtapi.h"
#include "platform/rtdm.h"
#include "sim/sim.h"
#include "tests/support/tempfs.h"
#include "foundation/vlspi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Ev = SpiRecorder::Ev;

class VlkoTest : public RootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim_install_vlko(), 0);
    fd = rt_dev_open("vlko", O_RDWR);
    ASSERT_GT(fd, 0);
  }
  void TearDown() override { rt_dev_close(fd); }

  // Takes the bytes by value, so the record points at this local copy, which lives until the ioctl
  // returns; board is always 0 here.
  int write(unsigned addr, Bytes buf, unsigned mode = 0) {
    SpiTransferRecord r{addr, uint32_t(buf.size()), mode, 0, buf.data()};
    return rt_dev_ioctl(fd, VLKO_WRITE, &r);
  }
  // The record points into the caller's vector, so received bytes land there; board goes through
  // to the log and to the model's events.
  int read(unsigned addr, Bytes& buf, unsigned mode = 0, unsigned board = 0) {
    SpiTransferRecord r{addr, uint32_t(buf.size()), mode, board, buf.data()};
    return rt_dev_ioctl(fd, VLKO_READ, &r);
  }
  int select(unsigned addr) { return rt_dev_ioctl(fd, VLKO_SELECT, (unsigned long)addr); }
  int release() { return rt_dev_ioctl(fd, VLKO_DESELECT, 0ul); }

  SpiBus& bus = sim_bus();
  int fd = -1;
};

// A mode-1 write sends index 2 first, so {11,22,33} goes out as 33, 22, 11; reads mirror this,
// bytes arriving as A1, A2, A3 being stored as A3, A2, A1.
TEST_F(VlkoTest, KnownFrameGoesOutHighestIndexFirstAndReadsBackInWireOrder) {
  SpiRecorder chip;
  bus.attach(0x21, &chip);
  ASSERT_EQ(write(0x21, {0x11, 0x22, 0x33}, 1), 0);
  EXPECT_EQ(chip.written(), (Bytes{0x33, 0x22, 0x11}));
  auto log = bus.log(VLKO_WRITE);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].slave, 0x21);
  EXPECT_EQ(log[0].mode, 1u);
  EXPECT_EQ(log[0].wire, (Bytes{0x33, 0x22, 0x11}));
  EXPECT_EQ(log[0].result, 0);

  chip.queueRead({0xA1, 0xA2, 0xA3});
  Bytes in(3);
  ASSERT_EQ(read(0x21, in, 0, 7), 0);
  EXPECT_EQ(in, (Bytes{0xA3, 0xA2, 0xA1})) << "the first byte received lands at the highest index";
  auto r = bus.log(VLKO_READ);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].board, 7u);
  EXPECT_EQ(r[0].wire, (Bytes{0xA1, 0xA2, 0xA3}));

  // Loopback: what was sent comes back as the same buffer.
  chip.setEcho(true);
  // With echo on, the write reverses the frame onto the wire and the read reverses the echoed
  // bytes back, so the two reversals cancel.
  Bytes frame{1, 2, 3, 4}, back(4);
  write(0x21, frame);
  read(0x21, back);
  EXPECT_EQ(back, frame);

  auto ev = chip.events();
  ASSERT_EQ(ev.size(), 12u);  // three framed transfers of select, data, deselect
  EXPECT_EQ(ev[0].ev, Ev::Select);
  EXPECT_EQ(ev[1].x.mode, 1u);
  EXPECT_FALSE(ev[1].x.held);
  EXPECT_EQ(ev[2].ev, Ev::Deselect);
  EXPECT_EQ(ev[4].x.board, 7u);
  EXPECT_NE(ev[1].x.txn, ev[4].x.txn);
}

// Holding the select makes the command at 10 and the read at 11 one transaction: the recorder sees
// a single select and deselect, and the queued C2, 20, 18 reads back reversed.
TEST_F(VlkoTest, HeldSelectSpansTwoAddressesAsOneTransaction) {
  SpiRecorder flash;  // a flash chip answers at its command and its data address
  bus.attach(10, &flash);
  bus.attach(11, &flash);
  flash.queueRead({0xC2, 0x20, 0x18});
  select(10);
  write(10, {0x9F});
  select(11);  // switch without release
  Bytes id(3);
  read(11, id);
  release();

  auto ev = flash.events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].ev, Ev::Select);
  EXPECT_EQ(ev[1].ev, Ev::Write);
  EXPECT_EQ(ev[1].x.addr, 10u);
  EXPECT_EQ(ev[2].ev, Ev::Read);
  EXPECT_EQ(ev[2].x.addr, 11u);
  EXPECT_EQ(ev[3].ev, Ev::Deselect);
  for (auto& e : ev) EXPECT_EQ(e.x.txn, ev[0].x.txn);
  EXPECT_TRUE(ev[1].x.held && ev[2].x.held);
  EXPECT_EQ(id, (Bytes{0x18, 0x20, 0xC2}));

  auto log = bus.log();
  // The five entries are select 10, write, select 11, read and release; each records the select
  // held when it arrived, so the second select shows 10 and the read 11.
  ASSERT_EQ(log.size(), 5u);
  for (auto& e : log) EXPECT_EQ(e.txn, log[0].txn);
  EXPECT_EQ(log[2].request, VLKO_SELECT);
  EXPECT_EQ(log[2].held, 10) << "the second select switches the held one";
  EXPECT_EQ(log[3].held, 11);
  EXPECT_FALSE(log[3].interleaved);
  EXPECT_EQ(bus.heldSelect(), -1);
}

// Selecting 21 while 20 is held adds b to the transaction instead of deselecting a, so a ends on a
// Write until release deselects both.
TEST_F(VlkoTest, DistinctModelsJoinTheHeldTransactionAndAllAreReleased) {
  SpiRecorder a, b;
  bus.attach(20, &a);
  bus.attach(21, &b);
  select(20);
  write(20, {1});
  select(21);
  write(21, {2});
  EXPECT_EQ(a.events().back().ev, Ev::Write) << "a stays selected until the release";
  release();
  auto ea = a.events(), eb = b.events();
  ASSERT_EQ(ea.size(), 3u);
  ASSERT_EQ(eb.size(), 3u);
  EXPECT_EQ(ea[2].ev, Ev::Deselect);
  EXPECT_EQ(eb[0].ev, Ev::Select);
  EXPECT_EQ(eb[2].ev, Ev::Deselect);
  EXPECT_EQ(ea[0].x.txn, eb[1].x.txn);
}

// A write to 31 under the held 30 is framed on its own, unheld, and logged as interleaved with
// held 30 under a transaction id of its own.
TEST_F(VlkoTest, FrameToAnotherSlaveInsideAHeldSelectIsLoggedAsInterleaved) {
  SpiRecorder held, other;
  bus.attach(30, &held);
  bus.attach(31, &other);
  select(30);
  write(31, {0x55});
  write(30, {0x66});
  release();
  auto eo = other.events();
  ASSERT_EQ(eo.size(), 3u);
  EXPECT_EQ(eo[0].ev, Ev::Select);
  EXPECT_FALSE(eo[1].x.held);
  auto w = bus.log(VLKO_WRITE);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_TRUE(w[0].interleaved);
  EXPECT_EQ(w[0].held, 30);
  EXPECT_NE(w[0].txn, w[1].txn);
  EXPECT_FALSE(w[1].interleaved);
  ASSERT_EQ(held.events().size(), 3u);  // select, write, deselect of its own transaction
}

// Model twice sits at two addresses yet gets one IoUpdate, and the router passes it to each
// sub-model once, so the fan-out is per model, not per address.
TEST_F(VlkoTest, IoUpdateReachesEveryModelOnceAndTriggerWordIsKept) {
  SpiRecorder twice, sub1, sub2;
  int route = 0;
  SpiRouter router([&](const SpiXfer&) -> SpiModel* { return route ? &sub2 : &sub1; }, {&sub1, &sub2});
  bus.attach(1, &twice);
  bus.attach(2, &twice);
  bus.attach(3, &router);
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_IOUPDATE, 0ul), 0);
  auto count = [](const SpiRecorder& r) {
    int n = 0;
    for (auto& e : r.events()) n += e.ev == Ev::IoUpdate;
    return n;
  };
  EXPECT_EQ(count(twice), 1);
  EXPECT_EQ(count(sub1), 1);
  EXPECT_EQ(count(sub2), 1);
  EXPECT_EQ(bus.ioUpdates(), 1);

  uint32_t word = 3;
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_TRIGGER, &word), 0);
  EXPECT_EQ(bus.triggerWord(), 3u);
  EXPECT_EQ(bus.log(VLKO_TRIGGER).at(0).words, (std::vector<uint32_t>{3}));
}

// The lambda reads route by reference on every transfer, so changing route between writes
// redirects them; release must deselect every sub-model used under the held select.
TEST_F(VlkoTest, RouterForwardsByBoardStateAndReleasesEverySubModelItUsed) {
  SpiRecorder sub1, sub2;
  int route = 0;
  SpiRouter router([&](const SpiXfer&) -> SpiModel* { return route ? &sub2 : &sub1; }, {&sub1, &sub2});
  bus.attach(40, &router);
  write(40, {7});
  route = 1;
  write(40, {8});
  EXPECT_EQ(sub1.written(), Bytes{7});
  EXPECT_EQ(sub2.written(), Bytes{8});
  select(40);
  route = 0;
  write(40, {9});
  route = 1;
  write(40, {10});
  release();
  EXPECT_EQ(sub1.events().back().ev, Ev::Deselect);
  EXPECT_EQ(sub2.events().back().ev, Ev::Deselect);
}

// w starts as 0xDEAD so an untouched answer would fail; unset pins read 0, and a pin source is
// called on each request, as lock turning 1 shows.
TEST_F(VlkoTest, PinsAnswerStoredWordsOrModelSources) {
  int lock = 0;
  bus.setPin(VLKO_PIN_STATUS, 0x5A);
  bus.setPinSource(VLKO_PIN_REF_LD, [&] { return uint32_t(lock); });
  struct Case {
    int request;
    uint32_t want;
  } cases[] = {{VLKO_PIN_STATUS, 0x5A}, {0xE014, 0}, {VLKO_PIN_RESET, 0}, {VLKO_PIN_REF_LD, 0}, {VLKO_PIN_REF_LD_FILT, 0}};
  for (auto c : cases) {
    uint32_t w = 0xDEAD;
    EXPECT_EQ(rt_dev_ioctl(fd, c.request, &w), 0);
    EXPECT_EQ(w, c.want) << std::hex << c.request;
  }
  lock = 1;
  uint32_t w = 0;
  rt_dev_ioctl(fd, VLKO_PIN_REF_LD, &w);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(bus.log(VLKO_PIN_REF_LD).back().value, 1u);
}

// Builds a batch in the capture layout.
struct Batch {
  std::vector<uint32_t> w;
  // Writes address, byte length and mode, then the data zero-padded to a multiple of four and
  // packed in host byte order; five bytes give length 5 and two data words.
  void entry(uint32_t addr, uint32_t mode, Bytes data) {
    w.insert(w.end(), {addr, uint32_t(data.size()), mode});
    data.resize((data.size() + 3) / 4 * 4);
    for (size_t i = 0; i < data.size(); i += 4) {
      uint32_t x;
      std::memcpy(&x, &data[i], 4);
      w.push_back(x);
    }
  }
  void marker(uint32_t m, uint32_t len = 0) { w.insert(w.end(), {m, len, 0}); }
};

TEST_F(VlkoTest, BatchIsParsedIntoItsEntriesAndMarkers) {
  // On the virtual clock the delay value 1500 shows up as at least 1 500 000 ns elapsed; the word
  // after the end word must add no log entry.
  platform_clock_use_virtual(true);
  SpiRecorder chip;
  bus.attach(5, &chip);
  Batch b;
  b.entry(5, 1, {1, 2, 3});
  b.marker(VLSPI_MARKER_IOUPDATE);
  b.marker(VLSPI_MARKER_DELAY, 1500);
  b.entry(5, 0, {4, 5, 6, 7, 8});
  b.marker(VLSPI_MARKER_IOUPDATE_TRIGGER);
  b.w.push_back(VLSPI_CAPTURE_END);
  b.w.push_back(0x1234);  // behind the end word: never read
  uint64_t t0 = platform_clock_ns();
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_BATCH, b.w.data()), 0);
  EXPECT_GE(platform_clock_ns() - t0, 1500000u);
  auto log = bus.log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].wire, (Bytes{3, 2, 1}));
  EXPECT_EQ(log[0].mode, 1u);
  EXPECT_EQ(log[1].marker, 257);
  EXPECT_EQ(log[2].marker, 259);
  EXPECT_EQ(log[2].value, 1500u);
  EXPECT_EQ(log[3].wire, (Bytes{8, 7, 6, 5, 4}));
  EXPECT_EQ(log[4].marker, 258);
  for (auto& e : log) EXPECT_EQ(e.request, VLKO_BATCH);
  EXPECT_EQ(bus.ioUpdates(), 2);
  EXPECT_EQ(bus.triggerPulses(), 1);
  EXPECT_EQ(chip.written(), (Bytes{3, 2, 1, 8, 7, 6, 5, 4}));
}

// An entry at address 600, past the 9-bit range, fails the whole batch with -EINVAL; a null batch
// pointer gives -EFAULT.
TEST_F(VlkoTest, MalformedBatchFails) {
  Batch b;
  b.entry(600, 0, {1});  // not a 9-bit slave nor a marker
  b.w.push_back(VLSPI_CAPTURE_END);
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_BATCH, b.w.data()), -EINVAL);
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_BATCH, nullptr), -EFAULT);
}

TEST_F(VlkoTest, InjectedFailuresStopRequestsBeforeTheBus) {
  SpiRecorder chip;
  bus.attach(9, &chip);
  // The next two requests fail whatever their kind; the failed write is logged but never reaches
  // the chip, and the failed select leaves nothing held.
  bus.failNext(2, -EIO);
  EXPECT_EQ(write(9, {1}), -EIO);
  EXPECT_EQ(select(9), -EIO);
  EXPECT_EQ(write(9, {2}), 0);
  EXPECT_EQ(chip.written(), Bytes{2});
  EXPECT_EQ(bus.heldSelect(), -1);
  auto log = bus.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].result, -EIO);
  EXPECT_EQ(log[0].wire, Bytes{1}) << "a failed write is logged with what it carried";
  EXPECT_EQ(log[1].result, -EIO);
  EXPECT_EQ(log[2].result, 0);

  bus.failNext(1, -EAGAIN, VLKO_READ);  // only reads
  EXPECT_EQ(write(9, {3}), 0);
  Bytes in(1);
  EXPECT_EQ(read(9, in), -EAGAIN);
  EXPECT_EQ(read(9, in), 0);
}

TEST_F(VlkoTest, OpenCanBeRefused) {
  bus.refuseOpen(-EBUSY);
  EXPECT_EQ(rt_dev_open("vlko", O_RDWR), -EBUSY);
  bus.refuseOpen(0);
  int fd2 = rt_dev_open("vlko", O_RDWR);
  EXPECT_GT(fd2, 0);
  rt_dev_close(fd2);
}

TEST_F(VlkoTest, LockHolderOwnsTheModuleFromAnotherProcess) {
  {
    // While other holds the lock, a non-blocking exclusive flock on our descriptor fails; after
    // its scope ends ours succeeds and a later holder gets nothing.
    SimLockHolder other;
    ASSERT_TRUE(other.held());
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  SimLockHolder late;
  EXPECT_FALSE(late.held()) << "we own it now";
}

TEST_F(VlkoTest, ModuleRegistersAndTimerRequestsAreRecorded) {
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_DIVIDER, 40ul), 0);
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_CS_DELAY, 0ul), 0);
  EXPECT_EQ(bus.divider(), 40u);
  // Divider 0 and chip-select delay 256 are refused with -EINVAL and leave the earlier 40 and 0 in
  // place.
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_DIVIDER, 0ul), -EINVAL);
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_CS_DELAY, 256ul), -EINVAL);
  EXPECT_EQ(bus.divider(), 40u);
  EXPECT_EQ(bus.csDelay(), 0u);
  uint32_t nine[9] = {1, 2, 3, 0, 0, 4, 5, 6, 78};
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_TIMER_START, nine), 0);
  EXPECT_EQ(bus.log(VLKO_TIMER_START).at(0).words, (std::vector<uint32_t>(nine, nine + 9)));
  for (int r : {VLKO_TIMER_INIT, VLKO_TIMER_RELEASE, VLKO_TIMER_STOP, VLKO_TIMER_FREEMEM})
    EXPECT_EQ(rt_dev_ioctl(fd, r, 0ul), 0);
  EXPECT_EQ(rt_dev_ioctl(fd, 0xE0FF, 0ul), -ENOTTY);
}

// Module 0 reads go to the setModule0 model with the same byte reversal as slave reads; the read
// event, after the select, reports bus 0.
TEST_F(VlkoTest, ModuleZeroReadIsServedByItsModelInWireOrder) {
  SpiRecorder adc;
  adc.queueRead({0x12, 0x34});
  bus.setModule0(&adc);
  Bytes buf(2);
  SpiTransferRecord r{0, 2, 0, 0, buf.data()};
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_MODULE0_READ, &r), 0);
  EXPECT_EQ(buf, (Bytes{0x34, 0x12}));
  EXPECT_EQ(adc.events().at(1).x.bus, 0);
}

TEST_F(VlkoTest, BadRecordsAreRefused) {
  SpiTransferRecord r{1, 4, 0, 0, nullptr};
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_WRITE, &r), -EFAULT);
  EXPECT_EQ(rt_dev_ioctl(fd, VLKO_READ, nullptr), -EFAULT);
  EXPECT_EQ(bus.log(VLKO_WRITE).at(0).result, -EFAULT);
}

}  // namespace
