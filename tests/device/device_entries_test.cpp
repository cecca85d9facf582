// The sampling-board, DUT-supply, tune-voltage, sensitivity and
// reference-oscillator entries, called through the table on started builds
// of the simulated instrument.
#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_sampling_entries.h"
#include "foundation/device_fptrs.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/boards/model_IS6G.h"
#include "sim/bus/spibus.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sampling/sampling_td.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

// These constant voltages feed the two sampling channels, so every captured sample of a channel
// carries the single code that code() gives for it.
constexpr double kDcA = 0.2;   // V on sampling channel A
constexpr double kDcB = -0.3;  // V on sampling channel B

// Starts simulated builds by fixture name and reads back what reached the sampling board and the
// SPI bus.
class DeviceEntries : public DeviceTest {
 protected:
  Device* boot(const char* name) {
    Device* d = start(fixtureSerialOf(name));
    // The version-3 soft core boots after the FPGA is released.
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    sim_bus().setLogCapacity(1 << 20);
    return d;
  }
  // Constant inputs, so every sample of a channel has one known code.
  void constantInputs() {
    SamplingSignal a, b;
    a.dc = kDcA;
    b.dc = kDcB;
    sim_samplingBoard().setAnalogInput(0, sampling_testSignal(a));
    sim_samplingBoard().setAnalogInput(1, sampling_testSignal(b));
  }
  // Expected ADC code for a constant input of the given voltage, as sampling_adcCode gives it.
  static uint16_t code(double volts) { return sampling_adcCode(volts, false); }
  // Texts of the commands the sampling board has logged since its last clearLogs, in log order.
  static std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const SamplingCommandLog& c : sim_samplingBoard().commands()) out.push_back(c.text);
    return out;
  }
  // The boards written to, in order, a letter per change of board: IS A
  // (96-111) "A", IS B (112-127) "B"; on the 6 GHz board path 0 (0-7) "0"
  // and path 1 (8-15) "1".
  static std::string boardOrder() {
    std::string out;
    // Only writes count. A slave outside the four ranges leaves c at 0 and adds nothing, and a run
    // of writes to one board adds its letter once, so three A writes then two B writes give "AB".
    for (const SpiLogEntry& e : sim_bus().log(VLKO_WRITE)) {
      char c = 0;
      if (e.slave >= 96 && e.slave < 112) c = 'A';
      if (e.slave >= 112 && e.slave < 128) c = 'B';
      if (e.slave >= 0 && e.slave < 8) c = '0';
      if (e.slave >= 8 && e.slave < 16) c = '1';
      if (c && (out.empty() || out.back() != c)) out += c;
    }
    return out;
  }
  // Checks every field that selecting channel A sets: both pointers and both indices.
  static void expectChannelASelected(Device* d) {
    EXPECT_EQ(d->selectedAlg, &d->algA);
    EXPECT_EQ(d->selectedIs, d->isA);
    EXPECT_EQ(d->algIndex, 0);
    EXPECT_EQ(d->isIndex, 0);
  }
};

// ---- sampling board

