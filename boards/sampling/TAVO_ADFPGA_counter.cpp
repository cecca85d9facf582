// Frequency counting: the ADC counters, the gated counter 0, the counter
// settings, and the continuous counter streaming into its ring.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "boards/sampling/TAVO_ADFPGA_ring.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlstuff.h"

namespace {

constexpr double kTicksPerSecond = 2.5e8;
constexpr double kBlockSeconds = 0.2;
// Each board record is 36 bytes, or nine 32-bit words. convert reads words 0 to 7.
constexpr int kBoardRecordBytes = 36;
constexpr unsigned kStatusReady = 0x1;
constexpr unsigned kStatusOverflow = 0x2;
// Time-out passed to listenSsc for each "freqag" read: 5000 µs.
constexpr uint32_t kAdcReadTimeoutUs = 5000;

using CounterRing = TAVO_ADFPGA_RingAccess<TAVO_ADFPGA_CNTR_RING, TAVO_ADFPGA_CNTR_RING_RECORDS>;

// A fresh accessor is built on each call. All of the ring's state lives in board->cntrRing and its
// ringFill.
CounterRing ringOf(TAVO_ADFPGA* b) { return CounterRing(b, &b->cntrRing, &b->cntrRing.ringFill, "TAVO_ADFPGA_cntr"); }

// The writer-active flag: 1 from just before the counter worker starts until it exits or is
// aborted. The reader's blocking open keeps waiting only while it is 1.
std::atomic_ref<int32_t> writerActive(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->cntrWriterActive); }

using Activity = TAVO_ADFPGA_Activity;

double secondsSince(uint64_t start_us) { return double(vl_abstime_us() - start_us) / 1e6; }

uint32_t saturate32(double v) {
  // NaN or non-positive gives 0 and large values saturate. For example, 125e6 × 1.0 s = 125000000,
  // while 125e6 × 40 s = 5e9 becomes 0xFFFFFFFF.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(v);
}

// A count of no periods has no frequency: 0, and the call fails.
int toFrequency(double periods, double perSecond, uint32_t countPeriods, vlfreq* out, int rc) {
  double f = 0.0;
  // For example, 1000 periods at 125e6 per second over 125000 count periods gives 1e6 Hz. An
  // earlier nonzero rc is returned unchanged.
  if (countPeriods != 0)
    f = periods * perSecond / double(countPeriods);
  else if (rc == 0)
    rc = kScpiExecutionError;
  double2vlfreq(&f, out);
  return rc;
}

uint32_t word(const uint8_t* p, int i) {
  uint32_t w = 0;
  // Little-endian: the bytes 01 02 03 04 at word i give 0x04030201.
  for (int k = 3; k >= 0; --k) w = (w << 8) | p[4 * i + k];
  return w;
}

void convert(const uint8_t* raw, TAVO_ADFPGA_CNTR_RECORD* out) {
  out->r[0] = word(raw, 0);
  out->r[1] = word(raw, 1);
  // r[2] and r[5] are cntrRatio of the word pairs (4,5) and (6,7). Word 8 of the record is not
  // used.
  out->r[2] = TAVO_ADFPGA_cntrRatio(word(raw, 4), word(raw, 5));
  out->r[3] = word(raw, 2);
  out->r[4] = word(raw, 3);
  out->r[5] = TAVO_ADFPGA_cntrRatio(word(raw, 6), word(raw, 7));
  out->r[6] = 0;
  out->r[7] = 0;
}

int sendList(TAVO_ADFPGA* b, const char* list) {
  printd("fpga commands: %s\n", list);
  return TAVO_ADFPGA_fpgaCommandsImmediate(b, list);
}

