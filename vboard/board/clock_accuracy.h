// How far a board's clock sources may be off, and offsets drawn within that
// for a board of its own: each node of a world gets its own crystal.
#pragma once

#include <cstdint>

namespace vboard {

struct BoardOptions;

// Our firmware runs from the MSI at 4 MHz through the PLL (80 MHz). The MSI,
// factory-calibrated and not locked to an LSE crystal, is within ±0.6 % at
// 30 °C (ST's application note AN4736; it drifts further over temperature).
inline constexpr double kMcuClockTolerancePpm = 6000.0;
// The nRF24L01+ needs its 16 MHz crystal within ±60 ppm, tolerance at 25 °C,
// temperature drift, ageing and loading together.
inline constexpr double kRadioCrystalTolerancePpm = 60.0;

// An offset drawn uniformly from [-tolerance, +tolerance] by `seed`, to
// 0.001 ppm: the same seed gives the same offset on every machine.
double drawPpm(std::uint64_t seed, double tolerancePpm);

// Both of a board's offsets drawn within its parts' tolerances from one
// seed, into `options` (mcuClockPpm, radioClockPpm).
void drawClockOffsets(BoardOptions& options, std::uint64_t seed);

}  // namespace vboard
