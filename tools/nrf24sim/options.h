// Command-line options of nrf24sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_log.h"
#include "numbers.h"
#include "vboard/core/time.h"
#include "vboard/elf/variable_override.h"
#include "vboard/energy/current_table.h"

namespace nrf24sim {

// Where the GDB server listens.
struct GdbAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 3333;  // 0: any free port
};

struct Options {
  vboard::Picoseconds duration = vboard::seconds(3);
  bool durationGiven = false;  // -t on the command line
  std::string scenario;        // a world of nodes from this file
  std::string gdbNode;         // the node of the scenario --gdb debugs (empty: the first)
  std::string plotNode;        // the node of the scenario --current-plot draws (empty: the first)
  bool receiver = true;
  double loss = 0.0;
  std::uint64_t seed = 1;
  // How far the MCU's oscillators and the radio's crystal run off nominal.
  double mcuPpm = 0.0;
  double radioPpm = 0.0;
  std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> outages;
  bool chip = true;
  bool misoHigh = false;
  bool misoRandom = false;  // --miso random: seeded random bytes instead of a level
  // The module without supply from T1 to T2, in time order, never overlapping.
  std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> unplugs;
  // The receiving node's settings where they differ from the firmware's.
  std::optional<unsigned> rxChannel, rxPayloadWidth, rxCrcBytes;
  bool realtime = false;
  bool timestamps = false;
  std::string vcdPath;     // "-": standard output
  std::string eventsPath;  // "-": standard output
  EventTypes eventTypes = allEventTypes();
  std::string firmwareLib;  // empty: the one installed with nrf24sim
  // Firmware variables to start with other initial values (--set).
  std::vector<elf::VariableOverride> overrides;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
  std::string image;  // an ARM ELF to run on the emulated core
  std::optional<GdbAddress> gdb;
  // Energy: the current table with the user's figures, the supply, the cells
  // (empty: CR2032 and 2xAA), the plot and its windows, the estimate.
  vboard::energy::CurrentTable currents;
  long double supplyVolts = 3.0L;
  std::vector<vboard::energy::Cell> cells;
  std::string currentPlotPath;  // "-": standard output
  std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> plotWindows;
  bool whatIfSleeps = false;
  bool listCurrents = false;
  // Options given that change nothing in this run, one line each.
  std::vector<std::string> warnings;
};

// "3333", ":3333", "0.0.0.0:3333", "localhost:3333", "[::1]:3333"; nullopt
// with what is wrong in `why` ("port 99999 is out of range 0-65535").
std::optional<GdbAddress> parseGdbAddress(const std::string& text, std::string* why = nullptr);

// Whether the argument after a bare --gdb is its address rather than the
// image: not an option, not a name ending in .elf, not an existing file.
bool isGdbAddressArgument(const std::string& next);

// Parses argv; on a bad option or value returns nullopt with a one-line message.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

std::string usage();

}  // namespace nrf24sim