// One "freqat": the status word, or -1 (failure, cancel or a short reply).
int pollStatus(TAVO_ADFPGA* b, uint32_t* status) {
  uint8_t buf[4] = {};
  int32_t got = 0;
  int rc = TAVO_ADFPGA_listenSsc_nonrt(b, 4, 0);
  if (rc == 0) rc = TAVO_ADFPGA_sendFpga(b, "freqat");
  if (rc == 0) rc = TAVO_ADFPGA_receiveAll(b, buf, 4, &got, 1);
  TAVO_ADFPGA_closeSsc(b);
  // The 1 ms pause follows every poll, also a failed one, and paces the status loop.
  vlstuff_delay_us(1000);
  if (rc != 0) {
    printd("################ ERROR\n");
    return -1;
  }
  if (TAVO_ADFPGA_isCancelled(b)) {
    printd("################ board->cancel\n");
    return -1;
  }
  if (got != 4) {
    printd("################ retBytes != 4\n");
    return -1;
  }
  *status = word(buf, 0);
  return 0;
}

// Moves the records of one block into the ring; 1 when the abort ended the
// wait for room.
int storeBlock(TAVO_ADFPGA* b, CounterRing& ring, uint32_t records) {
  const uint8_t* raw = b->cntrRawBuffer;
  while (records > 0) {
    uint32_t pos = 0;
    // The ring may grant fewer records than asked, so the loop repeats until the block is stored.
    // A grant of 0 means the abort ended the wait.
    const uint32_t space = ring.openWriteBlocking(records, &pos);
    if (space == 0) return 1;
    for (uint32_t i = 0; i < space; ++i) convert(raw + size_t(i) * kBoardRecordBytes, &b->cntrRing.ringBuffer[pos + i]);
    ring.commitWrite();
    raw += size_t(space) * kBoardRecordBytes;
    records -= space;
  }
  return 0;
}

int streamLoop(TAVO_ADFPGA* b, CounterRing& ring, uint32_t n) {
  // For example, n = 2 gives 72 bytes per block.
  const int32_t blockBytes = int32_t(n) * kBoardRecordBytes;
  while (!TAVO_ADFPGA_isCancelled(b)) {
    uint32_t status = 0;
    do {
      // A poll failure ends the stream with 0 if it came from a cancel, and with -1 otherwise.
      if (pollStatus(b, &status) != 0) return TAVO_ADFPGA_isCancelled(b) ? 0 : -1;
    } while (!(status & kStatusReady) && !(status & kStatusOverflow));
    if (status & kStatusOverflow) {
      printd("################ CNTR_FPGA_OVERFLOW\n");
      // An overflow ends the stream quietly with 0. The caller still sends "freqad".
      return 0;
    }
    int32_t got = 0;
    int rc = TAVO_ADFPGA_listenSsc_nonrt(b, blockBytes, 0);
    if (rc == 0) rc = TAVO_ADFPGA_sendFpga(b, "freqap");
    if (rc == 0) rc = TAVO_ADFPGA_receiveAll(b, b->cntrRawBuffer, blockBytes, &got, 1);
    TAVO_ADFPGA_closeSsc(b);
    if (rc != 0) {
      printd("TAVO_ADFPGA_cntrTransferTask(): FPGA data reception timed out\n");
      return rc;
    }
    if (TAVO_ADFPGA_isCancelled(b)) return 0;
    // Only whole records: a short block must not hand out half a record.
    if (storeBlock(b, ring, uint32_t(got / kBoardRecordBytes)) != 0) return 1;
  }
  return 0;
}

}  // namespace

// ---- settings

double* TAVO_ADFPGA_getCounterTimeout(TAVO_ADFPGA* board) { return &board->counterTimeout; }

int TAVO_ADFPGA_setCounterTimeout(TAVO_ADFPGA* board, const double* seconds) {
  // No range check: any value is stored and then used by counterGate and the deadlines.
  board->counterTimeout = *seconds;
  return 0;
}

uint32_t TAVO_ADFPGA_getCounterMinimum(TAVO_ADFPGA* board) { return board->counterMinimum; }

int TAVO_ADFPGA_setCounterMinimum(TAVO_ADFPGA* board, uint32_t minimum) {
  board->counterMinimum = minimum;
  return 0;
}

