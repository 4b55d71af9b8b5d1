// The emulated core's cycle count and the board's clock brought up to it.
// The core runs ahead of the clock by up to a block (its cycles are charged
// when the next block starts) and the clock is synced to it then; the
// cycles become time through the shared CycleTime, so a skipped stretch of
// identical loop iterations lands on exactly the instant the iterations
// themselves would have reached.
#pragma once

#include <cstdint>

#include "vboard/core/clock.h"
#include "vboard/cpu/cycle_time.h"
#include "vboard/cpu/poll_skip.h"

namespace vboard::emu {

class CycleClock {
 public:
  explicit CycleClock(VirtualClock& clock) : clock_(clock) {}

  std::uint64_t cycles() const { return cycles_; }
  void add(std::uint64_t cycles) { cycles_ += cycles; }
  // The cycles counted ahead of the last sync never happened (the core lost
  // its supply before their time).
  void dropUnsynced() { cycles_ = syncedCycles_; }

  // Brings virtual time up to the cycles counted, running the events due;
  // `hclkHz` is the core clock now.
  void sync(std::uint64_t hclkHz);
  // The board's clock may go on to `t` without the core: up to there a
  // clock found ahead of the cycles has not been moved past them (the
  // core keeps its own time), beyond it the core was idle and catches up.
  void allowLead(Picoseconds t) { leadLimit_ = t; }

  // From the cycles last synced on, at the rate in force since then:
  Picoseconds timeAt(std::uint64_t cycles) const {
    return syncedTime_ + time_.span(cycles - syncedCycles_, hz_);
  }
  Picoseconds duration(std::uint64_t cycles) const { return time_.duration(cycles); }
  // No earlier than timeAt(cycles) at the rate in force, cheaply: whole
  // picoseconds per cycle rounded up, and the carry.
  Picoseconds latestAt(std::uint64_t cycles) const {
    return syncedTime_ + (cycles - syncedCycles_) * (kSecond / hz_ + 1) + 1;
  }
  // The time sync(hclkHz) would bring the clock to once the count reaches
  // `cycles` (no side effect: the core's own time while it runs ahead).
  Picoseconds projected(std::uint64_t cycles, std::uint64_t hclkHz) const {
    if (hclkHz == hz_) return timeAt(cycles);
    const std::uint64_t hz = hclkHz == 0 ? 1 : hclkHz;
    return clock_.now() + cyclesToTime(cycles - syncedCycles_, hz);
  }
  // The turns of a poll, the first starting at the count now, that read
  // before `readsBefore` and start before `startsBefore` (cpu::skippableTurns).
  std::uint64_t skippableTurns(cpu::PollTurn turn, Picoseconds readsBefore,
                               Picoseconds startsBefore) const {
    return cpu::skippableTurns(time_, hz_, turn, cycles_ - syncedCycles_, sinceSynced(readsBefore),
                               sinceSynced(startsBefore));
  }
  std::uint64_t hz() const { return hz_; }

 private:
  void reanchor(std::uint64_t hclkHz);
  Picoseconds sinceSynced(Picoseconds t) const {
    if (t == cpu::kNoBound) return t;
    return t > syncedTime_ ? t - syncedTime_ : 0;
  }

  VirtualClock& clock_;
  cpu::CycleTime time_;
  std::uint64_t cycles_ = 0;
  std::uint64_t syncedCycles_ = 0;
  Picoseconds syncedTime_ = 0;  // the core's time at syncedCycles_
  Picoseconds leadLimit_ = 0;   // see allowLead()
  std::uint64_t hz_ = 0;        // the rate synced at (1 for a stopped HCLK)
};

}  // namespace vboard::emu
