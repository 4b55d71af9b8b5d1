// Supply current integrated over virtual time, per part of the board. Each
// part's current is constant between the changes it is told of, so the
// integral is a sum of exact products (picoamperes times picoseconds); nothing
// is sampled.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "vboard/core/subscription.h"
#include "vboard/core/time.h"
#include "vboard/energy/units.h"

namespace vboard::energy {

class ChargeMeter {
 public:
  struct Step {
    Picoseconds t;
    std::size_t part;
    Picoamps current;  // from t until the part's next step
  };

  explicit ChargeMeter(std::size_t parts, Picoseconds start = 0);

  std::size_t parts() const { return parts_.size(); }
  Picoseconds start() const { return start_; }

  // The part draws `current` from `t` on. A time before the part's last
  // change (a model running a few nanoseconds ahead of another) is taken as
  // that change's time.
  void set(std::size_t part, Picoamps current, Picoseconds t);
  Picoamps current(std::size_t part) const { return parts_[part].current; }

  // Charge drawn by the part from the start up to `t` (not before its last change).
  Charge charge(std::size_t part, Picoseconds t) const;
  std::vector<Charge> charges(Picoseconds t) const;  // every part

  // Called with every change of a part's current (for plots), while the handle lives.
  Subscription onStep(std::function<void(const Step&)> listener) {
    return listeners_.add(std::move(listener));
  }

 private:
  struct Part {
    Picoamps current = 0;
    Picoseconds since = 0;
    Charge before = 0;  // drawn up to `since`
  };
  Picoseconds start_;
  std::vector<Part> parts_;
  SubscriberList<std::function<void(const Step&)>> listeners_;
};

}  // namespace vboard::energy