double TAVO_ADFPGA_cntrGetGateTime(TAVO_ADFPGA* board) {
  // The inverse of cntrSetGateTime: ticks + 2 over the tick rate. For example, 12499999 gives
  // 0.050000004 s.
  return (double(board->cntrGateTicks) + 2.0) / kTicksPerSecond;
}

int TAVO_ADFPGA_cntrEnableInputFilter(TAVO_ADFPGA* board) {
  board->cntrInputFilter = 1;
  return 0;
}
int TAVO_ADFPGA_cntrDisableInputFilter(TAVO_ADFPGA* board) {
  board->cntrInputFilter = 0;
  return 0;
}
int TAVO_ADFPGA_cntrEnableDDC(TAVO_ADFPGA* board) {
  board->cntrDDC = 1;
  return 0;
}
int TAVO_ADFPGA_cntrDisableDDC(TAVO_ADFPGA* board) {
  board->cntrDDC = 0;
  return 0;
}

int TAVO_ADFPGA_setCntrDDCPhaseIncrement(TAVO_ADFPGA* board, int32_t increment) {
  // The low 8 bits are cleared, so 0x12345 is stored as 0x12300.
  board->cntrDDCPhaseIncrement = int32_t(uint32_t(increment) & ~0xFFu);
  return 0;
}

int32_t TAVO_ADFPGA_getCntrDDCPhaseIncrement(TAVO_ADFPGA* board) { return board->cntrDDCPhaseIncrement; }

int32_t TAVO_ADFPGA_getCntrAvailableBytes(TAVO_ADFPGA* board) {
  // Whole records waiting in the ring, given in bytes.
  return std::atomic_ref<int32_t>(board->cntrRing.ringFill).load() * int32_t(sizeof(TAVO_ADFPGA_CNTR_RECORD));
}

uint32_t TAVO_ADFPGA_cntrRecordsPerBlock(uint32_t gateTicks) {
  // One gate lasts (ticks + 2) / 2.5e8 s. A 10 ms gate (2499998 ticks) gives 20 records per 0.2 s
  // block. 0xFFFFFF gives 2, and very long gates still give 1.
  const auto n = uint32_t(kBlockSeconds / ((double(gateTicks) + 2.0) / kTicksPerSecond));
  return std::clamp<uint32_t>(n, 1, TAVO_ADFPGA_CNTR_BLOCK_MAX);
}

uint32_t TAVO_ADFPGA_cntrRatio(uint32_t u, uint32_t v) {
  // Compared as signed values. u = 0 gives all ones, and u ≥ v gives 0. For example, u = -2 and v
  // = 2 give 2·2^32/4 = 0x80000000, while u = 1 and v = 2 saturate to 0xFFFFFFFF.
  const auto su = int32_t(u);
  const auto sv = int32_t(v);
  if (su == 0) return 0xFFFFFFFFu;
  if (su >= sv) return 0;
  const double r = double(sv) * 4294967296.0 / (double(sv) - double(su));
  if (r >= 4294967296.0) return 0xFFFFFFFFu;
  if (r < 0) return 0;
  return uint32_t(r);
}

uint32_t TAVO_ADFPGA_counterGate(TAVO_ADFPGA* board) {
  // The counter gate in sample-clock ticks: counterTimeout seconds at the base rate.
  return saturate32(board->baseSampleFrequency * board->counterTimeout);
}

// ---- counting

