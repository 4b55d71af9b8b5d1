// One stream of events for a world whose parts keep their own clocks and
// traces: each part's events in the order it emitted them, interleaved by
// time (ties go to the part added first), and given out only once no part
// can emit anything earlier.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"

namespace vboard {

class TraceMerge {
 public:
  explicit TraceMerge(Trace& out) : out_(out) {}
  TraceMerge(const TraceMerge&) = delete;
  TraceMerge& operator=(const TraceMerge&) = delete;

  // Takes `source`'s events under `name` (the part's name, given to every
  // event's consumer through origin()).
  void add(Trace& source, std::string name);
  // Follows the parts' traces only while someone follows the world's: a
  // part's trace with no one on it builds no events at all.
  void follow(bool on);
  // Gives out every held event stamped at or before `t`.
  void release(Picoseconds t);
  void releaseAll() { release(std::numeric_limits<Picoseconds>::max()); }

  // While an event is being given out: the name of the part it came from.
  const std::string& origin() const { return origin_; }

 private:
  struct Source {
    Trace* trace;
    std::string name;
    // Held events from `next` on; the vector keeps its room between windows
    // (a deque would allocate and free a block every few events).
    std::vector<TraceEvent> held;
    std::size_t next = 0;
    bool empty() const { return next == held.size(); }
    const TraceEvent& front() const { return held[next]; }
    Subscription subscription;
  };
  Trace& out_;
  std::deque<Source> store_;      // stable addresses for the subscriptions
  std::vector<Source*> sources_;  // by name
  std::string origin_;
  bool following_ = true;
};

}  // namespace vboard
