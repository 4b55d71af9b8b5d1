// The SysTick timer. It counts HCLK (CLKSOURCE 1) or HCLK/8 (CLKSOURCE 0)
// cycles in virtual time; its value is computed from the clock when read,
// and only a wrap that must pend the exception is scheduled as an event.
//
// Counting as Arm specifies: each clock cycle decrements the counter; a
// cycle that finds it at 0 reloads it from LOAD instead. Reaching 0 from 1
// sets COUNTFLAG and, with TICKINT, pends SysTick. So with VAL at 0 when the
// timer is enabled, the first cycle reloads LOAD and the first wrap comes
// LOAD + 1 cycles after enabling; every period is LOAD + 1 cycles. With LOAD
// at 0 the counter never wraps.
#pragma once

#include <cstdint>
#include <functional>

#include "vboard/core/clock.h"
#include "vboard/mcu/exceptions.h"

namespace vboard::mcu {

class SysTick {
 public:
  static constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2,
                                 kCountFlag = 1u << 16;
  // STM32L4: no calibration value given (TENMS 0), reference clock present.
  static constexpr std::uint32_t kCalib = 0x40000000;

  SysTick(VirtualClock& clock, ExceptionController& exceptions,
          std::function<std::uint64_t()> hclk);

  std::uint32_t readCtrl();  // clears COUNTFLAG
  std::uint32_t peekCtrl() const;
  void writeCtrl(std::uint32_t value);
  std::uint32_t load() const { return load_; }
  void writeLoad(std::uint32_t value);
  std::uint32_t value() const;
  void writeValue(std::uint32_t);  // any write clears the counter and COUNTFLAG

  // Disabled, LOAD and the count at 0, no wrap scheduled.
  void reset();

  // HCLK changed: the count so far keeps the old rate.
  void clockChanged();

 private:
  std::uint64_t rateHz() const;
  std::uint64_t ticksSinceAnchor() const;
  std::uint64_t wrapsWithin(std::uint64_t ticks) const;  // 1-to-0 transitions in (0, ticks]
  std::uint64_t tickOfWrap(std::uint64_t k) const;       // tick index of the k-th wrap (1-based)
  std::uint32_t valueAt(std::uint64_t ticks) const;
  Picoseconds timeOfTick(std::uint64_t tick) const;
  void settle();  // folds the elapsed count into the anchor
  void schedule();

  VirtualClock& clock_;
  ExceptionController& exceptions_;
  std::function<std::uint64_t()> hclk_;
  std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE
  std::uint32_t load_ = 0;
  bool countFlag_ = false;
  // While enabled: the counter held anchorValue_ at anchorTime_, counting at anchorRate_.
  Picoseconds anchorTime_ = 0;
  std::uint32_t anchorValue_ = 0;
  std::uint64_t anchorRate_ = 0;
  std::uint64_t wrapsSeen_ = 0;  // wraps since the anchor already folded into COUNTFLAG/pending
  VirtualClock::EventId event_ = 0;
  Picoseconds eventTime_ = 0;
};

}  // namespace vboard::mcu
