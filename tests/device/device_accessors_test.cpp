/*
 * Checks that the accessor entries answer from the record's own fields, on device records that are
 * only created or are set up by hand. It covers the pointers and zeros Device_create leaves,
 * moving channel selection between the ALG and IS records, reference answers read from the
 * selected IS record, the version gate for AM/FM noise, and a few fixed or derived values. Every
 * entry is called only after registerDeviceFunctions, because the calls go through the function
 * table.
 */
#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "tests/device/device_fixture.h"

TEST_F(DeviceTest, CreateLeavesEverythingZeroButTheBoardPointers) {
  Device* d = create("220-339316F12-0001");
  d->pathCode = 10;
  // These fields are set on the first record so the second Device_create can be seen to give zeros
  // instead of them.
  d->isA = &d->isRecordA;
  d = Device_create();
  EXPECT_EQ(d->selectedAlg, &d->algA);
  EXPECT_EQ(d->adfpga, &tavo_adfpga_instance);
  EXPECT_EQ(d->pathCode, 0);
  EXPECT_EQ(d->isA, nullptr);
  EXPECT_EQ(d->is6g, nullptr);
  EXPECT_EQ(d->frequency.whole, 0);
  // The calibration starts the record: the device address is its address.
  EXPECT_EQ(static_cast<void*>(d), static_cast<void*>(&d->calibration));
}

TEST_F(DeviceTest, ChannelSelectionMovesTheFourFieldsTogether) {
  Device* d = create("220-339316F12-0001");
  d->isA = &d->isRecordA;
  d->isB = &d->isRecordB;
  registerDeviceFunctions();
  EXPECT_EQ(Device_selectPhaseNoiseAlgBoardB(d), 0);
  EXPECT_EQ(d->selectedAlg, &d->algB);
  EXPECT_EQ(d->selectedIs, &d->isRecordB);
  EXPECT_EQ(d->isIndex, 1);
  EXPECT_EQ(Device_isPhaseNoiseAlgBoardBSelected(d), 1);
  EXPECT_EQ(Device_isPhaseNoiseAlgBoardASelected(d), 0);
  EXPECT_EQ(Device_selectPhaseNoiseAlgBoardA(d), 0);
  EXPECT_EQ(d->selectedAlg, &d->algA);
  EXPECT_EQ(d->selectedIs, &d->isRecordA);
  EXPECT_EQ(d->isIndex, 0);
  EXPECT_EQ(Device_isPhaseNoiseAlgBoardASelected(d), 1);
}

TEST_F(DeviceTest, InternalReferenceSelectionReadsTheSelectedIsBoard) {
  Device* d = create("220-339316F12-0001");
  registerDeviceFunctions();
  // Each row gives whether IS board pointers exist, record A's referenceMode, and then the
  // expected selection, EXT and INT answers. Here modes 0 and 1 read as INT and mode 4 as EXT,
  // while the row without boards and every out-of-range mode answer -1 and INT.
  struct Case {
    bool boards;
    int mode;
    int selection, ext, intern;
  } cases[] = {
      {false, 4, -1, 0, 1},  // 6 GHz build: no IS boards
      {true, 0, 0, 0, 1}, {true, 1, 1, 0, 1}, {true, 4, 4, 1, 0},
      {true, 5, -1, 0, 1}, {true, -1, -1, 0, 1},  // values outside 0..4
  };
  for (const Case& c : cases) {
    d->isA = c.boards ? &d->isRecordA : nullptr;
    d->isB = c.boards ? &d->isRecordB : nullptr;
    d->isRecordA.referenceMode = c.mode;
    // Board A is selected each round so that, where the boards exist, the answers come from record
    // A's referenceMode.
    Device_selectPhaseNoiseAlgBoardA(d);
    EXPECT_EQ(Device_getInternalReferenceSelection(d), c.selection) << c.mode;
    EXPECT_EQ(Device_isTransientRoscillatorSourceEXT(d), c.ext) << c.mode;
    EXPECT_EQ(Device_isTransientRoscillatorSourceINT(d), c.intern) << c.mode;
  }
}

TEST_F(DeviceTest, AmAndFmNoiseNeedTheNewestSamplingAndAlgBoards) {
  Device* d = create("220-339316F12-0001");
  registerDeviceFunctions();
  struct Case {
    int32_t adfpga;
    uint32_t alg;
    int supported;
  } cases[] = {{3, 8, 1}, {3, 6, 1}, {3, 5, 0}, {2, 8, 0}, {3, 0, 0}};
  for (const Case& c : cases) {
    tavo_adfpga_instance.version = c.adfpga;
    d->algA.version = c.alg;
    EXPECT_EQ(Device_isAMNoiseModeSupported(d), c.supported) << c.adfpga << "/" << c.alg;
    EXPECT_EQ(Device_isFMNoiseModeSupported(d), c.supported) << c.adfpga << "/" << c.alg;
  }
}

TEST_F(DeviceTest, DerivedAnswers) {
  Device* d = create("220-339316F12-0001");
  registerDeviceFunctions();
  d->pathCode = 10;
  EXPECT_EQ(Device_isAPNmode(d), 1);
  d->pathCode = 3;
  EXPECT_EQ(Device_isAPNmode(d), 0);
  d->refInternal = 1;
  EXPECT_EQ(Device_isReferenceSourceInternal(d), 1);
  d->refInternal = 2;
  EXPECT_EQ(Device_isReferenceSourceInternal(d), 0);
  // On this unstarted record the BOARD1C DUT frequency answers -1 for 1 GHz, while the LO limits
  // are the fixed 1 MHz and 20 GHz.
  EXPECT_EQ(Device_BOARD1C_getPhaseNoiseDUTFrequency(d, 1e9), -1.0);
  EXPECT_EQ(Device_getTAVOLO2FrequencyMin(d), 1e6);
  EXPECT_EQ(Device_getTAVOLO1FrequencyMax(d), 20e9);
  // Without the tuning entries the high-band mixer is the one to calibrate.
  EXPECT_EQ(Device_getMixerToCalibrate(d), 2);
  EXPECT_EQ(Device_clear(d), 0);
  // The status registers are handed out as a pointer into the record itself.
  EXPECT_EQ(Device_getStatusRegisters(d), &d->statusRegisters);
}
