// How far an oscillator runs from its nominal frequency. The offset is held
// in whole parts per billion so that everything derived from it stays integer
// arithmetic, and an oscillator without an offset gives exactly the nominal
// figures: a board at 0 ppm runs as it would without this class.
#pragma once

#include <cstdint>

#include "vboard/core/time.h"

namespace vboard {

class FrequencyOffset {
 public:
  // A sane bound for any oscillator on a board: ±10 %.
  static constexpr double kMaxPpm = 100'000.0;

  constexpr FrequencyOffset() = default;
  // `ppm` to the nearest 0.001 ppm. Throws std::invalid_argument beyond
  // ±kMaxPpm (or for NaN).
  static FrequencyOffset fromPpm(double ppm);

  double ppm() const { return static_cast<double>(ppb_) / 1000.0; }
  std::int64_t ppb() const { return ppb_; }
  bool isZero() const { return ppb_ == 0; }

  // The frequency of an oscillator of nominal `hz` (or of a clock derived from
  // it by a PLL or dividers), to the nearest hertz: within 0.00625 ppm at 80 MHz.
  std::uint64_t frequency(std::uint64_t nominalHz) const;
  // The real length of a span the oscillator counts as `nominal`, to the
  // nearest picosecond: a fast oscillator (positive offset) ends it early.
  Picoseconds duration(Picoseconds nominal) const;

  bool operator==(const FrequencyOffset&) const = default;

 private:
  static constexpr std::int64_t kBillion = 1'000'000'000;
  explicit constexpr FrequencyOffset(std::int64_t ppb) : ppb_(ppb) {}
  std::int64_t ppb_ = 0;
};

}  // namespace vboard
