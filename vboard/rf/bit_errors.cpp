#include "vboard/rf/bit_errors.h"

#include <cmath>

namespace vboard::rf {

double BitErrorDraw::uniformOpenZero() {
  return static_cast<double>((random_() >> 11) + 1) * 0x1.0p-53;
}

void BitErrorDraw::draw(std::uint64_t first, std::uint64_t count, double ber,
                        std::vector<std::uint64_t>& errors) {
  if (count == 0 || !(ber > 0.0)) return;
  if (ber >= 0.5) {
    for (std::uint64_t bit = first; bit < first + count; ++bit) {
      if (coin()) errors.push_back(bit);
    }
    return;
  }
  // The number of good bits before the next error is geometric:
  // floor(ln u / ln(1 - p)) for u uniform in (0, 1].
  const double logGood = std::log1p(-ber);
  std::uint64_t bit = first;
  for (;;) {
    const double gap = std::floor(std::log(uniformOpenZero()) / logGood);
    if (gap >= static_cast<double>(first + count - bit)) return;
    bit += static_cast<std::uint64_t>(gap);
    errors.push_back(bit++);
    if (bit >= first + count) return;
  }
}

}  // namespace vboard::rf
