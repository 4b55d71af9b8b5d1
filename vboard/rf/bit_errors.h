// Bit errors drawn from a seeded sequence: which bits of a stretch of a
// packet come out wrong at a given bit error rate. Each error is one draw
// (the gap to it is geometric), so a clean link costs one draw per stretch
// and the same seed gives the same errors on every machine.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace vboard::rf {

class BitErrorDraw {
 public:
  explicit BitErrorDraw(std::uint64_t seed) : random_(seed) {}

  // Appends, in ascending order, the bits of [first, first + count) that are
  // in error, each with probability `ber` (0 to 1/2).
  void draw(std::uint64_t first, std::uint64_t count, double ber,
            std::vector<std::uint64_t>& errors);
  // A fair bit: what the demodulator makes of a bit that is not there.
  bool coin() { return (random_() >> 63) != 0; }

 private:
  double uniformOpenZero();  // in (0, 1]
  std::mt19937_64 random_;
};

}  // namespace vboard::rf
