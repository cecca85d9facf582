// The simulated sampling board: one object per simulated build with the state
// all its endpoints share.
//   - slave 248: writes latch the 24-bit control register (decoded, with a
//     timestamped history); reads give the status byte shifted left by one;
//   - slave 249: v0-2 the ADF4002 while control bit 0 is high (v1/v2 only),
//     else the AD9512; v3 the LTC6950;
//   - slave 250: v0-2 the AD9268; v3 AD9467 A (bit 13 low, bit 0 high) or B
//     (bit 14 low, bit 0 low), nobody otherwise;
//   - slaves 252/253: the configuration flash (W25Q v0-2, S25FL v3), on the
//     bus only while the link bit is at its linked level (high with flash A,
//     low with flash B);
//   - slave 251: text commands (wire order: the text, then NUL), parsed by
//     prefix into the state below;
//   - slave 254: the pending reply, zero-padded to the read length, zeros while
//     none is ready; consumed by the first read that returns it;
//   - RTDM device "vl_ssc_adc_driver": one armed transfer at a time, filled
//     only by a delivering command through that command's producer.
// Under a root other than "/", the board appends what another process may need
// to check to "/sim/sampling.events", one line each: "attach <version>" when
// attached, "link on" / "link off" when the flash joins or leaves the bus, and
// "reset <ns>" when the FPGA reset is released, with how long it was held on
// the process clock. The fault knobs of the flash come from "/sim/flash.conf"
// (sim_loadFlashKnobs).
// While control bit 4 holds the FPGA in reset, and for a short boot after its
// release, commands are ignored and replies stay empty.
// Every call is serialised by one mutex; a blocked device read waits on it
// with a condition, so a cancel or close from another thread wakes it. Chip
// models keep their own locks; the board lock is taken after a chip's, never
// the other way round, except for the ADC registers the time-domain producer
// reads: the ADC models' locks are leaves.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtdm.h"
#include "sim/chips/model_AD9268.h"
#include "sim/chips/model_AD9467.h"
#include "sim/chips/model_AD9512.h"
#include "sim/chips/model_ADF4002.h"
#include "sim/chips/model_LTC6950.h"
#include "sim/chips/model_ShiftRegisterIn.h"
#include "sim/chips/model_ShiftRegisterOut.h"
#include "sim/chips/model_spiflash.h"
#include "sim/bus/log_ring.h"
#include "sim/bus/spibus.h"

// What the commands set; later models and tests read it.
struct SamplingState {
  int version = 0;
  double baseFs = 125e6;
  bool configured = true;    // FPGA out of reset and configured (at the snapshot)
  int debug = -1;            // "dbg%d"
  char setupMode = 0;        // 'r' time domain / counter / FVST, 'd' frequency domain
  bool inSetup = false;      // between "muxr"/"muxd" and "muxe"
  int setups = 0;            // "muxe" seen
  bool input[2] = {};        // "muxaa", "muxba"
  int channelOut[2] = {};    // "muxax1" takes channel A out
  char path = 0;             // 'f' FM ("muxsf"), 'a' AM ("muxsa")
  bool gating = false;       // "muxme"
  double gatingLevel = 0;    // "muxmt%f"
  double scale[2] = {1, 1};  // "muxas%f", "muxbs%f"
  int tdDivider = 1;         // "dmad%d"
  int tdSamples = 0;         // last "dmas%d"
  char fdMode = 0;           // "stage#n" / "stage#b"
  int fdSetupX = 0;          // "stage#x" seen
  int stagePoints[9] = {};   // N_i ("stage%dl%d" / 2)
  int stageCorrelations[9] = {};
  uint64_t stageCaptures[9] = {};  // "stage{i}f" fetches since start-up
  int stageAborts = 0;       // "stagea"
  double filtOffset[9][2] = {};
  int filtLevel[9][2] = {};
  bool adcCounting = false;  // "freqae" .. "freqad"
  uint64_t adcCountStart = 0;
  uint32_t gate0 = 0;        // "freq0%u"
  uint64_t gate0Start = 0, gate0End = 0;
  bool ddcFilter = false;    // "ddcfe"
  int ddcPhaseIncrement = 0; // "ddcd%d"
  bool ddc = false;
  uint32_t cntrTicks = 0, cntrRecords = 0;  // "freqac%u:%u"
  bool cntrRunning = false;
  uint64_t cntrStart = 0;
  int fvstSamples[2] = {}, fvstDivider[2] = {};  // "dmafan/dmafbn", "dmafar/dmafbr"
  uint32_t triggerWord = 0;  // "dmaft%d"
  double triggerHigh = 0, triggerLow = 0;
  char demod[2] = {};        // "deca%c", "decb%c"
  uint32_t fvstOffset[2] = {};
  bool fvstArmed = false, fvstEnded = false;
  uint32_t fvstFetched[2] = {};  // words fetched per channel since "dmafs"
  bool statusWanted = false;     // "dmafr" waits for the end of the capture
  uint32_t fvstWord = 0;         // the trigger word in force at "dmafs"
  uint64_t fvstEndNs = 0;        // a periodic trigger ends the armed capture then; 0 none
  int fvstTriggers = 0;          // captures a trigger has ended
};

