#include "vboard/emu/cycle_clock.h"

namespace vboard::emu {

void CycleClock::reanchor(std::uint64_t hclkHz) {
  // The cycles since the last sync count at the new rate: HCLK changes at a
  // clock event or a register write, both seen at the latest one block late.
  hz_ = hclkHz == 0 ? 1 : hclkHz;
  syncedTime_ = clock_.now();
  time_.restart(hz_);
}

void CycleClock::sync(std::uint64_t hclkHz) {
  if (hclkHz != hz_) reanchor(hclkHz);
  const Picoseconds t = syncedTime_ + time_.spend(cycles_ - syncedCycles_, hz_);
  syncedCycles_ = cycles_;
  if (t < clock_.now() && clock_.now() <= leadLimit_) {
    syncedTime_ = t;  // the board's events ran ahead of the core's next step
    return;
  }
  if (t < clock_.now()) {
    // Someone else moved the clock on: count from there.
    syncedTime_ = clock_.now();
    time_.restart(hz_);
    return;
  }
  syncedTime_ = t;
  if (t != clock_.now()) clock_.advanceTo(t);
}

}  // namespace vboard::emu
