/*
 * Computes losses between named radios. The log-distance model looks up two placed positions and
 * applies the logarithmic law from a 1 m floor. The attenuation table keys each pair in name order
 * so either direction finds one entry, keeps its changes sorted by start time, and falls back to
 * another model for unlisted pairs. The base covers probes the model at time zero both ways.
 */
#include "vboard/rf/path_loss.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vboard::rf {

// Asks for the loss both ways at time 0 and treats std::out_of_range as not covered; any other
// exception propagates.
bool PathLoss::covers(const std::string& a, const std::string& b) const {
  try {
    lossDb(a, b, 0);
    lossDb(b, a, 0);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

double distanceMetres(const Position& a, const Position& b) {
  return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

LogDistancePathLoss::LogDistancePathLoss(double exponent, double lossAtOneMetreDb)
    : exponent_(exponent), lossAtOneMetreDb_(lossAtOneMetreDb) {
  if (!(exponent > 0.0) || !std::isfinite(exponent)) {
    throw std::invalid_argument("the path loss exponent must be a positive number");
  }
}

// Distances under 1 m use 1 m: with exponent 3 and the default 40 dB, 10 m gives 40 + 30 = 70 dB,
// and 0.2 m gives 40 dB.
double LogDistancePathLoss::lossAt(double metres) const {
  return lossAtOneMetreDb_ + 10.0 * exponent_ * std::log10(std::max(metres, 1.0));
}

double LogDistancePathLoss::lossDb(const std::string& from, const std::string& to,
                                   Picoseconds) const {
  const auto a = positions_.find(from);
  if (a == positions_.end()) throw std::out_of_range("radio " + from + " has no position");
  const auto b = positions_.find(to);
  if (b == positions_.end()) throw std::out_of_range("radio " + to + " has no position");
  return lossAt(distanceMetres(a->second, b->second));
}

std::pair<std::string, std::string> AttenuationTable::key(const std::string& a,
                                                          const std::string& b) {
  // Ordering the names makes set and lookup symmetric: (b, a) and (a, b) find the same entry.
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

void AttenuationTable::set(const std::string& a, const std::string& b, double db,
                           Picoseconds from) {
  if (a == b) throw std::invalid_argument("an attenuation pairs radio " + a + " with itself");
  if (!(db >= 0.0) || !std::isfinite(db)) {
    throw std::invalid_argument("the attenuation between " + a + " and " + b +
                                " must be a finite number of dB, 0 or more");
  }
  // Keeps the pair's changes sorted by time: setting again at an existing time replaces that
  // value, otherwise a new step is inserted in place.
  auto& steps = steps_[key(a, b)];
  const auto at = std::lower_bound(steps.begin(), steps.end(), from,
                                   [](const auto& step, Picoseconds t) { return step.first < t; });
  if (at != steps.end() && at->first == from) {
    at->second = db;
  } else {
    steps.insert(at, {from, db});
  }
}

double AttenuationTable::lossDb(const std::string& from, const std::string& to,
                                Picoseconds at) const {
  const auto it = steps_.find(key(from, to));
  if (it == steps_.end()) {
    if (otherwise_) return otherwise_->lossDb(from, to, at);
    throw std::out_of_range("no attenuation is given between " + from + " and " + to);
  }
  const auto& steps = it->second;
  // The last change at or before `at`; before the first, the first value holds.
  const auto next =
      std::upper_bound(steps.begin(), steps.end(), at,
                       [](Picoseconds t, const auto& step) { return t < step.first; });
  // Each listed pair has at least one step, since only set creates one. With steps at 0 (10 dB)
  // and 5 (20 dB), at 3 gives 10 dB and at 5 gives 20 dB.
  return next == steps.begin() ? steps.front().second : std::prev(next)->second;
}

bool AttenuationTable::covers(const std::string& a, const std::string& b) const {
  return lists(a, b) || (otherwise_ && otherwise_->covers(a, b));
}

}  // namespace vboard::rf