TEST_F(DeviceEntries, SamplingSettingsSetThroughTheTableReadBackAsTheBoardKeepsThem) {
  Device* d = boot("TAVO20G_newest");
  EXPECT_EQ(Device_getBaseSampleFrequency(d), 250'000'000u);

  EXPECT_EQ(Device_setFdStages(d, 4), 0);
  EXPECT_EQ(Device_getFdStages(d), 4);
  // A stage count above the limit is not refused: the call returns 0 and the board keeps its
  // maximum instead of 99.
  EXPECT_EQ(Device_setFdStages(d, 99), 0);
  EXPECT_EQ(Device_getFdStages(d), Device_getFdStagesMax(d));
  EXPECT_EQ(Device_setFdCorrelations(d, 3, 77), 0);
  EXPECT_EQ(Device_getFdCorrelations(d, 3), 77);
  EXPECT_EQ(Device_setFdSamplesCount(d, 2, 2048), 0);
  EXPECT_EQ(Device_getFdSamplesCount(d, 2), 2048u);
  EXPECT_EQ(Device_setFdChannelBOnly(d), 0);
  EXPECT_EQ(Device_isFdChannelBOnly(d), 1);
  EXPECT_EQ(Device_isFdChannelAOnly(d), 0);
  EXPECT_EQ(Device_setFdChannelCrosscorrelation(d), 0);
  EXPECT_EQ(Device_isFdChannelCrosscorrelation(d), 1);

  EXPECT_EQ(Device_setPhaseNoiseSamples(d, 7), 0);
  EXPECT_EQ(Device_getPhaseNoiseSamples(d), 6u);  // made even
  // 3,000,000 reads back as 2,000,000, so the divider is not kept as given even though the setter
  // returns 0.
  EXPECT_EQ(Device_setPhaseNoiseDivider(d, 3'000'000), 0);
  EXPECT_EQ(Device_getPhaseNoiseDivider(d), 2'000'000u);

  const double timeout = 0.25;
  EXPECT_EQ(Device_setCounterTimeout(d, &timeout), 0);
  EXPECT_EQ(*Device_getCounterTimeout(d), 0.25);
  EXPECT_EQ(Device_setCounterMinimum(d, 4321), 0);
  EXPECT_EQ(Device_getCounterMinimum(d), 4321u);
  // 0x345 reads back as 0x300: in this case the low byte 0x45 is not kept.
  EXPECT_EQ(Device_setCntrDDCPhaseIncrement(d, 0x345), 0);
  EXPECT_EQ(Device_getCntrDDCPhaseIncrement(d), 0x300);
  // A 1 ms gate comes back as 0.001000004 s, so the check uses a 1e-12 tolerance instead of
  // equality.
  EXPECT_EQ(Device_setCntrGateTime(d, 0.001), 0);
  EXPECT_NEAR(Device_getCntrGateTime(d), 0.001000004, 1e-12);
}

TEST_F(DeviceEntries, BoardRefusalsComeBackUnchanged) {
  Device* d = boot("TAVO20G_newest");
  // The board's negative codes pass through the table unchanged: -222 for correlation index 9,
  // -224 for a 0.1 s gate, and -223 for a 104-character command list.
  EXPECT_EQ(Device_setFdCorrelations(d, 9, 1), -222);
  EXPECT_EQ(Device_setCntrGateTime(d, 0.1), -224);
  EXPECT_EQ(Device_fpgaCommandsImmediate(d, std::string(104, 'x').c_str()), -223);

  // The second-generation board has neither AM/FM noise nor the continuous counter.
  d = boot("TAVO33G");
  // The checks that follow rely on this build's sampling board being below version 3, the case in
  // which AM/FM noise is refused with -113.
  ASSERT_LT(tavo_adfpga_instance.version, 3);
  // Cleared so the last check can show that none of the refused calls sent a command.
  sim_samplingBoard().clearLogs();
  float mean = 0.5f;
  double offset = 0.0;
  EXPECT_EQ(Device_captureFdSamplesFMNoise(d), -113);
  EXPECT_EQ(Device_captureFdSamplesAMNoise(d, 0.5f), -113);
  EXPECT_EQ(Device_FMNoiseAutoscaling(d, &offset, &offset), -113);
  EXPECT_EQ(Device_AMNoiseAutoscaling(d, &mean, &mean, nullptr, nullptr, nullptr, nullptr, 3, 0.0f, 0.1f, 0.1f),
            -113);
  EXPECT_EQ(Device_cntrStartContinuousCounting(d), -241);
  EXPECT_TRUE(commands().empty());
}

