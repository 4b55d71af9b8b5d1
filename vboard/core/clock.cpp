/*
 * Events sit in a min-heap of small entries ordered by time, then id, while actions live in
 * reusable slots. Cancelling only frees the slot. The stale heap entry is dropped when it reaches
 * the front.
 */
#include "vboard/core/clock.h"

#include <algorithm>

namespace vboard {

VirtualClock::EventId VirtualClock::at(Picoseconds when, Action action) {
  std::uint32_t slot;
  if (freeSlots_.empty()) {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  // The sequence rises with each scheduling, so at equal times ids order by scheduling. Sequence 5
  // in slot 3 gives id (5 << 24) | 3.
  const EventId id = (sequence_++ << kSlotBits) | slot;
  slots_[slot].id = id;
  slots_[slot].action = std::move(action);
  heap_.push_back(Entry{when < now_ ? now_ : when, id});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  return id;
}

void VirtualClock::cancel(EventId id) {
  if (id == 0 || (id & kSlotMask) >= slots_.size()) return;
  Slot& slot = slots_[id & kSlotMask];
  // A reused slot holds a newer id, so a stale handle cannot cancel a later event.
  if (slot.id != id) return;  // already run or cancelled
  slot.id = 0;
  slot.action = nullptr;
  freeSlots_.push_back(static_cast<std::uint32_t>(id & kSlotMask));
}

void VirtualClock::dropStaleHead() {
  while (!heap_.empty() && !live(heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
  }
}

void VirtualClock::runDue(Picoseconds until) {
  for (;;) {
    dropStaleHead();
    if (heap_.empty() || heap_.front().when > until) break;
    const Entry entry = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
    // Free the slot before running: the action may schedule more events.
    Slot& slot = slots_[entry.id & kSlotMask];
    Action action = std::move(slot.action);
    slot.id = 0;
    freeSlots_.push_back(static_cast<std::uint32_t>(entry.id & kSlotMask));
    // now_ only moves forward; an entry clamped at scheduling may already equal it.
    if (entry.when > now_) now_ = entry.when;
    ++eventsRun_;
    action();
  }
}

std::optional<Picoseconds> VirtualClock::nextLiveEventTime() {
  dropStaleHead();
  if (heap_.empty()) return std::nullopt;
  return heap_.front().when;
}

}  // namespace vboard
