/*
 * Drivers sit in a deque, so the references addDriver returns stay valid as more are added. Any
 * change of a driver, pull or floating level re-resolves the net. The first active driver sets the
 * level, else the pull, else the floating level. Listeners and the pin-edge trace hear only real
 * level changes.
 */
#include "vboard/core/net.h"

#include <algorithm>

namespace vboard {

Net::Net(std::string name, Trace& trace, bool floatingLevel)
    : name_(std::move(name)), trace_(trace), floating_(floatingLevel), level_(floatingLevel) {}

Net::Driver& Net::addDriver(std::string who) {
  drivers_.push_back(Driver(*this, std::move(who)));
  return drivers_.back();
}

void Net::Driver::drive(bool level, Picoseconds t) {
  // Driving the level already driven does nothing, so repeated writes do not re-resolve the net.
  if (active_ && level_ == level) return;
  active_ = true;
  level_ = level;
  net_->resolve(t);
}

void Net::Driver::release(Picoseconds t) {
  if (!active_) return;
  active_ = false;
  net_->resolve(t);
}

void Net::setPull(std::optional<bool> pull, Picoseconds t) {
  pull_ = pull;
  resolve(t);
}

void Net::setFloatingLevel(bool level, Picoseconds t) {
  floating_ = level;
  resolve(t);
}

void Net::resolve(Picoseconds t) {
  const Driver* first = nullptr;
  bool conflict = false;
  for (const auto& driver : drivers_) {
    if (!driver.active_) continue;
    if (first == nullptr) {
      first = &driver;
    } else if (driver.level_ != first->level_) {
      conflict = true;
    }
  }
  // Contention is reported once when it starts and not again until it has cleared.
  if (conflict && !contention_) {
    trace_.fault(t, name_, "two outputs drive the net to opposite levels (short circuit)");
  }
  contention_ = conflict;
  // In a conflict, the first active driver in the order they were added decides the level.
  const bool level = first ? first->level_ : pull_.value_or(floating_);
  if (level == level_) return;
  level_ = level;
  if (trace_.wantsPinEdges()) trace_.emit(t, name_, PinEdge{name_, level});
  listeners_.forEach([level, t](Listening& l) { l.listener(level, t); });
}

}  // namespace vboard

namespace vboard {

bool Net::watched() const {
  if (trace_.wantsPinEdges()) return true;
  return listeners_.anyOf([](const Listening& l) {
    return l.watch == Watch::Always || (l.watch == Watch::AtTimes && l.watching());
  });
}

unsigned Net::activeDrivers() const {
  return static_cast<unsigned>(
      std::count_if(drivers_.begin(), drivers_.end(), [](const Driver& d) { return d.active_; }));
}

}  // namespace vboard
