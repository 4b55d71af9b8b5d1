// Radio power arithmetic: levels in dBm, sums of powers in milliwatts.
#pragma once

#include <cmath>
#include <limits>

namespace vboard::rf {

inline double dbmToMilliwatts(double dbm) { return std::pow(10.0, dbm / 10.0); }

// No power at all is minus infinity dBm.
inline double milliwattsToDbm(double milliwatts) {
  // cppcheck-suppress invalidFunctionArg ; the condition keeps 0 away from log10
  return milliwatts > 0.0 ? 10.0 * std::log10(milliwatts)
                          : -std::numeric_limits<double>::infinity();
}

// A ratio of powers given in dB, as a plain factor.
inline double dbToFactor(double db) { return std::pow(10.0, db / 10.0); }

// Two powers add in milliwatts, not in dBm: two equal signals are 3 dB more.
inline double addDbm(double a, double b) {
  return milliwattsToDbm(dbmToMilliwatts(a) + dbmToMilliwatts(b));
}

}  // namespace vboard::rf