TEST_F(DeviceEntries, EveryArgumentReachesTheBoardUpToTheTenthAndTheCommandList) {
  Device* d = boot("TAVO20G_newest");
  sim_samplingBoard().clearLogs();
  // A comma-separated list goes out as one command per item, in order.
  EXPECT_EQ(Device_fpgaCommandsImmediate(d, "dbg0,muxd"), 0);
  EXPECT_EQ(commands(), (std::vector<std::string>{"dbg0", "muxd"}));

  // Means given: the board scales channel A down by 0.5 and its offset with it.
  sim_samplingBoard().clearLogs();
  float meanA = 0.5f, meanB = 0.25f;
  // For channel B, the mean 0.25 leaves the scale at 1.000000 and its offset 0.4 unchanged, and
  // the sequence ends with muxd.
  EXPECT_EQ(Device_AMNoiseAutoscaling(d, &meanA, &meanB, nullptr, nullptr, nullptr, nullptr, 3, 0.0f, 0.2f, 0.4f), 0);
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"muxas0.500000", "muxbs1.000000", "filt0ao0.100000", "filt0bo0.400000", "muxd"}));
}

TEST_F(DeviceEntries, TimeDomainBuffersAnswerOnlyForIndexZeroAndChannelOneIsB) {
  Device* d = boot("TAVO20G_newest");
  constantInputs();
  // The setup is 64 samples, both channels and divider 1, then one filtered capture. Only index 0
  // gets a buffer, so index 1 reports size 0.
  ASSERT_EQ(Device_setPhaseNoiseSamples(d, 64), 0);
  ASSERT_EQ(Device_setPhaseNoiseChannels(d, 2), 0);
  ASSERT_EQ(Device_setPhaseNoiseDivider(d, 1), 0);
  ASSERT_EQ(Device_getFilteredSamples(d, 1), 0);

  EXPECT_EQ(Device_getFNSize(d, 0), 64);
  EXPECT_EQ(Device_getFNSize(d, 1), 0);

  void* buffer = nullptr;
  // The return is the buffer size in bytes: 64 samples of two bytes each give 128.
  ASSERT_EQ(Device_getPhaseNoiseFbuffer(d, 0, 0, &buffer), 128);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(static_cast<uint16_t*>(buffer)[63], code(kDcA));
  buffer = nullptr;
  ASSERT_EQ(Device_getPhaseNoiseFbuffer(d, 1, 0, &buffer), 128);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(static_cast<uint16_t*>(buffer)[0], code(kDcB));
  EXPECT_EQ(static_cast<uint16_t*>(buffer)[63], code(kDcB));

  // An index with no buffer returns 0 and must not write the out pointer, so a sentinel address is
  // placed there first.
  int untouched = 0;
  void* const sentinel = &untouched;
  buffer = sentinel;
  EXPECT_EQ(Device_getPhaseNoiseFbuffer(d, 1, 2, &buffer), 0);
  EXPECT_EQ(buffer, sentinel);
}

