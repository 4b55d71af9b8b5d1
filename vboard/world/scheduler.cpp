#include "vboard/world/scheduler.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

namespace vboard {

void Scheduler::add(ScheduledPart& part) {
  const auto at = std::find_if(parts_.begin(), parts_.end(),
                               [&part](const ScheduledPart* p) { return part.name() < p->name(); });
  parts_.insert(at, &part);
}

void Scheduler::remove(ScheduledPart& part) { std::erase(parts_, &part); }

Picoseconds Scheduler::settledUntil() const {
  Picoseconds t = kNever;
  for (const auto* p : parts_) t = std::min(t, p->now());
  return t;
}

std::vector<Scheduler::Horizon> Scheduler::horizons(Picoseconds until) const {
  // A part's earliest air output by itself: a committed packet, or anything
  // it might decide at its next action, one PLL settling later (a radio
  // powered down needs its crystal's start-up first). Another part
  // can reach it one settling after its own earliest output at the soonest,
  // and chains of parts only add to that, so the earliest output of all is
  // min(own, the earliest own of the others + kLookahead).
  const std::size_t n = parts_.size();
  std::vector<Horizon> h(n);
  auto plus = [](Picoseconds t, Picoseconds d) { return t >= kNever - d ? kNever : t + d; };
  for (std::size_t i = 0; i < n; ++i) {
    h[i].next = parts_[i]->nextAction().value_or(kNever);
    h[i].own = parts_[i]->earliestAirOutput().value_or(kNever);
    h[i].hearing = parts_[i]->earliestHearing().value_or(kNever);
  }
  auto twoSmallest = [n](auto value) {
    std::size_t first = n;
    Picoseconds a = kNever;
    Picoseconds b = kNever;
    for (std::size_t i = 0; i < n; ++i) {
      const Picoseconds v = value(i);
      if (first == n || v < a) {
        b = a;
        a = v;
        first = i;
      } else if (v < b) {
        b = v;
      }
    }
    return std::tuple{first, a, b};
  };
  const auto [ownFirst, ownA, ownB] = twoSmallest([&h](std::size_t i) { return h[i].own; });
  (void)ownB;
  std::vector<Picoseconds> earliest(n);
  for (std::size_t i = 0; i < n; ++i) {
    earliest[i] = i == ownFirst ? h[i].own : std::min(h[i].own, plus(ownA, kLookahead));
  }
  const auto [first, a, b] = twoSmallest([&earliest](std::size_t i) { return earliest[i]; });
  for (std::size_t i = 0; i < n; ++i) {
    // A part that cannot hear before the others' earliest output may run on
    // to just before it can: nothing they send can matter to it before then.
    // Not into that instant: a packet that starts before it must reach the
    // part while its radios still do not hear, or it would have been missed.
    const Picoseconds beforeHearing = h[i].hearing == kNever ? kNever : h[i].hearing - 1;
    h[i].horizon = std::min(until, std::max(i == first ? b : a, beforeHearing));
  }
  return h;
}

Picoseconds Scheduler::window(const ScheduledPart& part, Picoseconds until) const {
  const std::vector<Horizon> h = horizons(until);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i] == &part) return h[i].horizon;
  }
  return until;
}

bool Scheduler::runUntil(Picoseconds until) {
  paused_ = nullptr;
  for (;;) {
    if (parts_.empty()) return true;
    if (std::all_of(parts_.begin(), parts_.end(), [this, until](const ScheduledPart* p) {
          return p == held_ || p->now() >= until;
        })) {
      return true;
    }
    const std::vector<Horizon> h = horizons(until);
    const std::vector<ScheduledPart*> parts = parts_;  // a part that stops leaves parts_
    std::vector<std::size_t> order(parts_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&h](std::size_t x, std::size_t y) { return h[x].next < h[y].next; });
    // Every part's window holds until every part has had its turn: what one
    // part does in its window can only put the others' earliest outputs
    // later. A part with nothing to do inside its window waits (its clock
    // may lag: nothing happens there) until no part has anything to do.
    bool moved = false;
    for (const bool lagging : {false, true}) {
      for (const std::size_t i : order) {
        ScheduledPart& part = *parts[i];
        if (&part == held_) continue;
        const bool due = h[i].next <= h[i].horizon;
        if (lagging ? (due || part.now() >= h[i].horizon) : !due) continue;
        ++windows_;
        const ScheduledPart::Outcome outcome = part.advance(h[i].horizon);
        if (afterWindow_) afterWindow_();
        if (outcome == ScheduledPart::Outcome::Stopped) {
          stopped_.push_back(&part);
          remove(part);
          return false;
        }
        if (outcome == ScheduledPart::Outcome::Paused) {
          paused_ = &part;
          return false;
        }
        moved = moved || outcome == ScheduledPart::Outcome::Progressed;
      }
      if (moved) break;
    }
    if (!moved &&
        std::all_of(h.begin(), h.end(), [until](const Horizon& x) { return x.horizon >= until; })) {
      // Each part stands as close to `until` as its next step allows (a core
      // whose next instruction would end past it waits for the next run).
      return true;
    }
    if (!moved) {
      // Every part's next step lies beyond its window: one step longer than
      // the radio's settling time, which no core of this board makes.
      std::string where =
          "the world's scheduler cannot go on: no part can take its next step "
          "inside its window";
      for (std::size_t i = 0; i < parts.size(); ++i) {
        where += "; " + parts[i]->name() + " at " + std::to_string(parts[i]->now()) + " ps, next " +
                 std::to_string(h[i].next) + ", earliest output " + std::to_string(h[i].own) +
                 ", hearing from " + std::to_string(h[i].hearing) + ", window to " +
                 std::to_string(h[i].horizon);
      }
      throw std::logic_error(where);
    }
  }
}

}  // namespace vboard
