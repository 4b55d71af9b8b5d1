#include "vboard/board/clock_accuracy.h"

#include <cmath>
#include <random>

#include "vboard/board/board.h"

namespace vboard {

namespace {

// The generator's raw bits, not a standard distribution: those may differ
// between standard libraries, and a seed must give the same board anywhere.
double uniformPpm(std::mt19937_64& random, double tolerancePpm) {
  const double unit = static_cast<double>(random() >> 11) * 0x1.0p-53;  // [0, 1)
  return std::round((2.0 * unit - 1.0) * tolerancePpm * 1000.0) / 1000.0;
}

}  // namespace

double drawPpm(std::uint64_t seed, double tolerancePpm) {
  std::mt19937_64 random(seed);
  return uniformPpm(random, tolerancePpm);
}

void drawClockOffsets(BoardOptions& options, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  options.mcuClockPpm = uniformPpm(random, kMcuClockTolerancePpm);
  options.radioClockPpm = uniformPpm(random, kRadioCrystalTolerancePpm);
}

}  // namespace vboard