TEST_F(DeviceEntries, ChannelCountOneSelectsChannelAAloneAnyOtherBoth) {
  Device* d = boot("TAVO20G_newest");
  const struct {
    uint32_t count;
    bool both;
  } cases[] = {{0, true}, {1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Each round starts from channel B alone, so every count is seen to change the selection.
    TAVO_ADFPGA_setTdChannelBOnly(d->adfpga);
    EXPECT_EQ(Device_setPhaseNoiseChannels(d, c.count), 0);
    EXPECT_EQ(TAVO_ADFPGA_isTdChannelBoth(d->adfpga), c.both ? 1 : 0);
    EXPECT_EQ(TAVO_ADFPGA_isTdChannelAOnly(d->adfpga), c.both ? 0 : 1);
    EXPECT_EQ(Device_getPhaseNoiseChannels(d), c.both ? 2u : 1u);
  }
  // Channel B alone counts as one channel.
  TAVO_ADFPGA_setTdChannelBOnly(d->adfpga);
  EXPECT_EQ(Device_getPhaseNoiseChannels(d), 1u);
}

TEST_F(DeviceEntries, TimeSamplesOfOneAndOfTwoChannels) {
  Device* d = boot("TAVO20G_newest");
  constantInputs();
  int untouched = 0;
  void* a = nullptr;
  void* b = &untouched;
  // The arguments are sample count 32, divider 4 and one channel. The return is the sample count,
  // and the entries then read back 32 and 4.
  EXPECT_EQ(_getTimeSamples(d, &a, &b, 32, 4, 1), 32);
  EXPECT_EQ(Device_getPhaseNoiseSamples(d), 32u);
  EXPECT_EQ(Device_getPhaseNoiseDivider(d), 4u);
  EXPECT_EQ(TAVO_ADFPGA_isTdChannelAOnly(d->adfpga), 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<uint16_t*>(a)[31], code(kDcA));
  EXPECT_EQ(b, &untouched) << "one channel: B is not fetched";

  a = b = nullptr;
  // Two channels switch the board to both and fill both buffers; the 48th sample of each carries
  // its own channel's code.
  EXPECT_EQ(_getTimeSamples(d, &a, &b, 48, 1, 2), 48);
  EXPECT_EQ(TAVO_ADFPGA_isTdChannelBoth(d->adfpga), 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<uint16_t*>(a)[47], code(kDcA));
  EXPECT_EQ(static_cast<uint16_t*>(b)[47], code(kDcB));
}

TEST_F(DeviceEntries, StreamingRunDeliversTheBoardsWordsThroughTheTable) {
  Device* d = boot("TAVO20G_newest");
  constantInputs();
  ASSERT_EQ(Device_setPhaseNoiseSamples(d, 256), 0);
  ASSERT_EQ(Device_setPhaseNoiseChannels(d, 2), 0);
  ASSERT_EQ(Device_phaseNoiseSampling_startHMode(d), 0);
  // With both channels each sample streams as one 4-byte word, so 256 × 4 = 1024 bytes.
  const int32_t bytes = Device_phaseNoiseSampling_getHBytes(d);
  ASSERT_EQ(bytes, 1024);
  std::vector<uint8_t> block(static_cast<size_t>(bytes));
  int32_t got = 0;
  // Each call asks for up to 300 bytes at the current offset. The guard stops the loop after 100
  // calls instead of hanging, and a zero or negative return fails at once.
  for (int guard = 0; got < bytes && guard < 100; ++guard) {
    const int n = Device_phaseNoiseSampling_handler(d, 300, unsigned(got), block.data() + got);
    ASSERT_GT(n, 0);
    got += n;
  }
  ASSERT_EQ(got, bytes);
  EXPECT_EQ(Device_phaseNoiseSampling_endHMode(d), 0);
  // After endHMode the valid count equals the streamed byte count, 1024, not the 256 samples.
  EXPECT_EQ(Device_getPhaseNoiseValidSamplesCount(d), bytes);
  uint32_t last = 0;
  // Read in host byte order, the last word holds channel A's code in its low 16 bits and B's code
  // in its high 16 bits.
  std::memcpy(&last, block.data() + bytes - 4, 4);
  EXPECT_EQ(last, uint32_t(code(kDcA)) | uint32_t(code(kDcB)) << 16);
}

// ---- DUT supply

TEST_F(DeviceEntries, DutSupplyOnEachVariant) {
  const struct {
    const char* build;
    double voltsMax, ampsMax;
    int setting;  // what a setting answers
  } cases[] = {
      {"TAVO20G_newest", 15.0, 1.5, 0},
      {"TAVO20G_DUT_supply_5V", 5.2, 0.5, 0},
      {"TAVO40G_IS6G", 0.0, 0.0, -241},  // relay only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    Device* d = boot(c.build);
    // The lines of the simulated board, in place: the supply keeps their address.
    if (DutSupplyModel* model = sim_dutSupply()) {
      const auto lines = sim_dutSupplyCalibration(model->variant());
      // The copy is only valid if the simulated calibration is exactly the record's size, so the
      // static_assert stops the build otherwise.
      static_assert(sizeof lines == sizeof d->calibration.supplyCoefficients);
      std::memcpy(d->calibration.supplyCoefficients, lines.data(), sizeof lines);
    }
    EXPECT_EQ(Device_getSupplyOutputVoltageMax(d, 1), c.voltsMax);
    EXPECT_EQ(Device_getSupplyOutputCurrentMax(d, 2), c.ampsMax);
    EXPECT_EQ(Device_getSupplyOutputVoltageMin(d, 1), 0.0);
    EXPECT_EQ(Device_getSupplyOutputCurrentMin(d, 1), 0.0);
    EXPECT_EQ(Device_setSupplyOutputVoltage(d, 1, 3.0), c.setting);
    EXPECT_EQ(Device_setSupplyOutputCurrent(d, 1, 0.1), c.setting);
    EXPECT_EQ(Device_enableSupplyOutput(d, 1), c.setting);
    EXPECT_EQ(Device_setSupplyOutputVoltageDac(d, 2, 100), c.setting);
    // Channels 0 and 3 give -114 where channels 1 and 2 work; on the relay-only build its -241 is
    // answered instead.
    EXPECT_EQ(Device_setSupplyOutputVoltage(d, 3, 1.0), c.setting ? c.setting : -114);
    EXPECT_EQ(Device_enableSupplyOutput(d, 0), c.setting ? c.setting : -114);
    // Without a supply, the read entries answer off and zero instead of an error.
    if (c.setting != 0) {
      EXPECT_EQ(Device_isSupplyOutputEnabled(d, 1), 0);
      EXPECT_EQ(Device_getSupplyOutputVoltage(d, 1), 0.0);
      EXPECT_EQ(Device_measureSupplyOutputCurrent(d, 1), 0.0);
      continue;
    }
    // Only channel 1 was enabled; channel 2 received a DAC value but stays off.
    EXPECT_EQ(Device_isSupplyOutputEnabled(d, 1), 1);
    EXPECT_EQ(Device_isSupplyOutputEnabled(d, 2), 0);
    EXPECT_EQ(Device_getSupplyOutputVoltage(d, 1), 3.0);
    EXPECT_EQ(Device_getSupplyOutputCurrent(d, 1), 0.1);
    // The output itself: channel 1 on at the set voltage.
    DutSupplyModel* model = sim_dutSupply();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->on(1));
    EXPECT_FALSE(model->on(2));
    EXPECT_NEAR(model->voltage(1), 3.0, 0.01);
    // A 100 ohm load: the ADC mean follows the board's converter law.
    model->setLoad(1, 100.0);
    const DutSupplyLaw law = sim_dutSupplyLaw(model->variant());
    // The expected ADC mean adds to the law's offset the model's current and voltage, each times
    // its factor. One count of slack is allowed, and the converted current must match within 3 mA.
    const double adc = law.adcOffset + model->current(1) * law.adcPerAmp + model->voltage(1) * law.adcPerVolt;
    EXPECT_NEAR(Device_getSupplyOutputCurrentAdc(d, 1), adc, 1.0);
    EXPECT_NEAR(Device_measureSupplyOutputCurrent(d, 1), model->current(1), 0.003);
    EXPECT_EQ(Device_disableSupplyOutput(d, 1), 0);
    EXPECT_FALSE(model->on(1));
  }
}

