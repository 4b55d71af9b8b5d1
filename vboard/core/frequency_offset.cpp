/*
 * Scales frequencies by (10^9 + ppb) / 10^9 and durations by its inverse, in 128-bit integers,
 * rounding to nearest by adding half the divisor.
 */
#include "vboard/core/frequency_offset.h"

#include <cmath>
#include <stdexcept>

namespace vboard {

FrequencyOffset FrequencyOffset::fromPpm(double ppm) {
  // Written as a negated <= so that NaN fails the test and throws.
  if (!(std::fabs(ppm) <= kMaxPpm)) {
    throw std::invalid_argument("a clock offset must lie within ±100000 ppm");
  }
  return FrequencyOffset(std::llround(ppm * 1000.0));
}

std::uint64_t FrequencyOffset::frequency(std::uint64_t nominalHz) const {
  if (ppb_ == 0) return nominalHz;
  // At most ±10 %: the scale is positive.
  const std::int64_t parts = kBillion + ppb_;
  const auto scale = static_cast<unsigned __int128>(parts);
  return static_cast<std::uint64_t>((nominalHz * scale + kBillion / 2) / kBillion);
}

Picoseconds FrequencyOffset::duration(Picoseconds nominal) const {
  if (ppb_ == 0) return nominal;
  const std::int64_t parts = kBillion + ppb_;
  const auto scale = static_cast<unsigned __int128>(parts);
  // At +10 ppm (ppb 10 000), 1 000 000 ps × 10^9 / 1 000 010 000 rounds to 999 990 ps.
  return static_cast<Picoseconds>((nominal * static_cast<unsigned __int128>(kBillion) + scale / 2) /
                                  scale);
}

}  // namespace vboard
