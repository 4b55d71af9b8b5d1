#include "vboard/emu/cycle_clock.h"

#include <algorithm>

namespace vboard::emu {

void CycleClock::sync() {
  const std::uint64_t hz = std::max<std::uint64_t>(hclkHz_(), 1);
  if (hz != anchorHz_) {
    // The cycles since the last sync count at the new rate: HCLK changes at
    // a clock event or a register write, both seen at the latest one block late.
    anchorTime_ = clock_.now();
    anchorCycles_ = syncedCycles_;
    anchorHz_ = hz;
  }
  Picoseconds t = timeAt(cycles_);
  if (t < clock_.now()) {
    // Someone else moved the clock on: count from there.
    anchorTime_ = clock_.now();
    anchorCycles_ = cycles_;
    t = anchorTime_;
  }
  if (t > clock_.now()) clock_.advanceTo(t);
  syncedCycles_ = cycles_;
}

Picoseconds CycleClock::timeAt(std::uint64_t cycles) const {
  return anchorTime_ + cyclesToTime(cycles - anchorCycles_, anchorHz_);
}

std::uint64_t CycleClock::firstCycleAt(Picoseconds t) const {
  if (t <= anchorTime_) return anchorCycles_;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(t - anchorTime_) * anchorHz_;
  const unsigned __int128 cycles = (scaled + kSecond - 1) / kSecond;
  return anchorCycles_ + static_cast<std::uint64_t>(cycles);
}

}  // namespace vboard::emu
