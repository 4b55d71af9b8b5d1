// When a front end's run stops, the same on both: the run's deadline (exact
// or not), the host's request to stop, and the answer to "why stop now, if
// at all", most pressing first: the firmware halted for good, a fault (the
// trace's first fault ends every run), the host's request, the deadline.
#pragma once

#include <atomic>
#include <optional>

#include "vboard/core/front_end.h"
#include "vboard/core/time.h"

namespace vboard::cpu {

class StopCheck {
 public:
  // What stops the core besides time.
  struct State {
    bool halted = false;
    bool faulted = false;
  };

  void setDeadline(Picoseconds until) { deadline_ = until; }
  Picoseconds deadline() const { return deadline_; }

  // Exact, the board's clock never passes the deadline and the core's own
  // time (its next step) says when it is reached; otherwise the clock says,
  // and a run may end a step past it.
  void setExact(bool on) { exact_ = on; }
  bool exact() const { return exact_; }

  // Thread- and signal-safe.
  void request() { requested_.store(true); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }
  // The request, which stops one run: true once per request.
  bool takeRequest() { return requested() && requested_.exchange(false); }

  // `ownTime()` (the core's own time) is asked for on an exact deadline only.
  template <typename OwnTime>
  bool deadlineReached(Picoseconds now, OwnTime&& ownTime) const {
    return (exact_ ? ownTime() : now) >= deadline_;
  }
  // A step that would take the board's clock to `t` must wait for a later
  // run: the deadline is exact and `t` lies past it.
  bool holdsBack(Picoseconds t) const { return exact_ && t > deadline_; }

  // Why the run stops now, if at all; the request stays for take().
  template <typename OwnTime>
  std::optional<Stop> due(State state, Picoseconds now, OwnTime&& ownTime) const {
    if (state.halted) return Stop::Halted;
    if (state.faulted) return Stop::Fault;
    if (requested()) return Stop::Interrupted;
    if (deadlineReached(now, ownTime)) return Stop::TimeReached;
    return std::nullopt;
  }
  // The same, and a request that stops the run is used up.
  template <typename OwnTime>
  std::optional<Stop> take(State state, Picoseconds now, OwnTime&& ownTime) {
    if (state.halted) return Stop::Halted;
    if (state.faulted) return Stop::Fault;
    if (takeRequest()) return Stop::Interrupted;
    if (deadlineReached(now, ownTime)) return Stop::TimeReached;
    return std::nullopt;
  }

 private:
  Picoseconds deadline_ = 0;
  bool exact_ = false;
  std::atomic<bool> requested_{false};
};

}  // namespace vboard::cpu