int TAVO_ADFPGA_countFrequencyAdc(TAVO_ADFPGA* board, vlfreq* frequencyA, vlfreq* frequencyB) {
  Activity activity(board);
  const uint32_t limit = TAVO_ADFPGA_counterGate(board);
  TAVO_ADFPGA_ADC_setOutputMode2Complement(board);
  int rc = TAVO_ADFPGA_sendFpga(board, "freqae");
  const uint64_t start = vl_abstime_us();
  unsigned sigA = 0, cntA = 0, sigB = 0, cntB = 0;
  // Polls until each requested channel's count passes limit, an I/O step fails, or a read that
  // began past counterTimeout also falls short.
  while (rc == 0) {
    // Taken before the read: counts that arrive just at the deadline still
    // count, and a read started after it is the last one.
    const bool lastRead = secondsSince(start) > board->counterTimeout;
    char text[65] = {};
    int32_t got = 0;
    rc = TAVO_ADFPGA_listenSsc_nonrt(board, 64, kAdcReadTimeoutUs);
    if (rc == 0) rc = TAVO_ADFPGA_sendFpga(board, "freqag");
    if (rc == 0) {
      rc = TAVO_ADFPGA_receiveAll(board, text, 64, &got, 0);
      if (rc != 0) {
        char second[96];
        snprintf(second, sizeof second, "TAVO_ADFPGA_countFrequencyAdc(): Command freqag, tmo_us %d\n\n",
                 int(kAdcReadTimeoutUs));
        TAVO_ADFPGA_logTimeout("TAVO_ADFPGA_countFrequencyAdc(): FPGA data reception timed out\n", second, 1);
      }
    }
    TAVO_ADFPGA_closeSsc(board);
    if (rc != 0) break;
    // A malformed reply zeroes all four values. Zero counts later fail in toFrequency.
    if (sscanf(text, "*%u,%u,%u,%u", &sigA, &cntA, &sigB, &cntB) != 4) sigA = cntA = sigB = cntB = 0;
    // A null output pointer means that channel need not pass the limit.
    if ((!frequencyA || cntA > limit) && (!frequencyB || cntB > limit)) break;
    if (lastRead) {
      rc = kScpiTimeOut;
      break;
    }
  }
  // "freqad" is sent on every exit path, and its result is ignored.
  TAVO_ADFPGA_sendFpga(board, "freqad");
  const double fs = board->baseSampleFrequency;
  // For example, at 125e6, sigA 1000 with cntA 125000001 gives about 999.99999 Hz.
  if (frequencyA) rc = toFrequency(sigA, fs, cntA, frequencyA, rc);
  if (frequencyB) rc = toFrequency(sigB, fs, cntB, frequencyB, rc);
  return rc;
}

int TAVO_ADFPGA_tryCountFrequency(TAVO_ADFPGA* board, vlfreq* frequency) {
  Activity activity(board);
  constexpr int counter = 0;
  // Starts counter 0 with the gate in ticks, for example "freq0125000000" at 125 MHz and 1 s.
  int rc = TAVO_ADFPGA_fpgaCommandF(board, "freq%d%u", counter, TAVO_ADFPGA_counterGate(board));
  const uint64_t start = vl_abstime_us();
  char reply[65] = {};
  while (rc == 0) {
    rc = TAVO_ADFPGA_fpgaCommandF(board, "freq%dg", counter);
    if (rc == 0) rc = TAVO_ADFPGA_receiveFpga(board, reply, 64, 1);
    // A reply starting with '1' means the count is done.
    if (rc != 0 || reply[0] == '1') break;
    // The deadline is 1.2 × counterTimeout + 2 s (3.2 s for 1 s). Setting rc also ends the loop.
    if (secondsSince(start) > board->counterTimeout * 1.2 + 2.0) rc = kScpiTimeOut;
  }
  // count starts at 1 and goes back to 1 on failure, so the frequency is 0 and nothing is divided
  // by zero.
  unsigned signal = 0, count = 1;
  if (rc == 0) {
    std::memset(reply, 0, sizeof reply);
    rc = TAVO_ADFPGA_fpgaCommandF(board, "freq%dr", counter);
    if (rc == 0) rc = TAVO_ADFPGA_receiveFpga(board, reply, 63, 1);
    if (rc == 0 && sscanf(reply, "%x %x>", &signal, &count) != 2) rc = kScpiExecutionError;
  }
  if (rc != 0) {
    signal = 0;
    count = 1;
  }
  printd("TAVO_ADFPGA_measureFrequency(): %u signal periods, %u count periods (counter %u)\n", signal, count,
         unsigned(counter));
  // Overwritten on every call. A failed count stores min(0, 1) = 0.
  board->counterMinimum = std::min(signal, count);
  // The signal periods are doubled first. For example, 500 signal periods over 125000000 counts at
  // 125 MHz give 1000 Hz.
  if (frequency) rc = toFrequency(2.0 * signal, board->baseSampleFrequency, count, frequency, rc);
  return rc;
}

