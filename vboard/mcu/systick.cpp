/*
 * Models SysTick without an event per cycle. The count comes from an anchor (time, value and rate)
 * plus the virtual time elapsed since it. Every register write first calls settle(), which folds
 * the count so far into a new anchor at the old settings. It then calls schedule(), which places
 * one clock event at the next wrap that must pend the exception. COUNTFLAG is the latched flag
 * plus any wraps since the anchor beyond wrapsSeen_, so reading CTRL needs no event.
 */
#include "vboard/mcu/systick.h"

namespace vboard::mcu {

SysTick::SysTick(VirtualClock& clock, ExceptionController& exceptions,
                 std::function<std::uint64_t()> hclk)
    : clock_(clock), exceptions_(exceptions), hclk_(std::move(hclk)) {}

std::uint64_t SysTick::rateHz() const {
  const std::uint64_t hclk = hclk_();
  // CLKSOURCE clear divides HCLK by 8, so 80 MHz counts at 10 MHz.
  return (ctrl_ & kClkSource) ? hclk : hclk / 8;
}

std::uint64_t SysTick::ticksSinceAnchor() const {
  if (!(ctrl_ & kEnable)) return 0;
  return timeToCycles(clock_.now() - anchorTime_, anchorRate_);
}

Picoseconds SysTick::timeOfTick(std::uint64_t tick) const {
  // The first instant at which timeToCycles() counts `tick` cycles.
  const unsigned __int128 ps = static_cast<unsigned __int128>(tick) * kSecond;
  // Rounds up so that the instant returned is the first one at which the cycle count has reached
  // `tick`, never just before it.
  return anchorTime_ + static_cast<Picoseconds>((ps + anchorRate_ - 1) / anchorRate_);
}

std::uint64_t SysTick::wrapsWithin(std::uint64_t ticks) const {
  const std::uint64_t period = std::uint64_t{load_} + 1;
  // From a nonzero value the first wrap comes after anchorValue_ ticks, then one every LOAD + 1.
  // With anchorValue_ 3 and LOAD 9, wraps fall at ticks 3, 13 and 23. With LOAD 0 only the first
  // happens.
  if (anchorValue_ != 0) {
    if (ticks < anchorValue_) return 0;
    return load_ == 0 ? 1 : 1 + (ticks - anchorValue_) / period;
  }
  // From 0 the first tick reloads, so LOAD 9 wraps at ticks 10 and 20.
  return load_ == 0 ? 0 : ticks / period;
}

std::uint64_t SysTick::tickOfWrap(std::uint64_t k) const {
  const std::uint64_t period = std::uint64_t{load_} + 1;
  return anchorValue_ != 0 ? anchorValue_ + (k - 1) * period : k * period;
}

std::uint32_t SysTick::valueAt(std::uint64_t ticks) const {
  // While still counting down from the anchor value, the value is that value minus the ticks. Past
  // it, the value is the position in the LOAD + 1 period: from 0 with LOAD 9, tick 1 reads 9 and
  // tick 10 reads 0.
  if (anchorValue_ != 0 && ticks <= anchorValue_) {
    return anchorValue_ - static_cast<std::uint32_t>(ticks);
  }
  if (load_ == 0) return 0;
  const std::uint64_t period = std::uint64_t{load_} + 1;
  const std::uint64_t m = (ticks - anchorValue_) % period;
  return m == 0 ? 0 : static_cast<std::uint32_t>(period - m);
}

std::uint32_t SysTick::value() const {
  if (!(ctrl_ & kEnable)) return anchorValue_;
  return valueAt(ticksSinceAnchor());
}

std::uint32_t SysTick::peekCtrl() const {
  bool flag = countFlag_;
  // Wraps not yet counted into wrapsSeen_ show as COUNTFLAG without changing any state.
  if ((ctrl_ & kEnable) && wrapsWithin(ticksSinceAnchor()) > wrapsSeen_) flag = true;
  return ctrl_ | (flag ? kCountFlag : 0);
}

std::uint32_t SysTick::readCtrl() {
  const std::uint32_t v = peekCtrl();
  countFlag_ = false;
  if (ctrl_ & kEnable) wrapsSeen_ = wrapsWithin(ticksSinceAnchor());
  return v;
}

void SysTick::settle() {
  if (!(ctrl_ & kEnable)) return;
  const std::uint64_t ticks = ticksSinceAnchor();
  if (wrapsWithin(ticks) > wrapsSeen_) countFlag_ = true;
  // A wrap due at this very instant whose event has not run yet still pends.
  if (event_ != 0 && eventTime_ <= clock_.now()) {
    exceptions_.setPending(ExceptionController::kSysTick);
  }
  const std::uint32_t v = valueAt(ticks);
  // The anchor moves to the start of the current tick, so the part of a tick already elapsed is
  // kept. wrapsSeen_ restarts because wraps are counted from the anchor.
  anchorTime_ = ticks == 0 ? anchorTime_ : timeOfTick(ticks);
  anchorValue_ = v;
  anchorRate_ = rateHz();
  wrapsSeen_ = 0;
}

void SysTick::schedule() {
  clock_.cancel(event_);
  event_ = 0;
  if (!(ctrl_ & kEnable) || !(ctrl_ & kTickInt) || anchorRate_ == 0) return;
  const std::uint64_t next = wrapsWithin(ticksSinceAnchor()) + 1;
  // With LOAD 0 the only wrap that can still come is the first one, from a nonzero value.
  if (anchorValue_ == 0 && load_ == 0) return;
  if (anchorValue_ != 0 && load_ == 0 && next > 1) return;
  eventTime_ = timeOfTick(tickOfWrap(next));
  event_ = clock_.at(eventTime_, [this] {
    event_ = 0;
    exceptions_.setPending(ExceptionController::kSysTick);
    schedule();
  });
}

void SysTick::writeCtrl(std::uint32_t value) {
  const std::uint32_t next = value & (kEnable | kTickInt | kClkSource);
  // Settling under the old CTRL keeps the old rate for the count so far. When disabling, it
  // freezes the current value in anchorValue_, which value() then returns.
  settle();
  const bool starting = (next & kEnable) && !(ctrl_ & kEnable);
  ctrl_ = next;
  if (starting) {
    anchorTime_ = clock_.now();
    wrapsSeen_ = 0;
  }
  anchorRate_ = rateHz();
  schedule();
}

void SysTick::writeLoad(std::uint32_t value) {
  // The new value applies at the next reload: the count in progress goes on.
  settle();
  load_ = value & 0xFFFFFFu;
  schedule();
}

void SysTick::writeValue(std::uint32_t) {
  settle();
  anchorTime_ = clock_.now();
  anchorValue_ = 0;
  countFlag_ = false;
  wrapsSeen_ = 0;
  schedule();
}

void SysTick::reset() {
  clock_.cancel(event_);
  event_ = 0;
  ctrl_ = 0;
  load_ = 0;
  countFlag_ = false;
  anchorTime_ = clock_.now();
  anchorValue_ = 0;
  anchorRate_ = 0;
  wrapsSeen_ = 0;
}

void SysTick::clockChanged() {
  settle();
  schedule();
}

}  // namespace vboard::mcu
