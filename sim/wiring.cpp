#include "sim/wiring.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "platform/fsroot.h"

namespace {

// Every board's table; a new board adds its own here.
using TableFn = const SimBoardTable& (*)();
constexpr TableFn kBoards[] = {sim_controllerWiring, sim_sspeWiring, sim_isWiring,       sim_is6gWiring,
                               sim_algWiring,        sim_samplingWiring, sim_dutSupplyWiring};

std::string boardName(const SimBoardTable& t, size_t index, const SimBoardVersion& v) {
  std::string name = t.board;
  if (t.bases.size() > 1) name += std::string(" ") + char('A' + index);
  return name + " " + v.name;
}

// Calls f(address, row, board name, board index, version) for every chip of the build.
template <class F>
void eachChip(const char* sn, F&& f) {
  for (TableFn table : kBoards) {
    const SimBoardTable& t = table();
    const SimBoardVersion* v = sim_fittedVersion(t, sn);
    if (!v) continue;
    for (size_t i = 0; i < t.bases.size(); ++i) {
      for (const SimChipRow& row : v->chips) f(t.bases[i] + row.offset, row, boardName(t, i, *v));
      if (t.attach) t.attach(int(i), v->version);
    }
  }
}

bool writeAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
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
    for (size_t i = 0; i < t.bases.size(); ++i)
      for (const SimChipRow& row : v->chips) out.push_back({(t.bases[i] + row.offset) & 0x1FF, row.model, boardName(t, i, *v)});
  }
  std::stable_sort(out.begin(), out.end(), [](const SimWired& a, const SimWired& b) { return a.addr < b.addr; });
  return out;
}

int sim_wire(const char* sn) {
  SpiBus& bus = sim_bus();
  eachChip(sn, [&](unsigned addr, const SimChipRow& row, const std::string& board) {
    bus.attach(addr, bus.adopt(row.make()), std::string(row.model) + " " + board);
  });
  return 0;
}

std::string sim_serialNumber(void) {
  std::ifstream in(fsroot_path("/velmora/dev/sn"), std::ios::binary);
  if (!in) return "000-000000000-0000";
  std::string line;
  std::getline(in, line);
  if (line.size() > 32) line.resize(32);
  for (char& c : line) c = char(std::toupper(static_cast<unsigned char>(c)));
  return line;
}

int sim_writeInventory(void) {
  std::string text;
  for (const SpiSlave& s : sim_bus().inventory()) text += std::to_string(s.addr) + " " + s.label + "\n";
  return writeAtomically(fsroot_path("/sim/wiring"), text) ? 0 : -1;
}
