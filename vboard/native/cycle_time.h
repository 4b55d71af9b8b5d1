// The native front end's CPU time: whole cycles of HCLK turned into
// picoseconds with nothing lost. A cycle of a clock that does not divide a
// second evenly (80.0016 MHz: 12 499.75 ps) leaves a fraction of a
// picosecond behind; it is carried into the next span, so a million short
// spans last as long as one span of all their cycles. At a clock that
// divides a second evenly nothing is ever carried.
#pragma once

#include <cstdint>

#include "vboard/core/time.h"

namespace vboard::native {

class CycleTime {
 public:
  // `stepCycles`: the span spent most often (a bus access), kept ready.
  explicit CycleTime(std::uint64_t stepCycles) : stepCycles_(stepCycles) {}

  // Spends `cycles` at `hz`; returns how long they take from here.
  Picoseconds spend(std::uint64_t cycles, std::uint64_t hz) {
    if (hz == 0) return 0;  // no clock: nothing runs, no time passes
    rate(hz);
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

  // The most steps whose total stays below `span`.
  std::uint64_t stepsBefore(Picoseconds span, std::uint64_t hz) const {
    if (span == 0 || hz == 0) return 0;
    // Steps n fit while (n * stepCycles * 1 s + carry) / hz <= span - 1.
    const std::uint64_t carry = hz == hz_ ? carry_ : 0;
    const unsigned __int128 room = static_cast<unsigned __int128>(span) * hz - 1;
    if (room < carry) return 0;
    return static_cast<std::uint64_t>((room - carry) /
                                      (static_cast<unsigned __int128>(stepCycles_) * kSecond));
  }

 private:
  void rate(std::uint64_t hz) {
    if (hz == hz_) return;
    hz_ = hz;
    carry_ = 0;
    const unsigned __int128 step = static_cast<unsigned __int128>(stepCycles_) * kSecond;
    stepTime_ = static_cast<Picoseconds>(step / hz_);
    stepRemainder_ = static_cast<std::uint64_t>(step % hz_);
  }

  std::uint64_t stepCycles_;
  std::uint64_t hz_ = 0;
  std::uint64_t carry_ = 0;  // picoseconds × hz spent but not yet on the clock: below hz
  Picoseconds stepTime_ = 0;
  std::uint64_t stepRemainder_ = 0;
};

}  // namespace vboard::native
