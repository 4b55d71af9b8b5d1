/*
 * Integrates each part's current piecewise: every set() closes the running interval into `before`,
 * and charge() adds the open interval.
 */
#include "vboard/energy/charge_meter.h"

#include <algorithm>

namespace vboard::energy {

ChargeMeter::ChargeMeter(std::size_t parts, Picoseconds start)
    : start_(start), parts_(parts, Part{0, start, 0}) {}

void ChargeMeter::set(std::size_t part, Picoamps current, Picoseconds t) {
  Part& p = parts_[part];
  // For example, a part changed at t=10 and then set at t=5 is set at 10 and adds no charge.
  t = std::max(t, p.since);
  p.before += chargeOf(p.current, t - p.since);
  p.since = t;
  // The time still advances on a repeat value, but listeners hear only real changes.
  if (current == p.current) return;
  p.current = current;
  const Step step{t, part, current};
  listeners_.forEach([&step](auto& listener) { listener(step); });
}

Charge ChargeMeter::charge(std::size_t part, Picoseconds t) const {
  const Part& p = parts_[part];
  // Clamping `t` as set() does means a query before the last change returns just `before`.
  return p.before + chargeOf(p.current, std::max(t, p.since) - p.since);
}

std::vector<Charge> ChargeMeter::charges(Picoseconds t) const {
  std::vector<Charge> out;
  for (std::size_t i = 0; i < parts_.size(); ++i) out.push_back(charge(i, t));
  return out;
}

}  // namespace vboard::energy
