// The virtual clock: discrete events in picoseconds, run in time order.
// Events due at the same instant run in the order they were scheduled, so a
// scenario gives the same result on every run and every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_set>
#include <vector>

#include "vboard/core/time.h"

namespace vboard {

class VirtualClock {
 public:
  using Action = std::function<void()>;
  using EventId = std::uint64_t;

  Picoseconds now() const { return now_; }

  // Schedules `action` at `when` (never before now). Returns a handle for cancel().
  EventId at(Picoseconds when, Action action);
  EventId after(Picoseconds delay, Action action) { return at(now_ + delay, std::move(action)); }
  void cancel(EventId id);

  // Runs every event due at or before `until` in time order, then sets now to `until`.
  void advanceTo(Picoseconds until);

  // Time of the earliest pending event, if any.
  std::optional<Picoseconds> nextEventTime();

 private:
  struct Event {
    Picoseconds when;
    EventId id;
    Action action;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.when != b.when ? a.when > b.when : a.id > b.id;
    }
  };
  void dropCancelledHead();

  Picoseconds now_ = 0;
  EventId nextId_ = 1;
  std::priority_queue<Event, std::vector<Event>, Later> queue_;
  std::unordered_set<EventId> cancelled_;
};

}  // namespace vboard
