#include "vboard/emu/cycle_clock.h"

namespace vboard::emu {

void CycleClock::reanchor(std::uint64_t hz) {
  // The cycles since the last sync count at the new rate: HCLK changes at a
  // clock event or a register write, both seen at the latest one block late.
  if (hz == 0) hz = 1;
  anchorTime_ = clock_.now();
  anchorCycles_ = syncedCycles_;
  anchorHz_ = hz;
  psPerCycle_ = kSecond % hz == 0 ? kSecond / hz : 0;
}

void CycleClock::catchUp(Picoseconds t) {
  if (t < clock_.now()) {
    // Someone else moved the clock on: count from there.
    anchorTime_ = clock_.now();
    anchorCycles_ = cycles_;
    return;
  }
  clock_.advanceTo(t);
}

std::uint64_t CycleClock::firstCycleAt(Picoseconds t) const {
  if (t <= anchorTime_) return anchorCycles_;
  if (psPerCycle_ != 0) return anchorCycles_ + (t - anchorTime_ + psPerCycle_ - 1) / psPerCycle_;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(t - anchorTime_) * anchorHz_;
  return anchorCycles_ + static_cast<std::uint64_t>((scaled + kSecond - 1) / kSecond);
}

}  // namespace vboard::emu
