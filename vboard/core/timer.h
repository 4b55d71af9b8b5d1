// A one-shot event of the virtual clock owned by a model: starting it again
// replaces the pending one, cancelling takes it off the clock, and so does
// destroying it, so an action never runs for a model that is gone.
#pragma once

#include <utility>

#include "vboard/core/clock.h"

namespace vboard {

class Timer {
 public:
  explicit Timer(VirtualClock& clock) : clock_(clock) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void start(Picoseconds when, VirtualClock::Action action) {
    cancel();
    due_ = when;
    id_ = clock_.at(when, [this, action = std::move(action)] {
      id_ = 0;  // the action may start the timer again
      action();
    });
  }
  void cancel() {
    if (id_ != 0) clock_.cancel(id_);
    id_ = 0;
  }
  bool pending() const { return id_ != 0; }
  // When the pending action runs (meaningful only while pending()).
  Picoseconds due() const { return due_; }

 private:
  VirtualClock& clock_;
  VirtualClock::EventId id_ = 0;
  Picoseconds due_ = 0;
};

}  // namespace vboard
