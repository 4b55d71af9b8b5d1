// Virtual time: picoseconds since reset, one clock for the whole board.
#pragma once

#include <cstdint>

namespace vboard {

using Picoseconds = std::uint64_t;

constexpr Picoseconds kPicosecond = 1;
constexpr Picoseconds kNanosecond = 1000;
constexpr Picoseconds kMicrosecond = 1000 * kNanosecond;
constexpr Picoseconds kMillisecond = 1000 * kMicrosecond;
constexpr Picoseconds kSecond = 1000 * kMillisecond;

constexpr Picoseconds nanoseconds(std::uint64_t n) { return n * kNanosecond; }
constexpr Picoseconds microseconds(std::uint64_t n) { return n * kMicrosecond; }
constexpr Picoseconds milliseconds(std::uint64_t n) { return n * kMillisecond; }
constexpr Picoseconds seconds(std::uint64_t n) { return n * kSecond; }

constexpr double toSeconds(Picoseconds t) { return static_cast<double>(t) / 1e12; }
constexpr double toMicroseconds(Picoseconds t) { return static_cast<double>(t) / 1e6; }

// Length of `cycles` periods of a clock of `hz`, rounded down to the picosecond.
constexpr Picoseconds cyclesToTime(std::uint64_t cycles, std::uint64_t hz) {
  return hz == 0
             ? 0
             : static_cast<Picoseconds>((static_cast<unsigned __int128>(cycles) * kSecond) / hz);
}

// Whole cycles of a clock of `hz` that fit into `t`.
constexpr std::uint64_t timeToCycles(Picoseconds t, std::uint64_t hz) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * hz) / kSecond);
}

}  // namespace vboard
