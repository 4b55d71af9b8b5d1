// A subscription ends with its owner. Every API that takes a callback to
// call later (trace and net listeners, the air's radios, a clock event an
// owner may not live to see) returns a Subscription: while the owner keeps
// it, the callback stays; when the handle goes, the callback is dropped from
// its source and never runs again. A source that goes first leaves its
// handles inert, so either may die first.
//
// Handles reach their source through a weak pointer to a small part of it
// (SubscriptionSource) that the source owns: a handle never keeps a source
// alive, and finds out by itself that it is gone. Single-threaded, like the
// rest of the board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vboard {

// What a handle asks of its source.
class SubscriptionSource {
 public:
  // Drops subscription `id`: its callback never runs again (nothing if gone).
  virtual void unsubscribe(std::uint64_t id) = 0;
  // Whether subscription `id` is still there (a clock event: still pending).
  virtual bool holds(std::uint64_t id) const = 0;

 protected:
  SubscriptionSource() = default;
  SubscriptionSource(const SubscriptionSource&) = default;
  SubscriptionSource& operator=(const SubscriptionSource&) = default;
  ~SubscriptionSource() = default;
};

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<SubscriptionSource> source, std::uint64_t id) noexcept
      : source_(std::move(source)), id_(id) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  Subscription(Subscription&& other) noexcept
      : source_(std::move(other.source_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = std::move(other.source_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Subscription() { reset(); }

  // Ends the subscription now.
  void reset() {
    if (auto source = source_.lock()) source->unsubscribe(id_);
    source_.reset();
    id_ = 0;
  }
  // Whether its callback may still run: the source lives and holds it.
  bool active() const {
    const auto source = source_.lock();
    return source && source->holds(id_);
  }

 private:
  std::weak_ptr<SubscriptionSource> source_;
  std::uint64_t id_ = 0;
};

// The subscribers of a source, in the order they came. A subscriber that
// ends during a dispatch is not called after that (the one running is kept
// alive until it returns); one added during a dispatch is called from the
// next one on. A callback may end subscriptions, its own among them, but not
// destroy the source that is calling it. `Entry` is what the source keeps of
// each: its callback, or the client it calls.
template <typename Entry>
class SubscriberList {
 public:
  SubscriberList() = default;
  SubscriberList(const SubscriberList&) = delete;
  SubscriberList& operator=(const SubscriberList&) = delete;
  SubscriberList(SubscriberList&&) = delete;
  SubscriberList& operator=(SubscriberList&&) = delete;
  ~SubscriberList() = default;

  Subscription add(Entry entry) {
    State& s = *state_;
    const std::uint64_t id = s.nextId++;
    (s.dispatching == 0 ? s.entries : s.added).push_back(Slot{id, std::move(entry)});
    ++s.count;
    return Subscription(state_, id);
  }

  // Calls `f(entry)` for each subscriber, in order.
  template <typename F>
  void forEach(F&& f) {
    State& s = *state_;
    const Dispatch dispatch(s);
    const std::size_t n = s.entries.size();  // the entries do not move meanwhile
    for (std::size_t i = 0; i < n; ++i) {
      if (s.entries[i].id != 0) f(s.entries[i].entry);
    }
  }
  template <typename Predicate>
  bool anyOf(Predicate&& p) const {
    const State& s = *state_;
    for (const Slot& slot : s.entries) {
      if (slot.id != 0 && p(slot.entry)) return true;
    }
    for (const Slot& slot : s.added) {
      if (slot.id != 0 && p(slot.entry)) return true;
    }
    return false;
  }
  bool empty() const { return state_->count == 0; }
  std::size_t size() const { return state_->count; }

 private:
  struct Slot {
    std::uint64_t id;  // 0: ended during a dispatch, removed after it
    Entry entry;
  };
  struct State final : SubscriptionSource {
    std::vector<Slot> entries;
    std::vector<Slot> added;  // during a dispatch
    unsigned dispatching = 0;
    bool ended = false;  // an entry ended during a dispatch
    std::size_t count = 0;
    std::uint64_t nextId = 1;

    void unsubscribe(std::uint64_t id) override {
      for (auto* list : {&entries, &added}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
          if (it->id != id) continue;
          --count;
          if (dispatching != 0) {
            it->id = 0;  // it may be the one running
            ended = true;
          } else {
            // Destroyed after the list is whole again: its captures may end
            // subscriptions of their own.
            [[maybe_unused]] const Slot gone = std::move(*it);
            list->erase(it);
          }
          return;
        }
      }
    }
    bool holds(std::uint64_t id) const override {
      for (const auto* list : {&entries, &added}) {
        for (const Slot& slot : *list) {
          if (slot.id == id) return true;
        }
      }
      return false;
    }
    // After the outermost dispatch: the ended ones go, the added ones join.
    void settle() {
      // The ended ones are destroyed last, with the list whole again.
      std::vector<Slot> before = std::move(entries);
      std::vector<Slot> joining = std::move(added);
      entries.clear();
      added.clear();
      ended = false;
      entries.reserve(before.size() + joining.size());
      for (auto* list : {&before, &joining}) {
        for (Slot& slot : *list) {
          if (slot.id != 0) entries.push_back(std::move(slot));
        }
      }
    }
  };
  class Dispatch {
   public:
    explicit Dispatch(State& s) : s_(s) { ++s_.dispatching; }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;
    ~Dispatch() {
      if (--s_.dispatching == 0 && (s_.ended || !s_.added.empty())) s_.settle();
    }

   private:
    State& s_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vboard