int TAVO_ADFPGA_countFrequency(TAVO_ADFPGA* board, vlfreq* frequency, void* unused) {
  (void)unused;
  return TAVO_ADFPGA_tryCountFrequency(board, frequency);
}

int TAVO_ADFPGA_frequencyCounterTest(TAVO_ADFPGA* board) {
  Activity activity(board);
  // A diagnostic: one gate of baseSampleFrequency ticks, then ten status and result reads 100 ms
  // apart, only printed. It always returns 0.
  int rc = TAVO_ADFPGA_fpgaCommandF(board, "freq0%d", int(board->baseSampleFrequency));
  for (int i = 0; i < 10; ++i) {
    char reply[40] = {};
    vlstuff_delay_us(100000);
    if (rc == 0) rc = TAVO_ADFPGA_sendFpga(board, "freq0g");
    if (rc == 0) rc = TAVO_ADFPGA_receiveFpga(board, reply, 39, 1);
    printd("TAVO_ADFPGA_frequencyCounterTest(): <%s>\n", reply);
    std::memset(reply, 0, sizeof reply);
    if (rc == 0) rc = TAVO_ADFPGA_sendFpga(board, "freq0r");
    if (rc == 0) rc = TAVO_ADFPGA_receiveFpga(board, reply, 39, 1);
    printd("TAVO_ADFPGA_frequencyCounterTest(): <%s>\n\n", reply);
  }
  return 0;
}

// ---- continuous counter

void* TAVO_ADFPGA_cntrTransferTask(void* arg) {
  auto* b = static_cast<TAVO_ADFPGA*>(arg);
  printd("TAVO_ADFPGA_cntrTransferTask(): entry \n");
  CounterRing ring = ringOf(b);
  // Disable, then mux reset and enable, then the optional input filter and DDC. The counting
  // starts only with the last command.
  int rc = sendList(b, "freqad,muxr,muxe");
  if (rc == 0 && b->cntrInputFilter) rc = sendList(b, "ddcfe");
  if (rc == 0 && b->cntrDDC) {
    char text[TAVO_ADFPGA_COMMAND_MAX + 1];
    snprintf(text, sizeof text, "ddcd%d", b->cntrDDCPhaseIncrement);
    rc = sendList(b, text);
  }
  const uint32_t n = TAVO_ADFPGA_cntrRecordsPerBlock(b->cntrGateTicks);
  if (rc == 0) {
    char text[TAVO_ADFPGA_COMMAND_MAX + 1];
    // For example, "freqac16777215:2" for the longest gate.
    snprintf(text, sizeof text, "freqac%d:%d", int(b->cntrGateTicks), int(n));
    rc = sendList(b, text);
  }
  printd("TAVO_ADFPGA_cntrTransferTask start of infinite loop. board->vl_ssc_state: %d, err: %d\n",
         std::atomic_ref<int32_t>(b->vl_ssc_state).load(), rc);
  // Streams only if all set-up commands went through. "freqad" follows either way.
  if (rc == 0) rc = streamLoop(b, ring, n);
  TAVO_ADFPGA_sendFpga(b, "freqad");
  printd("FPGA commands: %s\n", "freqad");
  printd("TAVO_ADFPGA_cntrTransferTask(): exit\n");
  // A reader waiting on an empty ring must learn that nothing more comes.
  writerActive(b).store(0);
  // The write event wakes a reader blocked in the ring so that it sees the flag at 0.
  TAVO_ADFPGA_txEventSignal(b, TAVO_ADFPGA_EV_WRITE);
  TAVO_ADFPGA_exitTransferTask(b, rc);
  return nullptr;
}

