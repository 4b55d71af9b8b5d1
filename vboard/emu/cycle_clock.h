// The core's cycle count and the virtual time it stands for. Time is derived
// from whole cycles at the current HCLK, anchored where HCLK last changed, so
// no rounding accumulates and a skipped stretch of identical loop iterations
// lands on exactly the instant the iterations themselves would have reached.
#pragma once

#include <cstdint>

#include "vboard/core/clock.h"

namespace vboard::emu {

class CycleClock {
 public:
  explicit CycleClock(VirtualClock& clock) : clock_(clock) {}

  std::uint64_t cycles() const { return cycles_; }
  void add(std::uint64_t cycles) { cycles_ += cycles; }

  // Brings virtual time up to the cycles counted, running the events due;
  // `hclkHz` is the core clock now.
  void sync(std::uint64_t hclkHz) {
    if (hclkHz != anchorHz_) reanchor(hclkHz);
    const Picoseconds t = timeAt(cycles_);
    if (t != clock_.now()) catchUp(t);
    syncedCycles_ = cycles_;
  }

  // At the rate in force since the last sync():
  Picoseconds timeAt(std::uint64_t cycles) const {
    return anchorTime_ + duration(cycles - anchorCycles_);
  }
  Picoseconds duration(std::uint64_t cycles) const {
    return psPerCycle_ != 0 ? cycles * psPerCycle_ : cyclesToTime(cycles, anchorHz_);
  }
  // The time sync(hclkHz) would bring the clock to once the count reaches
  // `cycles` (no side effect: the core's own time while it runs ahead).
  Picoseconds projected(std::uint64_t cycles, std::uint64_t hclkHz) const {
    if (hclkHz == anchorHz_) return timeAt(cycles);
    const std::uint64_t hz = hclkHz == 0 ? 1 : hclkHz;
    return clock_.now() + cyclesToTime(cycles - syncedCycles_, hz);
  }
  // The first cycle count whose time reaches `t`.
  std::uint64_t firstCycleAt(Picoseconds t) const;
  std::uint64_t hz() const { return anchorHz_; }

 private:
  void reanchor(std::uint64_t hz);
  void catchUp(Picoseconds t);

  VirtualClock& clock_;
  std::uint64_t cycles_ = 0;
  std::uint64_t syncedCycles_ = 0;
  Picoseconds anchorTime_ = 0;
  std::uint64_t anchorCycles_ = 0;
  std::uint64_t anchorHz_ = 0;
  Picoseconds psPerCycle_ = 0;  // when a cycle is a whole number of picoseconds
};

}  // namespace vboard::emu