// ---- tune voltages

TEST_F(DeviceEntries, TuneVoltagesGoToTheSelectedAlgBoard) {
  Device* d = boot("TAVO20G_newest");
  EXPECT_EQ(Device_setDutTuneOutputVoltage(d, 2.5), 0);
  EXPECT_EQ(Device_setExternalTuneOutputVoltage(d, 1.5), 0);
  EXPECT_EQ(Device_enableDutTuneOutputVoltage(d), 0);
  // Each ALG board keeps its own DUT tune voltage and enable state, so after B is changed,
  // switching back shows A's 2.5 V and its enable kept.
  Device_selectPhaseNoiseAlgBoardB(d);
  EXPECT_EQ(Device_setDutTuneOutputVoltage(d, 1.0), 0);
  EXPECT_EQ(Device_getDutTuneOutputVoltage(d), 1.0);
  EXPECT_EQ(Device_isDutTuneOutputVoltageEnabled(d), 0);
  Device_selectPhaseNoiseAlgBoardA(d);
  EXPECT_EQ(Device_getDutTuneOutputVoltage(d), 2.5);
  EXPECT_EQ(Device_getExternalTuneOutputVoltage(d), 1.5);
  EXPECT_EQ(Device_isDutTuneOutputVoltageEnabled(d), 1);
  EXPECT_EQ(Device_disableDutTuneOutputVoltage(d), 0);
  EXPECT_EQ(Device_isDutTuneOutputVoltageEnabled(d), 0);
  // The generic tune voltage is read from ALG board A, the one selected.
  EXPECT_EQ(Device_getTuneOutputVoltage(d), TAVO20G_ALG_getTuneVoltage(&d->algA));
}