int TAVO_ADFPGA_cntrStartContinuousCounting(TAVO_ADFPGA* board) {
  printd("TAVO_ADFPGA_cntrStartContinuousCounting entry\n");
  if (!board->cntrPresent) return kScpiHardwareMissing;
  // The ring lives in the sample block, and each transfer lands in the raw buffer first, so both
  // must exist.
  const int rc = TAVO_ADFPGA_checkBuffers(board, TAVO_ADFPGA_NEED_SAMPLE_BLOCK | TAVO_ADFPGA_NEED_COUNTER_RAW);
  if (rc != 0) return rc;
  Activity activity(board);  // ends a running counter (or any endless worker)
  TAVO_ADFPGA_ADC_setOutputMode2Complement(board);
  // Reset before the worker exists: the reader's indices are never shared
  // with a running writer while they go back to 0.
  printd("TAVO_ADFPGA_cntrInitializeRing\n");
  ringOf(board).reset();
  TAVO_ADFPGA_txEventClear(board, TAVO_ADFPGA_EV_READ | TAVO_ADFPGA_EV_WRITE);
  // Set before the worker starts, so a reader that comes early waits instead of failing.
  writerActive(board).store(1);
  TAVO_ADFPGA_setOperation(board, TAVO_ADFPGA_OPER_RUNNING);
  TAVO_ADFPGA_startTransferTaskWith(board, TAVO_ADFPGA_cntrTransferTask,
                                  TAVO_ADFPGA_WORKER_ENDLESS | TAVO_ADFPGA_WORKER_STREAM);
  return 0;
}

int TAVO_ADFPGA_cntrStopContinuousCounting(TAVO_ADFPGA* board) {
  printd("TAVO_ADFPGA_cntrStopContinuousCounting\n");
  return TAVO_ADFPGA_cntrAbort(board);
}

int TAVO_ADFPGA_cntrAbort(TAVO_ADFPGA* board) {
  printd("TAVO_ADFPGA_cntrAbort()\n");
  // The abort is signalled before the worker is cancelled, which ends a store waiting for ring
  // room. It is cleared afterwards so the next start is not aborted at once.
  TAVO_ADFPGA_txEventSignal(board, TAVO_ADFPGA_EV_ABORT);
  printd("TAVO_ADFPGA_cntrAbort() TXEVENT_ABORT\n");
  TAVO_ADFPGA_cancelTransferTask(board);
  printd("TAVO_ADFPGA_cntrAbort() TransferTask cancelled\n");
  TAVO_ADFPGA_txEventClear(board, TAVO_ADFPGA_EV_ABORT);
  TAVO_ADFPGA_setTransferEndless(board, 0);
  // The worker has ended (joined): a later reader must not wait for it.
  writerActive(board).store(0);
  TAVO_ADFPGA_txEventSignal(board, TAVO_ADFPGA_EV_WRITE);
  TAVO_ADFPGA_clearOperation(board, TAVO_ADFPGA_OPER_RUNNING);
  // The FVST arming is dropped together with the counter.
  std::atomic_ref<int32_t>(board->fvstArmed).store(0);
  return 0;
}

int TAVO_ADFPGA_cntrBlockDataHandler(TAVO_ADFPGA* board, unsigned bytes, unsigned unused, void* destination) {
  (void)unused;
  if (!board->cntrPresent) return kScpiHardwareMissing;
  // Rounded down to whole records. A request smaller than one record returns 0 bytes at once.
  const uint32_t wanted = bytes / uint32_t(sizeof(TAVO_ADFPGA_CNTR_RECORD));
  if (wanted == 0) return 0;
  CounterRing ring = ringOf(board);
  uint32_t pos = 0;
  // Waits for up to wanted records, for as long as the writer flag is 1. The result may be fewer
  // records than asked.
  const uint32_t count = ring.openReadBlocking(wanted, &pos, [board] { return writerActive(board).load() != 0; });
  // Nothing left and nothing coming: the block ends with an error.
  if (count == 0) return -1;
  std::memcpy(destination, &board->cntrRing.ringBuffer[pos], size_t(count) * sizeof(TAVO_ADFPGA_CNTR_RECORD));
  // The byte count actually copied.
  return int(count * sizeof(TAVO_ADFPGA_CNTR_RECORD));
}
