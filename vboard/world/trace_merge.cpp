/*
 * Merges the events of several traces into one output in time order, setting origin_ to the
 * source's name while each event is emitted. While following, each source's events are held in its
 * own queue, and release drains every queue up to a given time.
 */
#include "vboard/world/trace_merge.h"

#include <algorithm>

namespace vboard {

void TraceMerge::add(Trace& source, std::string name) {
  Source& s = store_.emplace_back();
  s.trace = &source;
  s.name = std::move(name);
  if (following_) {
    s.subscription = source.take([&s](TraceEvent&& e) { s.held.push_back(std::move(e)); });
  }
  // Sources stay sorted by name; because only a strictly earlier head replaces the current choice,
  // equal times are released from the earliest name first.
  const auto at = std::find_if(sources_.begin(), sources_.end(),
                               [&s](const Source* other) { return s.name < other->name; });
  sources_.insert(at, &s);
}

void TraceMerge::follow(bool on) {
  if (on == following_) return;
  following_ = on;
  for (Source* s : sources_) {
    if (on) {
      s->subscription = s->trace->take([s](TraceEvent&& e) { s->held.push_back(std::move(e)); });
    } else {
      // Turning following off drops every held event that has not yet been released.
      s->subscription = {};
      s->held.clear();
      s->next = 0;
    }
  }
}

void TraceMerge::release(Picoseconds t) {
  for (;;) {
    // The earliest head; a part's own events keep the order it emitted them in.
    Source* next = nullptr;
    for (Source* s : sources_) {
      if (s->empty() || s->front().t > t) continue;
      if (next == nullptr || s->front().t < next->front().t) next = s;
    }
    if (next == nullptr) return;
    // Each queue is consumed by index and reset once empty, rather than erased from the front.
    TraceEvent event = std::move(next->held[next->next++]);
    if (next->empty()) {
      next->held.clear();
      next->next = 0;
    }
    origin_ = next->name;
    out_.emit(std::move(event));
    origin_.clear();
  }
}

}  // namespace vboard
