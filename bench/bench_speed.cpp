// How fast the virtual board runs the firmware, as a multiple of real time:
// the host build and the flashed image on the emulated core, each with the
// default link, with the receiving node off (every frame retries to MAX_RT)
// and without a chip (every frame polls STATUS its whole budget), in one run
// so the figures compare on one machine and load; then the host build with
// the fast paths off (every SPI and console edge an event), for scale.
// Prints figures; never fails on a slow machine.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/cpu_time.h"
#include "vboard/world/simulation.h"

namespace {

const std::string kImage = std::string(NRF24_STM32_BUILD_DIR) + "/nrf24_tx.elf";

void measure(const char* label, const vboard::BoardOptions& options, bool emulated,
             vboard::Picoseconds span) {
  std::unique_ptr<vboard::Simulation> sim;
  if (emulated) {
    sim = std::make_unique<vboard::Simulation>(options, vboard::ArmImagePath{kImage});
  } else {
    sim = std::make_unique<vboard::Simulation>(options);
  }
  const double cpu0 = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  sim->runUntil(span);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpu0;
  const double virt = vboard::toSeconds(sim->board().clock().now());
  std::printf("  %-27s %4.0f s virtual in %7.2f s wall: %6.1fx real time (%6.1fx in CPU time)",
              label, virt, wall, virt / wall, virt / cpu);
  if (!emulated) std::printf(", %5.1f M bus accesses/s", sim->cpu().busAccesses() / wall / 1e6);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  vboard::BoardOptions normal;
  vboard::BoardOptions receiverOff;
  receiverOff.receiver = false;
  vboard::BoardOptions noChip;
  noChip.chip = false;
  std::printf(
      "Speed as a multiple of real time (goals, host build: default 2000x, --receiver off "
      "500x, --no-chip 20x)\n");
  try {
    measure("host build, default", normal, false, vboard::seconds(300));
    measure("image, default", normal, true, vboard::seconds(300));
    measure("host build, --receiver off", receiverOff, false, vboard::seconds(60));
    measure("image, --receiver off", receiverOff, true, vboard::seconds(60));
    measure("host build, --no-chip", noChip, false, vboard::seconds(20));
    measure("image, --no-chip", noChip, true, vboard::seconds(20));
    std::printf("Fast paths off\n");
    for (auto* options : {&normal, &receiverOff, &noChip}) options->fastPaths = false;
    measure("host build, default", normal, false, vboard::seconds(60));
    measure("host build, --receiver off", receiverOff, false, vboard::seconds(20));
    measure("host build, --no-chip", noChip, false, vboard::seconds(10));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_speed: %s (build the target image first)\n", e.what());
    return 1;
  }
  return 0;
}
