// What a world of nodes costs: worlds of 1, 2, 8 and 32 transmitters (the
// host build, then the flashed image on the emulated core) in front of one
// receiver, against the same board alone on its own clock (the path a lone
// run takes), all in one run so the figures compare on one machine and load.
// The nodes power up spread over a frame period, so their packets do not
// overlap. Prints virtual seconds per CPU second for the world and per node,
// and the cost per node against a lone board; never fails on a slow machine.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "vboard/world/simulation.h"
#include "vboard/world/world.h"

namespace {

const std::string kImage = std::string(NRF24_STM32_BUILD_DIR) + "/nrf24_tx.elf";

// CPU seconds per virtual second of one board alone.
double lone(bool emulated, vboard::Picoseconds span) {
  auto sim = emulated ? std::make_unique<vboard::Simulation>(vboard::BoardOptions{},
                                                             vboard::ArmImagePath{kImage})
                      : std::make_unique<vboard::Simulation>(vboard::BoardOptions{});
  const double cpu0 = cpuSeconds();
  sim->runUntil(span);
  const double cost = (cpuSeconds() - cpu0) / vboard::toSeconds(span);
  std::printf("  %-22s %10.0f x real time   (%.2f ms CPU per virtual second)\n", "alone, own clock",
              1.0 / cost, cost * 1e3);
  return cost;
}

void world(bool emulated, unsigned nodes, vboard::Picoseconds span, double loneCost) {
  vboard::World w;
  for (unsigned i = 0; i < nodes; ++i) {
    vboard::NodeSetup setup;
    setup.name = "node-" + std::to_string(i);
    if (emulated) setup.armImage = kImage;
    setup.powerOnAt = i * (480 * vboard::kMillisecond / nodes);
    w.addNode(setup);
  }
  w.addReceiver({});
  const double cpu0 = cpuSeconds();
  w.runUntil(span);
  const double cost = (cpuSeconds() - cpu0) / vboard::toSeconds(span);
  const double perNode = cost / nodes;
  char label[32];
  std::snprintf(label, sizeof label, "world of %u", nodes);
  std::printf(
      "  %-22s %10.0f x real time, %8.0f x per node   (per node %.2fx a lone board; "
      "%.0f windows per virtual second)\n",
      label, 1.0 / cost, 1.0 / perNode, perNode / loneCost,
      static_cast<double>(w.windows()) / vboard::toSeconds(span));
}

}  // namespace

// Arguments narrow the run (for a profiler): "host" or "image", then node
// counts, or "lone" for the lone board only.
int main(int argc, char** argv) {
  std::vector<bool> frontEnds{false, true};
  std::vector<unsigned> counts{1, 2, 8, 32};
  if (argc > 1) {
    frontEnds = {std::string(argv[1]) == "image"};
    if (argc > 2) counts.clear();
    for (int i = 2; i < argc; ++i) {
      if (std::string(argv[i]) != "lone")
        counts.push_back(static_cast<unsigned>(std::stoul(argv[i])));
    }
  }
  for (const bool emulated : frontEnds) {
    const vboard::Picoseconds span =
        (std::getenv("SPAN") ? std::atoi(std::getenv("SPAN")) : (emulated ? 20 : 60)) *
        vboard::kSecond;
    std::printf("%s, %.0f s of virtual time each:\n",
                emulated ? "the flashed image (emulated core)" : "the host build",
                vboard::toSeconds(span));
    const double loneCost = lone(emulated, span);
    for (const unsigned n : counts) world(emulated, n, span, loneCost);
  }
  return 0;
}
