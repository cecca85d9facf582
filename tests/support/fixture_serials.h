// Serial numbers of the hardware builds the firmware tells apart: one per
// model and board generation, for every test that needs a particular build.
// `slaves` are what the build has on the bus, as its boards' address maps
// place the chips: {address, chip or board model}, a null model where
// nothing may sit.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

struct FixtureSlave {
  unsigned addr;
  const char* model;  // null: no model at the address
};

struct FixtureSerial {
  const char* name;
  const char* sn;
  std::vector<FixtureSlave> slaves;
};

// The simulated instrument's default (scripts/mkroot).
inline constexpr const char* kDefaultFixtureSerial = "220-339316F12-0001";

inline const std::vector<FixtureSerial>& fixtureSerials() {
  static const std::vector<FixtureSerial> t = {
      // Newest boards: ALG 3C, IS 3C, sampling board 2A, 15 V DUT supply, controller 1F.
      {"TAVO20G_newest", kDefaultFixtureSerial,
       {{96, "IsBoard"}, {98, "AD8402"}, {99, "AD7940"}, {100, "AD5643"}, {102, "AD9164"}, {103, nullptr},
        {118, "AD9164"}, {160, "AlgBoard"}, {162, "AD5643"}, {167, "AD5760"}, {168, "DAT31"},
        {169, "HMC1018"}, {176, "AlgBoard"}, {185, "HMC1018"}, {248, "SamplingBoard"}, {249, "SamplingBoard"}, {251, "SamplingBoard"}, {254, "SamplingBoard"},
        {240, "VlcontBoard"}, {241, "MCP4131"}, {243, "AD5640"}, {246, "TC77"}, {232, "ShiftRegisterIn"}, {236, "AD7940"}, {242, nullptr},
        {0, nullptr}}},
      // Oldest boards: ALG 1C, IS 1B, sampling board 1C or older, controller older than 1E.
      {"TAVO20G_oldest", "220-212212702-0001",
       {{96, "IsBoard"}, {97, "AD7940"}, {98, "AD9914"}, {99, "HMC988"}, {100, nullptr}, {114, "AD9914"},
        {160, "AlgBoard"}, {161, "HMC624"}, {164, "ADF4106"}, {168, "AD5293"}, {172, "HMC624"},
        {188, "HMC624"}, {249, "SamplingBoard"}, {250, "SamplingBoard"}, {251, "SamplingBoard"}, {243, "AD7680"}, {241, nullptr}}},
      // ALG 2B, IS 2A, sampling board 1D, 12 GHz step attenuator at the controller, FS option.
      {"TAVO20G_IS2A", "220-3A4324802-0001",
       {{97, "AD7940"}, {98, "ADF5355"}, {102, "AD9912"}, {103, "AD5640"}, {114, "ADF5355"}, {160, "AlgBoard"},
        {167, "AD5640"}, {168, nullptr}, {248, "SamplingBoard"}, {250, "SamplingBoard"}, {254, "SamplingBoard"}, {242, "Sspe"}}},
      // ALG 2A, IS 2C.
      {"TAVO20G_IS2C", "220-333316A10-0001",
       {{97, nullptr}, {98, nullptr}, {99, "AD7940"}, {102, "AD9912"}, {103, "AD5640"}, {167, "AD5640"},
        {168, nullptr}}},
      // ALG 2D, IS 2D.
      {"TAVO20G_IS2D", "220-336116B10-0001",
       {{98, "AD8402"}, {102, "AD9912"}, {103, nullptr}, {167, "AD5640"}, {168, "AD5760"}, {184, "AD5760"}}},
      // The K100 model: ALG 1B, IS 2B, 40 GHz step attenuator at the controller.
      {"TAVO8150", "540-2014249A0-0042",
       {{98, "ADF5355"}, {112, "IsBoard"}, {161, "HMC624"}, {163, nullptr}, {164, "ADF4106"},
        {242, "Sspe"}, {243, "AD7680"}}},
      // The K300 model: ALG 3A, IS 3A, sampling board 1E, controller 1E.
      {"TAVO33G", "250-327315D12-0001",
       {{102, "AD9164"}, {162, "AD5640"}, {168, nullptr}, {250, "SamplingBoard"}, {243, "AD5640"}, {241, nullptr}}},
      // The K400 model: the 6 GHz synthesizer board instead of the IS boards, ALG 3B, relay-only DUT board.
      {"TAVO40G_IS6G", "260-4A851553A-1234",
       {{0, "ShiftRegisterIn"}, {4, "AD9912"}, {6, "ShiftRegisterOut"}, {12, "AD9912"}, {96, nullptr},
        {112, nullptr}, {162, "AD5640"}, {232, "ShiftRegisterIn"}, {233, "AD5640"}}},
      // Builds that cover the remaining board versions once each; no chip
      // expectations of their own.
      {"TAVO20G_ALG2C_IS2E", "220-335316C12-0001", {}},
      {"TAVO20G_IS3B", "220-339316E12-0001", {}},
      {"TAVO20G_sampling1C_FVST", "220-339313F12-0001", {}},
      {"TAVO20G_no_sampling_board", "220-339310F12-0001", {}},
      {"TAVO20G_DUT_supply_5V", "220-339216F12-0001", {}},
      {"TAVO20G_no_DUT_supply", "220-339116F12-0001", {}},
      {"unknown_model", "2A0-339316F12-0001", {}},
  };
  return t;
}

// The serial number of a named build; a failure of the calling test when
// there is no such build.
inline std::string fixtureSerialOf(const char* name) {
  for (const FixtureSerial& f : fixtureSerials())
    if (std::strcmp(f.name, name) == 0) return f.sn;
  ADD_FAILURE() << "no fixture build " << name;
  return {};
}
