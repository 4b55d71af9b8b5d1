// The core's cycle count and the virtual time it stands for. Time is derived
// from whole cycles at the current HCLK, anchored where HCLK last changed, so
// no rounding accumulates and a skipped stretch of identical loop iterations
// lands on exactly the instant the iterations themselves would have reached.
#pragma once

#include <cstdint>
#include <functional>

#include "vboard/core/clock.h"

namespace vboard::emu {

class CycleClock {
 public:
  CycleClock(VirtualClock& clock, std::function<std::uint64_t()> hclkHz)
      : clock_(clock), hclkHz_(std::move(hclkHz)) {}

  std::uint64_t cycles() const { return cycles_; }
  void add(std::uint64_t cycles) { cycles_ += cycles; }

  // Brings virtual time up to the cycles counted, running the events due.
  void sync();

  // At the rate in force since the last sync():
  Picoseconds timeAt(std::uint64_t cycles) const;
  // The first cycle count whose time reaches `t`.
  std::uint64_t firstCycleAt(Picoseconds t) const;
  std::uint64_t hz() const { return anchorHz_; }

 private:
  VirtualClock& clock_;
  std::function<std::uint64_t()> hclkHz_;
  std::uint64_t cycles_ = 0;
  std::uint64_t syncedCycles_ = 0;
  Picoseconds anchorTime_ = 0;
  std::uint64_t anchorCycles_ = 0;
  std::uint64_t anchorHz_ = 0;
};

}  // namespace vboard::emu
