// Part of every test program: a run or a call of the firmware that takes
// longer than this on the wall clock is stopped, and its test fails with
// where the firmware stood (WallClockLimitExceeded), instead of running on
// until ctest's time-out says nothing. The limit is per folder (CMake), well
// above the slowest run of a passing test on a loaded 2-core machine.
#include <chrono>

#include "vboard/world/simulation.h"

namespace {

const bool installed = [] {
  vboard::Simulation::setDefaultWallClockLimit(std::chrono::seconds(NRF24_TEST_WALL_CLOCK_LIMIT_S));
  return true;
}();

}  // namespace