// ---- VCO sensitivities

TEST_F(DeviceEntries, SensitivitiesOnAnIsBuildGoToTheSelectedBoard) {
  Device* d = boot("TAVO20G_newest");
  // Board A's value is read before B is changed, to show later that A kept it.
  const double a = TAVO_IS_getVcoSensitivity(d->isA);
  Device_selectPhaseNoiseAlgBoardB(d);
  EXPECT_EQ(Device_setVcoSensitivity(d, 321.0), 0);
  EXPECT_EQ(Device_setVco10MSensitivity(d, 11.0), 0);
  EXPECT_EQ(Device_setVco1000MSensitivity(d, 1111.0), 0);
  EXPECT_EQ(Device_getVcoSensitivity(d), 321.0);
  // The 100 MHz getter reads the general VCO sensitivity: both answer 321 after only the general
  // setter was called.
  EXPECT_EQ(Device_getVco100MSensitivity(d), 321.0);
  EXPECT_EQ(Device_getVco10MSensitivity(d), 11.0);
  EXPECT_EQ(Device_getVco1000MSensitivity(d), 1111.0);
  EXPECT_EQ(Device_getFmSensitivity(d), TAVO_IS_getFmSensitivity(d->isB));
  EXPECT_EQ(TAVO_IS_getVco10MSensitivity(d->isB), 11.0);
  Device_selectPhaseNoiseAlgBoardA(d);
  EXPECT_EQ(Device_getVcoSensitivity(d), a) << "board A keeps its value";
  EXPECT_NE(Device_getVco10MSensitivity(d), 11.0);
  // The 100 MHz setter writes only the selected IS board: A gets 200 while B keeps 321.
  EXPECT_EQ(Device_setVco100MSensitivity(d, 200.0), 0);
  EXPECT_EQ(TAVO_IS_getVco100MSensitivity(d->isA), 200.0);
  EXPECT_EQ(TAVO_IS_getVco100MSensitivity(d->isB), 321.0);
}

TEST_F(DeviceEntries, SensitivitiesOnTheSixGigahertzBoardFollowTheSelectedPath) {
  Device* d = boot("TAVO40G_IS6G");
  ASSERT_NE(d->is6g, nullptr);
  const double pathA = TAVO_IS6G_getVcoSensitivity(d->is6g, 0);
  // With board B selected the entries use 6 GHz path 1; path 0 is read first to show it stays
  // unchanged.
  Device_selectPhaseNoiseAlgBoardB(d);
  EXPECT_EQ(Device_setVcoSensitivity(d, 77.0), 0);
  EXPECT_EQ(TAVO_IS6G_getVcoSensitivity(d->is6g, 1), 77.0);
  EXPECT_EQ(TAVO_IS6G_getVcoSensitivity(d->is6g, 0), pathA) << "path A untouched";
  EXPECT_EQ(Device_getVco100MSensitivity(d), 77.0);
  EXPECT_EQ(Device_setVco100MSensitivity(d, 78.0), 0);
  EXPECT_EQ(Device_getVcoSensitivity(d), 78.0);
  // The LO sits at the start-up 100 MHz: the FM sensitivity is the VCO's.
  EXPECT_DOUBLE_EQ(Device_getFmSensitivity(d), 78.0);
  // No 10 MHz and 1 GHz sensitivities here.
  EXPECT_EQ(Device_setVco10MSensitivity(d, 5.0), 0);
  EXPECT_EQ(Device_setVco1000MSensitivity(d, 5.0), 0);
  EXPECT_EQ(Device_getVco10MSensitivity(d), 0.0);
  EXPECT_EQ(Device_getVco1000MSensitivity(d), 0.0);
  // Those setters return 0 yet leave path 1 at 78.
  EXPECT_EQ(TAVO_IS6G_getVcoSensitivity(d->is6g, 1), 78.0);
}

