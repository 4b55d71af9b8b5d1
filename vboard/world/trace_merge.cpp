#include "vboard/world/trace_merge.h"

#include <algorithm>

namespace vboard {

void TraceMerge::add(Trace& source, std::string name) {
  Source& s = store_.emplace_back();
  s.trace = &source;
  s.name = std::move(name);
  if (following_) {
    s.subscription = source.subscribe([&s](const TraceEvent& e) { s.held.push_back(e); });
  }
  const auto at = std::find_if(sources_.begin(), sources_.end(),
                               [&s](const Source* other) { return s.name < other->name; });
  sources_.insert(at, &s);
}

void TraceMerge::follow(bool on) {
  if (on == following_) return;
  following_ = on;
  for (Source* s : sources_) {
    if (on) {
      s->subscription = s->trace->subscribe([s](const TraceEvent& e) { s->held.push_back(e); });
    } else {
      s->subscription = {};
      s->held.clear();
    }
  }
}

void TraceMerge::release(Picoseconds t) {
  for (;;) {
    // The earliest head; a part's own events keep the order it emitted them in.
    Source* next = nullptr;
    for (Source* s : sources_) {
      if (s->held.empty() || s->held.front().t > t) continue;
      if (next == nullptr || s->held.front().t < next->held.front().t) next = s;
    }
    if (next == nullptr) return;
    TraceEvent event = std::move(next->held.front());
    next->held.pop_front();
    origin_ = next->name;
    out_.emit(event.t, event.source, std::move(event.data));
    origin_.clear();
  }
}

}  // namespace vboard
