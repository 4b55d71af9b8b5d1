#include "vboard/core/clock.h"

namespace vboard {

VirtualClock::EventId VirtualClock::at(Picoseconds when, Action action) {
  const EventId id = nextId_++;
  queue_.push(Event{when < now_ ? now_ : when, id, std::move(action)});
  return id;
}

void VirtualClock::cancel(EventId id) {
  if (id != 0) cancelled_.insert(id);
}

void VirtualClock::dropCancelledHead() {
  while (!queue_.empty() && !cancelled_.empty()) {
    auto it = cancelled_.find(queue_.top().id);
    if (it == cancelled_.end()) return;
    cancelled_.erase(it);
    queue_.pop();
  }
}

void VirtualClock::advanceTo(Picoseconds until) {
  for (;;) {
    dropCancelledHead();
    if (queue_.empty() || queue_.top().when > until) break;
    // Move the event out before running it: the action may schedule more.
    Event event = std::move(const_cast<Event&>(queue_.top()));
    queue_.pop();
    if (event.when > now_) now_ = event.when;
    event.action();
  }
  if (until > now_) now_ = until;
}

std::optional<Picoseconds> VirtualClock::nextEventTime() {
  dropCancelledHead();
  if (queue_.empty()) return std::nullopt;
  return queue_.top().when;
}

}  // namespace vboard
