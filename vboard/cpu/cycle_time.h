// The core's time for both front ends: whole cycles of HCLK turned into
// picoseconds with nothing lost. A cycle of a clock that does not divide a
// second evenly (80.0016 MHz: 12 499.75 ps) leaves a fraction of a
// picosecond behind; it is carried into the next span, so a million short
// spans last as long as one span of all their cycles, and a run of loop
// turns counted at once lands on the instant the turns themselves would
// reach. At a clock that divides a second evenly nothing is ever carried.
// A new rate starts afresh: the cycles from there count at it.
#pragma once

#include <cstdint>

#include "vboard/core/time.h"

namespace vboard::cpu {

class CycleTime {
 public:
  // `stepCycles`: the span spent most often (a bus access), kept ready.
  explicit CycleTime(std::uint64_t stepCycles = 1) : stepCycles_(stepCycles) {}

  // The rate in force (0 before the first cycle is spent).
  std::uint64_t hz() const { return hz_; }

  // Spends `cycles` at `hz`; returns how long they take from here. At 0 Hz
  // nothing runs and no time passes.
  Picoseconds spend(std::uint64_t cycles, std::uint64_t hz) {
    if (hz == 0) return 0;
    rate(hz);
    if (psPerCycle_ != 0) return cycles * psPerCycle_;
    const unsigned __int128 ps = static_cast<unsigned __int128>(cycles) * kSecond + carry_;
    carry_ = static_cast<std::uint64_t>(ps % hz_);
    return static_cast<Picoseconds>(ps / hz_);
  }

  // One step, and what it would take without spending it.
  Picoseconds spendStep(std::uint64_t hz) {
    if (hz == 0) return 0;
    rate(hz);
    const bool extra = carry_ + stepRemainder_ >= hz_;
    carry_ = extra ? carry_ + stepRemainder_ - hz_ : carry_ + stepRemainder_;
    return stepTime_ + (extra ? 1 : 0);
  }
  Picoseconds nextStep(std::uint64_t hz) const {
    if (hz != hz_) return cyclesToTime(stepCycles_, hz);
    return stepTime_ + (carry_ + stepRemainder_ >= hz_ ? 1 : 0);
  }

  // How long `cycles` would take from here, without spending them (at a rate
  // other than the one in force: from a fresh start at it).
  Picoseconds span(std::uint64_t cycles, std::uint64_t hz) const {
    if (hz != hz_) return cyclesToTime(cycles, hz);
    if (psPerCycle_ != 0) return cycles * psPerCycle_;
    if (hz_ == 0) return 0;
    return static_cast<Picoseconds>((static_cast<unsigned __int128>(cycles) * kSecond + carry_) /
                                    hz_);
  }

  // The fewest cycles from here whose span reaches `span`.
  std::uint64_t cyclesReaching(Picoseconds span, std::uint64_t hz) const {
    if (span == 0 || hz == 0) return 0;
    if (hz == hz_ && psPerCycle_ != 0) return span / psPerCycle_ + (span % psPerCycle_ != 0);
    // cycles * 1 s + carry >= span * hz
    const std::uint64_t carry = hz == hz_ ? carry_ : 0;
    const unsigned __int128 need = static_cast<unsigned __int128>(span) * hz;
    if (need <= carry) return 0;
    return static_cast<std::uint64_t>((need - carry + kSecond - 1) / kSecond);
  }

  // `cycles` at the rate in force from a whole picosecond, nothing carried:
  // for figures kept beside the clock, not on it.
  Picoseconds duration(std::uint64_t cycles) const {
    return psPerCycle_ != 0 ? cycles * psPerCycle_ : cyclesToTime(cycles, hz_);
  }

  // Starts afresh at `hz` with nothing carried: the clock was set from
  // elsewhere, and the core counts on from there.
  void restart(std::uint64_t hz) { setRate(hz); }

 private:
  void rate(std::uint64_t hz) {
    if (hz != hz_) setRate(hz);
  }
  void setRate(std::uint64_t hz) {
    hz_ = hz;
    carry_ = 0;
    psPerCycle_ = hz_ != 0 && kSecond % hz_ == 0 ? kSecond / hz_ : 0;
    const unsigned __int128 step = static_cast<unsigned __int128>(stepCycles_) * kSecond;
    stepTime_ = hz_ != 0 ? static_cast<Picoseconds>(step / hz_) : 0;
    stepRemainder_ = hz_ != 0 ? static_cast<std::uint64_t>(step % hz_) : 0;
  }

  std::uint64_t stepCycles_;
  std::uint64_t hz_ = 0;
  std::uint64_t carry_ = 0;     // picoseconds × hz spent but not yet on the clock: below hz
  Picoseconds psPerCycle_ = 0;  // when a cycle is a whole number of picoseconds
  Picoseconds stepTime_ = 0;
  std::uint64_t stepRemainder_ = 0;
};

}  // namespace vboard::cpu
