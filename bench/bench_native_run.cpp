// How fast the native front end runs the firmware: virtual seconds per wall
// second and bus accesses per second, for the normal case (receiver on) and
// for the worst case (no chip: every frame polls STATUS a million times).
// Prints figures; never fails on a slow machine.
#include <chrono>
#include <cstdio>

#include "vboard/board/simulation.h"

namespace {

void measure(const char* label, const vboard::BoardOptions& options, vboard::Picoseconds span) {
  vboard::Simulation sim(options);
  const auto start = std::chrono::steady_clock::now();
  sim.runUntil(span);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double virt = vboard::toSeconds(sim.board().clock().now());
  std::printf("%-28s %8.3f s virtual in %7.3f s wall: %8.1fx real time, %6.1f M bus accesses/s\n",
              label, virt, wall, virt / wall, sim.cpu().busAccesses() / wall / 1e6);
}

}  // namespace

int main() {
  vboard::BoardOptions normal;
  measure("receiver on, 10 s", normal, vboard::seconds(10));
  vboard::BoardOptions noChip;
  noChip.chip = false;
  measure("no chip (time-outs), 10 s", noChip, vboard::seconds(10));
  return 0;
}
