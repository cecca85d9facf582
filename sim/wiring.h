// The simulated instrument's hardware build, wired from the serial number in
// the root's device files the way a device tree wires emulators to a bus.
//
// Every board has one wiring table (SimBoardTable): the slave base address of
// each fitted board (A, B), and its versions in the order the firmware tests
// them. The first version whose predicates hold for the unit's serial number
// (any of them; an empty list always holds) is the one fitted; when none
// holds, the board is not fitted. A version lists its chips as rows
// {offset from the base, model}; sim_install attaches a fresh model at base +
// offset, labelled "<model> <board> <version>" in the bus's inventory. The
// predicates are the firmware's own (foundation/device_config.h), asked of
// the serial number text read from the files: no model ever reads a firmware
// variable.
//
// HOW A BOARD ISSUE ADDS ITS BOARD
//   1. Write or extend the board's table in its own file (sim/boards/<board>_wiring.cpp,
//      sim/sampling/sampling_wiring.cpp): one row per chip the board carries,
//      with the chip model's constructor arguments in the row (SIM_CHIP).
//   2. A board model (the board's own decoding: shift-register bits, routing
//      at a shared address, the link to the DUT) goes in `attach`: it is
//      called once per fitted board, after that board's rows, with the
//      board's base, its index (0 A, 1 B) and the firmware's version number.
//      It binds to the chips the rows attached (sim_chipAt) and never makes
//      chips of its own. A board model that is itself a chip (the board's
//      shift register decoded into its switches) is that chip's row:
//      SIM_BOARD builds it with the board index and version first.
//      Endpoints the board model attaches itself (no chip of their own) are
//      named in `modelSlaves`, so that the inventory lists them.
//   3. A new board's table goes into the list in sim/wiring.cpp.
// The wiring tests (tests/sim/wiring_test.cpp) check each fixture serial's
// inventory; add the new rows' expectations there.
#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/device_config.h"
#include "sim/bus/spibus.h"

struct SimChipRow {
  unsigned offset;  // slave address = board base + offset
  const char* model;
  std::function<std::unique_ptr<SpiModel>(int board, int version)> make;
};

// A row for chip model M built with the given constructor arguments.
#define SIM_CHIP(offset, M, ...) \
  SimChipRow { offset, #M, [=](int, int) { return std::unique_ptr<SpiModel>(new M##Model(__VA_ARGS__)); } }
// A row for a board model M that is a chip of the board, built with
// (board index, version number, arguments).
#define SIM_BOARD(offset, M, ...)                                                                     \
  SimChipRow {                                                                                        \
    offset, #M, [=](int board, int version) {                                                         \
      return std::unique_ptr<SpiModel>(new M##Model(board, version __VA_OPT__(, ) __VA_ARGS__));      \
    }                                                                                                 \
  }

struct SimBoardVersion {
  const char* name;                              // "3C"
  int version;                                   // the firmware's version number
  std::vector<DeviceConfigPredicate> when;       // any holds; empty: always
  std::vector<SimChipRow> chips;
};

using SimBoardAttach = void (*)(unsigned base, int board, int version);

struct SimBoardTable {
  const char* board;                     // "IS", "ALG", ...
  std::vector<unsigned> bases;           // one per fitted board: A, B
  std::vector<SimBoardVersion> versions;  // in the order the firmware tests them
  SimBoardAttach attach = nullptr;        // the board model, once there is one
  // Slaves the board model attaches itself (offsets from the base), listed
  // in the inventory as "<model> <board>".
  const char* model = nullptr;
  std::vector<unsigned> modelSlaves = {};
};

// One attached slave of the assembled build.
struct SimWired {
  unsigned addr;
  std::string model;
  std::string board;  // "IS A 3C"
};

// The fitted version of a table for a serial number, or null.
const SimBoardVersion* sim_fittedVersion(const SimBoardTable& table, const char* sn);
// The slaves a serial number's build has (sorted by address), without
// attaching anything.
std::vector<SimWired> sim_wiringFor(const char* sn);
// Attaches the build of the serial number to the bus. 0.
int sim_wire(const char* sn);
// Attaches one board as sim_wire does: the rows of the version with that
// version number at bases[board], then the board model. 0, or -1 for a board
// or version the table does not have.
int sim_wireBoard(const SimBoardTable& table, int board, int version);
// The chip model of type M at a slave, null when another or none is there.
template <class M>
M* sim_chipAt(unsigned addr) {
  return dynamic_cast<M*>(sim_bus().model(addr));
}
// The serial number of the root's device files, read as the firmware reads it
// (first line, upper case, at most 32 characters); the firmware's default
// when the file is missing.
std::string sim_serialNumber(void);
// The boards ("IS A", "ALG B", "DUT", ...: the board name of the inventory
// label without its version) whose slaves the logged requests since the last
// clearLog() addressed.
std::set<std::string> sim_boardsTouched(void);
// Writes the bus's inventory to "/sim/wiring" below the root, one line per
// slave: "<address> <label>". 0, or -1 when it cannot be written.
int sim_writeInventory(void);

// The boards' tables (one file each).
const SimBoardTable& sim_isWiring();
const SimBoardTable& sim_is6gWiring();
const SimBoardTable& sim_algWiring();
const SimBoardTable& sim_dutSupplyWiring();
const SimBoardTable& sim_controllerWiring();
const SimBoardTable& sim_fsFpgaWiring();
const SimBoardTable& sim_sspeWiring();
const SimBoardTable& sim_samplingWiring();