// The inputs a triggered capture can wait for.
enum class SamplingTriggerInput { A, B, External };

// Data a delivering command asks for.
// GatedResult is the one SPI reply made by a producer ("freq0r"): its bytes
// become the pending reply text.
enum class SamplingData { Td, TestPattern, FdStage, Statistics, AdcCounters, CounterStatus, CounterBlock, FvstStatus, FvstData, Temperature, GatedResult };

struct SamplingRequest {
  SamplingData kind;
  std::string command;
  int index = 0;       // stage, FIFO or channel (0 A, 1 B)
  size_t bytes = 0;    // what the command delivers (the armed count for the pattern)
};

// Analog input of a channel in volts at the ADC, at ADC sample n of the base
// rate fs (see sim/sampling/sampling_td.h for the test sources).
using SamplingAnalogInput = std::function<double(uint64_t n, double fs)>;

// A producer makes the bytes of one delivering command from the board state.
// It runs with the board locked, so it must not call the board.
using SamplingProducer = std::function<std::vector<uint8_t>(const SamplingState&, const SamplingRequest&)>;

// One latched control-register image, decoded with the board's bit map.
struct SamplingControl {
  uint64_t t_ns = 0;
  uint32_t image = 0;          // bit n = control bit n
  bool select = false;         // bit 0: v0-2 ADF4002 programmed; v3 ADC A (1) or B (0)
  bool linkBit = false;        // bit 3
  bool fpgaReset = false;      // bit 4
  bool sync = false;           // bit 9: v3 LTC6950 output synchronisation
  bool adcADeselected = false; // bit 13 (v3)
  bool adcBDeselected = false; // bit 14 (v3)
  bool refExternal = false;    // bit 16
  bool rDividerWrite = false;  // v3: bit 21 low
  bool flashLinked = false;    // the flash is on the bus
};

// Status byte bits as the firmware sees them (the wire byte shifted right by one).
enum : uint8_t {
  SAMPLING_STATUS_CONFIGURED = 0x02,
  SAMPLING_STATUS_UNLOCK = 0x04,  // v3: lock only while clear
  SAMPLING_STATUS_LOCKED = 0x08,
  SAMPLING_STATUS_SOFTCORE = 0x10,
  SAMPLING_STATUS_SOFTCORE_FAULT = 0x20,  // soft core started only while clear
};

struct SamplingCommandLog {
  std::string text;
  uint64_t t_ns = 0;
  bool known = true;     // parsed by the table
  bool ignored = false;  // arrived while the FPGA was not configured
};

struct SamplingReplyLog {
  uint64_t t_ns = 0;
  size_t length = 0;
  uint32_t mode = 0;
  std::string text;  // what the read returned, "" while unfilled
};

struct SamplingDeviceCall {
  enum Op { Open, Write, Ioctl, Read, Close } op;
  int handle = 0;        // serial of the open
  int request = 0;       // ioctl request
  uint64_t value = 0;    // ioctl value, written line's count, asked read length
  long result = 0;
  bool primary = false;  // the calling thread was in primary mode
  uint64_t t_ns = 0;
  std::string text;      // the written line
};

class SamplingBoard {
 public:
  explicit SamplingBoard(int version = 0);
  ~SamplingBoard();
  // Back to start-up state for a version, knobs and logs cleared.
  void reset(int version);

  SpiModel& commandPort() { return command_; }
  SpiModel& replyPort() { return reply_; }
  RtdmDevice& device() { return device_; }

  SamplingState state() const;
  std::vector<SamplingCommandLog> commands() const;
  std::vector<SamplingReplyLog> replies() const;
  std::vector<SamplingDeviceCall> deviceCalls() const;
  void clearLogs();

  // Producers (null removes one). A delivering command without a producer delivers nothing.
  void setProducer(SamplingData kind, SamplingProducer producer);
  // Serves the blobs in order, one per delivering command, then nothing.
  static SamplingProducer scripted(std::vector<std::vector<uint8_t>> blobs);

  // Knobs.
  void setReplyLatencyMs(double ms);
  void setNoPong(bool on);
  void setOpenRefusal(int err);     // a negative errno refuses opens, 0 allows
  void setDataLimit(long bytes);    // at most this many bytes per delivering command; -1 no limit
  void setReadChunk(size_t bytes);  // at most this many bytes per read; 0 as asked
  // A stage's spectrum becomes readable this long after its "stage{i}f" on
  // the process clock; "stagea" drops a stage still pending.
  void setStageLatencyMs(int stage, double ms);
  // Fault: the FPGA never reports "configured" (commands are ignored).
  void setConfigured(bool on);
  // Fault: the soft core never starts (commands are ignored).
  void setSoftCoreStarted(bool on);
  // Fault: the reference PLL never locks.
  void setReferenceUnlocked(bool on);
  // The fitted flash: A (link bit high links it) or B (low links it).
  void setFlashB(bool on);

