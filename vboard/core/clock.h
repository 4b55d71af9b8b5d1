// The virtual clock: discrete events in picoseconds, run in time order.
// Events due at the same instant run in the order they were scheduled, so a
// scenario gives the same result on every run and every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vboard/core/subscription.h"
#include "vboard/core/time.h"

namespace vboard {

class VirtualClock {
 public:
  using Action = std::function<void()>;
  using EventId = std::uint64_t;

  VirtualClock() = default;
  // A clock that starts at `start` (a board powered up later than the world).
  explicit VirtualClock(Picoseconds start) : now_(start) {}
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  VirtualClock(VirtualClock&&) = delete;
  VirtualClock& operator=(VirtualClock&&) = delete;
  ~VirtualClock() = default;

  Picoseconds now() const { return now_; }

  // Schedules `action` at `when` (never before now). Returns a handle for cancel().
  EventId at(Picoseconds when, Action action);
  EventId after(Picoseconds delay, Action action) { return at(now_ + delay, std::move(action)); }
  void cancel(EventId id);
  bool pending(EventId id) const {
    return id != 0 && (id & kSlotMask) < slots_.size() && slots_[id & kSlotMask].id == id;
  }
  // The same for an owner that may go before the event comes: the event is
  // cancelled with the returned handle. (A model that keeps one pending step
  // has a Timer.)
  Subscription schedule(Picoseconds when, Action action) {
    return Subscription(events_, at(when, std::move(action)));
  }

  // Runs every event due at or before `until` in time order, then sets now to `until`.
  void advanceTo(Picoseconds until) {
    if (!heap_.empty() && heap_.front().when <= until) runDue(until);
    if (until > now_) now_ = until;
  }

  // Time of the earliest pending event, if any.
  std::optional<Picoseconds> nextEventTime() {
    if (!heap_.empty() && live(heap_.front())) return heap_.front().when;
    return nextLiveEventTime();
  }

  // How many events have run so far: a CPU model that saw a register value
  // knows it still holds if no event ran since (and nothing wrote to it).
  std::uint64_t eventsRun() const { return eventsRun_; }

 private:
  // The heap holds small trivially copyable entries; the actions live in
  // slots. An id carries its slot in its low bits and a sequence number
  // above them, so ids order events scheduled for the same instant and a
  // stale heap entry (cancelled, or its slot reused) is recognised.
  static constexpr unsigned kSlotBits = 24;
  static constexpr EventId kSlotMask = (EventId{1} << kSlotBits) - 1;
  struct Entry {
    Picoseconds when;
    EventId id;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.when != b.when ? a.when > b.when : a.id > b.id;
    }
  };
  struct Slot {
    EventId id = 0;  // 0: free
    Action action;
  };
  // What the handles of schedule() reach: they outlive the clock inertly.
  class Events final : public SubscriptionSource {
   public:
    explicit Events(VirtualClock& clock) : clock_(clock) {}
    void unsubscribe(std::uint64_t id) override { clock_.cancel(id); }
    bool holds(std::uint64_t id) const override { return clock_.pending(id); }

   private:
    VirtualClock& clock_;
  };
  bool live(const Entry& e) const { return slots_[e.id & kSlotMask].id == e.id; }
  void runDue(Picoseconds until);
  std::optional<Picoseconds> nextLiveEventTime();
  void dropStaleHead();

  Picoseconds now_ = 0;
  std::uint64_t eventsRun_ = 0;
  EventId sequence_ = 1;
  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>(*this);
};

}  // namespace vboard
