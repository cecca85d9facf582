/*
 * Assembles the simulated build from the board tables. For each table, the first version matching
 * the serial number is chosen. Each fitted board then gets its chip rows attached at base +
 * offset, its board model, and labels for the model's own endpoints. sim_wiringFor lists the same
 * slaves without attaching anything, and sim_boardsTouched maps the bus log back to board names
 * through the inventory labels.
 */
#include "sim/wiring.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/fsroot.h"

namespace {

// Every board's table; a new board adds its own here.
using TableFn = const SimBoardTable& (*)();
constexpr TableFn kBoards[] = {sim_controllerWiring, sim_sspeWiring, sim_isWiring,       sim_is6gWiring,
                               sim_algWiring,        sim_samplingWiring, sim_dutSupplyWiring, sim_fsFpgaWiring};

// A table with one base gets "<board> <version>". A table with two gets "<board> A <version>" and
// "<board> B <version>".
std::string boardName(const SimBoardTable& t, size_t index, const SimBoardVersion& v) {
  std::string name = t.board;
  if (t.bases.size() > 1) name += std::string(" ") + char('A' + index);
  return name + " " + v.name;
}

void wireBoard(const SimBoardTable& t, size_t i, const SimBoardVersion& v) {
  SpiBus& bus = sim_bus();
  const std::string board = boardName(t, i, v);
  for (const SimChipRow& row : v.chips)
    bus.attach(t.bases[i] + row.offset, bus.adopt(row.make(int(i), v.version)), std::string(row.model) + " " + board);
  // Rows are attached first, then the board model, which binds to the chips they attached. An
  // endpoint in modelSlaves is labelled only when the model has put something at that address.
  if (t.attach) t.attach(t.bases[i], int(i), v.version);
  for (unsigned off : t.modelSlaves)
    if (SpiModel* m = bus.model(t.bases[i] + off)) bus.attach(t.bases[i] + off, m, std::string(t.model) + " " + board);
}

bool writeAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  // The text is written to "<path>.new" and renamed over the target, so readers see either the old
  // text or the whole new text. The call returns false when the flush or the rename fails.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

const SimBoardVersion* sim_fittedVersion(const SimBoardTable& table, const char* sn) {
  for (const SimBoardVersion& v : table.versions) {
    if (v.when.empty()) return &v;
    for (DeviceConfigPredicate p : v.when)
      if (device_config_snHas(sn, p)) return &v;
  }
  return nullptr;
}

std::vector<SimWired> sim_wiringFor(const char* sn) {
  std::vector<SimWired> out;
  for (TableFn table : kBoards) {
    const SimBoardTable& t = table();
    const SimBoardVersion* v = sim_fittedVersion(t, sn);
    if (!v) continue;
    for (size_t i = 0; i < t.bases.size(); ++i) {
      // Addresses are kept to their low nine bits here. The stable sort below keeps table order
      // among slaves at the same address.
      for (const SimChipRow& row : v->chips) out.push_back({(t.bases[i] + row.offset) & 0x1FF, row.model, boardName(t, i, *v)});
      for (unsigned off : t.modelSlaves) out.push_back({(t.bases[i] + off) & 0x1FF, t.model, boardName(t, i, *v)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const SimWired& a, const SimWired& b) { return a.addr < b.addr; });
  return out;
}

int sim_wire(const char* sn) {
  for (TableFn table : kBoards) {
    const SimBoardTable& t = table();
    if (const SimBoardVersion* v = sim_fittedVersion(t, sn))
      for (size_t i = 0; i < t.bases.size(); ++i) wireBoard(t, i, *v);
  }
  return 0;
}

int sim_wireBoard(const SimBoardTable& table, int board, int version) {
  if (board < 0 || size_t(board) >= table.bases.size()) return -1;
  for (const SimBoardVersion& v : table.versions)
    if (v.version == version) {
      wireBoard(table, size_t(board), v);
      return 0;
    }
  return -1;
}

std::string sim_serialNumber(void) {
  std::ifstream in(fsroot_path("/velmora/dev/sn"), std::ios::binary);
  // The line is truncated to 32 characters before upper-casing. An empty first line gives an empty
  // string, not the default.
  if (!in) return "000-000000000-0000";
  std::string line;
  std::getline(in, line);
  if (line.size() > 32) line.resize(32);
  for (char& c : line) c = char(std::toupper(static_cast<unsigned char>(c)));
  return line;
}

std::set<std::string> sim_boardsTouched(void) {
  std::map<int, std::string> boardOf;
  for (const SpiSlave& s : sim_bus().inventory()) {
    // "<model> <board ...> <version>"
    const size_t first = s.label.find(' ');
    const size_t last = s.label.rfind(' ');
    if (first == std::string::npos || last <= first) continue;
    // For example, "AD9467 IS A 3C" gives "IS A". Labels with fewer than two spaces are skipped,
    // and a later slave at the same address replaces the earlier name.
    boardOf[int(s.addr)] = s.label.substr(first + 1, last - first - 1);
  }
  std::set<std::string> touched;
  for (const SpiLogEntry& e : sim_bus().log()) {
    auto it = boardOf.find(e.slave);
    if (it != boardOf.end()) touched.insert(it->second);
  }
  return touched;
}

int sim_writeInventory(void) {
  std::string text;
  for (const SpiSlave& s : sim_bus().inventory()) text += std::to_string(s.addr) + " " + s.label + "\n";
  return writeAtomically(fsroot_path("/sim/wiring"), text) ? 0 : -1;
}