  // Control register and status.
  std::vector<SamplingControl> controlHistory() const;
  SamplingControl control() const;
  uint8_t status() const;  // as the firmware reads it (wire byte >> 1)

  // Chips behind the board's shared addresses (valid after sim_attachSamplingBoard).
  ADF4002Model& adf4002();
  AD9512Model& ad9512();
  AD9268Model& ad9268();
  AD9467Model& ad9467(int adc);  // 0 A, 1 B
  LTC6950Model& ltc6950();
  SpiFlashModel& flash();
  // The flash, or null before attach().
  SpiFlashModel* fittedFlash();
  // Builds this version's chips and attaches every endpoint to sim_bus() and
  // "vl_ssc_adc_driver" to the RTDM table (after reset(version)).
  void attach();

  // Boot after the FPGA reset is released, and the LTC6950 lock time after
  // bit 21 goes high, on the process clock.
  static constexpr uint64_t kConfiguredNs = 20000000;
  static constexpr uint64_t kSoftCoreNs = 30000000;
  static constexpr uint64_t kLockNs = 20000000;
  // Ends an armed triggered capture that waits for its trigger, at the input
  // it listens to, or only when it listens to `input`.
  void injectTrigger();
  void injectTrigger(SamplingTriggerInput input);
  // Transfer bytes delivered so far (0xE001 reports the same).
  long delivered() const;
  // Device reads blocked right now (tests wait for a reader to block).
  int waitingReads() const;
  // What channel 0 (A) or 1 (B) converts; null: 0 V. The time-domain
  // producer codes it as its ADC's test and output modes say.
  void setAnalogInput(int channel, SamplingAnalogInput input);
  // Fault: the next n "ping" get no "*pong" (a self test that fails n times).
  void setPongFailures(int n);
  // Die temperature "xadcp" reports (sampling_selftest.cpp).
  void setTemperature(double celsius);

 private:
  struct Transfer;
  class CommandPort : public SpiModel {
   public:
    explicit CommandPort(SamplingBoard& b) : b_(b) {}
    void write(const SpiXfer& x, const uint8_t* wire, size_t n) override;
   private:
    SamplingBoard& b_;
  };
  class ReplyPort : public SpiModel {
   public:
    explicit ReplyPort(SamplingBoard& b) : b_(b) {}
    void read(const SpiXfer& x, uint8_t* wire, size_t n) override;
   private:
    SamplingBoard& b_;
  };
  class Device : public RtdmDevice {
   public:
    explicit Device(SamplingBoard& b) : b_(b) {}
    int open(int oflag, std::unique_ptr<RtdmContext>& ctx) override;
    void close(RtdmContext* ctx) override;
    ssize_t read(RtdmContext* ctx, void* buf, size_t n) override;
    ssize_t write(RtdmContext* ctx, const void* buf, size_t n) override;
    int ioctl(RtdmContext* ctx, int request, uintptr_t arg) override;
   private:
    SamplingBoard& b_;
  };
  class ControlRegister : public ShiftRegisterInModel {
   public:
    explicit ControlRegister(SamplingBoard& b) : ShiftRegisterInModel(3), b_(b) {}
   protected:
    void latched(const std::vector<uint8_t>& image) override;
   private:
    SamplingBoard& b_;
  };
  struct Chips;
  friend class CommandPort;
  friend class ReplyPort;
  friend class Device;
  friend class ControlRegister;

  bool readyLocked(uint64_t now) const;
  bool configuredLocked(uint64_t now) const;
  bool lockedLocked(uint64_t now) const;
  uint8_t statusLocked(uint64_t now) const;
  bool linkedLocked() const;

  using Handler = bool (SamplingBoard::*)(std::string_view rest, std::string_view text);
  struct Entry {
    std::string_view prefix;
    Handler handler;
  };
  static const std::vector<Entry>& table();

  void command(std::string_view text);
  void setReply(std::string text);
  void deliver(SamplingRequest req);
  // The triggered capture's end (a trigger), and the periodic one when due.
  void endCaptureLocked();
  void followTriggerLocked(uint64_t now);
  void logCall(SamplingDeviceCall c);
  // The "dmas" words from the analog inputs and the ADC registers.
  std::vector<uint8_t> timeDomainLocked(const SamplingState& s, const SamplingRequest& r);

