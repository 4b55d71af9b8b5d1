// Command-line options of nrf24sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/time.h"

namespace nrf24sim {

// Where the GDB server listens.
struct GdbAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 3333;  // 0: any free port
};

struct Options {
  vboard::Picoseconds duration = vboard::seconds(3);
  bool receiver = true;
  double loss = 0.0;
  std::uint64_t seed = 1;
  std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> outages;
  bool chip = true;
  bool misoHigh = false;
  bool realtime = false;
  bool timestamps = false;
  std::string vcdPath;
  std::string eventsPath;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string image;  // an ARM ELF to run on the emulated core
  std::optional<GdbAddress> gdb;
};

// "3333", ":3333", "0.0.0.0:3333", "localhost:3333", "[::1]:3333".
std::optional<GdbAddress> parseGdbAddress(const std::string& text);

// Parses argv; on a bad option or value returns nullopt with a one-line message.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

// "3s", "250ms", "2m", "1h", "500us", "1.5s"
std::optional<vboard::Picoseconds> parseDuration(const std::string& text);

std::string usage();

}  // namespace nrf24sim
