/*
 * Routes each event to subscribers, then to takers, and into the in-memory record. Faults are
 * noted even when nothing listens: the short emit passes them on regardless, and the long one
 * stores the first fault text. While a DebuggerWrite lives, it instead diverts that text into the
 * debugger's string and downgrades the note to a warning.
 */
#include "vboard/core/trace.h"

namespace vboard {

void Trace::emit(Picoseconds t, std::string_view source, TraceData data) {
  const bool fault =
      std::holds_alternative<Note>(data) && std::get<Note>(data).severity == Severity::Fault;
  // Other events skip building a TraceEvent when it would go nowhere.
  if (!fault && !active()) return;
  emit(TraceEvent{t, std::string(source), std::move(data)});
}

void Trace::emit(TraceEvent event) {
  if (auto* note = std::get_if<Note>(&event.data);
      note != nullptr && note->severity == Severity::Fault) {
    if (debuggerFault_ != nullptr) {
      if (debuggerFault_->empty()) *debuggerFault_ = event.source + ": " + note->text;
      note->severity = Severity::Warning;
      note->text += " (a debugger's write)";
    } else if (firstFault_.empty()) {
      firstFault_ = event.source + ": " + note->text;
    }
  }
  // Fault bookkeeping is done first, so it happens even when the event itself goes nowhere.
  if (!active()) return;
  subscribers_.forEach([&event](Subscriber& subscriber) { subscriber(event); });
  // With no takers, the event can be moved into the record.
  if (takers_.empty()) {
    if (recording_) events_.push_back(std::move(event));
    return;
  }
  if (recording_) events_.push_back(event);
  // The record copies first; then every taker but the last gets a copy, and the last gets the
  // event moved.
  std::size_t left = takers_.size();
  takers_.forEach([&event, &left](Taker& taker) {
    if (--left == 0) {
      taker(std::move(event));
    } else {
      taker(TraceEvent(event));
    }
  });
}

std::vector<const TraceEvent*> Trace::select(Severity severity) const {
  std::vector<const TraceEvent*> out;
  for (const auto& event : events_) {
    // Only recorded events are searched, so recording must be on.
    if (const auto* note = std::get_if<Note>(&event.data); note && note->severity == severity) {
      out.push_back(&event);
    }
  }
  return out;
}

std::string Trace::console() const {
  std::string out;
  for (const auto& event : events_) {
    if (const auto* c = std::get_if<ConsoleChar>(&event.data)) out.push_back(c->c);
  }
  return out;
}

}  // namespace vboard