// A created but unstarted record has no selected IS board and no 6 GHz board. Setters answer 0
// without writing, getters answer 0, and record A's stored 250 stays.
TEST_F(DeviceEntries, SensitivitiesWithoutSynthesizerAnswerNothingAndChangeNothing) {
  Device* d = create(fixtureSerialOf("TAVO20G_newest"));
  registerDeviceFunctions();
  ASSERT_EQ(d->is6g, nullptr);
  ASSERT_EQ(d->selectedIs, nullptr);
  d->isRecordA.vcoSensitivity = 250.0;
  EXPECT_EQ(Device_setVcoSensitivity(d, 1.0), 0);
  EXPECT_EQ(Device_setVco10MSensitivity(d, 1.0), 0);
  EXPECT_EQ(Device_setVco100MSensitivity(d, 1.0), 0);
  EXPECT_EQ(Device_setVco1000MSensitivity(d, 1.0), 0);
  EXPECT_EQ(Device_getVcoSensitivity(d), 0.0);
  EXPECT_EQ(Device_getVco10MSensitivity(d), 0.0);
  EXPECT_EQ(Device_getVco100MSensitivity(d), 0.0);
  EXPECT_EQ(Device_getVco1000MSensitivity(d), 0.0);
  EXPECT_EQ(Device_getFmSensitivity(d), 0.0);
  EXPECT_EQ(d->isRecordA.vcoSensitivity, 250.0);
}

// ---- reference oscillators

TEST_F(DeviceEntries, OcxoSwitchesIsBoardBThenAAndLeavesChannelASelected) {
  Device* d = boot("TAVO20G_newest");
  // Both OCXO entries run the same way through a function pointer, each starting with channel B
  // selected.
  for (int (*entry)(Device*) : {Device_disableOCXO, Device_enableOCXO}) {
    Device_selectPhaseNoiseAlgBoardB(d);
    // Cleared so boardOrder sees only this call's writes.
    sim_bus().clearLog();
    EXPECT_EQ(entry(d), 0);
    // Board B is written first and then board A, and the call ends with channel A selected
    // whatever was selected before.
    EXPECT_EQ(boardOrder(), "BA");
    expectChannelASelected(d);
  }
}

TEST_F(DeviceEntries, OcxoOnTheSixGigahertzBoardSwitchesPathBThenA) {
  Device* d = boot("TAVO40G_IS6G");
  Device_selectPhaseNoiseAlgBoardB(d);
  sim_bus().clearLog();
  EXPECT_EQ(Device_disableOCXO(d), 0);
  // On the 6 GHz board the order is path 1 and then path 0, and the OCXO state of both paths
  // follows the call.
  EXPECT_EQ(boardOrder(), "10");
  EXPECT_FALSE(sim_is6gPath(0)->ocxoOn());
  EXPECT_FALSE(sim_is6gPath(1)->ocxoOn());
  expectChannelASelected(d);

  sim_bus().clearLog();
  EXPECT_EQ(Device_enableOCXO(d), 0);
  EXPECT_EQ(boardOrder(), "10");
  EXPECT_TRUE(sim_is6gPath(0)->ocxoOn());
  EXPECT_TRUE(sim_is6gPath(1)->ocxoOn());
  expectChannelASelected(d);
}

}  // namespace
