// A world of nodes described in a TOML file: the nodes (their firmware,
// name, clocks, initial values, power-up and unplug times, position), the
// receivers (their chip set-up, position), the air (loss, outages, path
// loss exponent, attenuations between radios), the run's length and seed. Every mistake gives one
// line with the file's line number.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/time.h"
#include "vboard/rf/path_loss.h"
#include "vboard/world/world.h"

namespace nrf24sim {

struct ScenarioNode {
  vboard::NodeSetup setup;
  std::string console;  // a file for its console; empty: standard output, lines named
  std::optional<vboard::rf::Position> position;  // metres, for the air's path loss
  std::string where;        // "FILE:LINE" of its [[node]], for what only loading it can find wrong
  bool drawMcuPpm = false;  // "drawn": within the MSI's tolerance, by the seed and its name
  bool drawRadioPpm = false;  // "drawn": within the crystal's tolerance
};

struct Scenario {
  std::optional<vboard::Picoseconds> duration;
  vboard::WorldOptions world;
  std::vector<ScenarioNode> nodes;
  std::vector<vboard::ReceiverSetup> receivers;  // none given: the default receiving node
};

// Relative paths in the file are taken from `baseDir`: where the file lies.
// `defaultFirmwareLib` is the host build a node without an image runs.
std::optional<Scenario> loadScenario(const std::string& path, const std::string& defaultFirmwareLib,
                                     std::string& error);

}  // namespace nrf24sim