  // Handlers: the text after the prefix; false when the arguments do not parse.
  bool cPing(std::string_view, std::string_view);
  bool cDbg(std::string_view, std::string_view);
  bool cMux(std::string_view, std::string_view);
  bool cMuxEnd(std::string_view, std::string_view);
  bool cMuxInput(std::string_view, std::string_view);
  bool cMuxOut(std::string_view, std::string_view);
  bool cMuxPath(std::string_view, std::string_view);
  bool cMuxGate(std::string_view, std::string_view);
  bool cMuxLevel(std::string_view, std::string_view);
  bool cMuxScale(std::string_view, std::string_view);
  bool cTdDivider(std::string_view, std::string_view);
  bool cTdStart(std::string_view, std::string_view);
  bool cTestPattern(std::string_view, std::string_view);
  bool cStageMode(std::string_view, std::string_view);
  bool cStageAbort(std::string_view, std::string_view);
  bool cStage(std::string_view, std::string_view);
  bool cStatistics(std::string_view, std::string_view);
  bool cFilt(std::string_view, std::string_view);
  bool cFreqOn(std::string_view, std::string_view);
  bool cFreqOff(std::string_view, std::string_view);
  bool cFreqGet(std::string_view, std::string_view);
  bool cCntrStart(std::string_view, std::string_view);
  bool cCntrStatus(std::string_view, std::string_view);
  bool cCntrFetch(std::string_view, std::string_view);
  bool cGated(std::string_view, std::string_view);
  bool cDdcFilter(std::string_view, std::string_view);
  bool cDdc(std::string_view, std::string_view);
  bool cFvstSamples(std::string_view, std::string_view);
  bool cFvstDivider(std::string_view, std::string_view);
  bool cFvstTrigger(std::string_view, std::string_view);
  bool cFvstLevel(std::string_view, std::string_view);
  bool cDemod(std::string_view, std::string_view);
  bool cFvstOffset(std::string_view, std::string_view);
  bool cFvstArm(std::string_view, std::string_view);
  bool cFvstStatus(std::string_view, std::string_view);
  bool cFvstFetch(std::string_view, std::string_view);
  bool cFvstDisarm(std::string_view, std::string_view);
  bool cTemperature(std::string_view, std::string_view);

  mutable std::mutex m_;
  std::condition_variable cv_;
  CommandPort command_{*this};
  ReplyPort reply_{*this};
  Device device_{*this};
  SamplingState s_;
  std::map<SamplingData, SamplingProducer> producers_;
  std::string reply_text_;
  bool reply_pending_ = false;
  uint64_t reply_ready_ns_ = 0;
  // The logs are rings (sim/bus/log_ring.h): a daemon measures all day.
  SimLogRing<SamplingCommandLog> cmd_log_;
  SimLogRing<SamplingReplyLog> reply_log_;
  SimLogRing<SamplingDeviceCall> dev_log_;
  Transfer* armed_ = nullptr;  // the transfer delivering commands fill
  int opens_ = 0;
  int waiting_ = 0;
  uint64_t latency_ns_ = 0;
  bool no_pong_ = false;
  int open_refusal_ = 0;
  long data_limit_ = -1;
  size_t chunk_ = 0;
  uint64_t stage_latency_ns_[9] = {};
  // Control register and the state it drives.
  SimLogRing<SamplingControl> control_log_;
  uint32_t control_ = 0;
  uint64_t released_ns_ = 0;   // FPGA reset last released
  uint64_t run_since_ns_ = 0;  // v3: bit 21 high since
  bool not_configured_ = false;
  bool no_softcore_ = false;
  bool unlocked_ = false;
  bool flash_b_ = false;
  bool event_linked_ = false;   // the link state the event record last saw
  uint64_t reset_since_ns_ = 0; // control bit 4 set at
  std::unique_ptr<Chips> chips_;
  SamplingAnalogInput inputs_[2];
  int pong_failures_ = 0;
  double temperature_ = 45.0;
};

// "xadcp": '*' and the temperature as text, zero-padded to the 64 bytes.
SamplingProducer sampling_temperatureProducer(const double& celsius);

// The simulated build's one board.
SamplingBoard& sim_samplingBoard();
// Sets the board up for a version and attaches slaves 248 to 254 to
// sim_bus() and "vl_ssc_adc_driver" to the RTDM table.
void sim_attachSamplingBoard(int version);

// Applies "/sim/flash.conf" below the root to the attached board's flash, so
// that a fault reaches a process the test does not run in (tavoflash). One
// `key value...` per line, `#` starts a comment; numbers in C notation:
//   chip-erase-time <s>        a chip erase stays busy this long (process clock)
//   stuck-at-one <addr> <mask> bits of the byte at addr that never program
// A missing file, or a build without the board, changes nothing. 0, or -1 with
// a message naming the file and the line in *error (nothing applied then).
int sim_loadFlashKnobs(std::string* error);
