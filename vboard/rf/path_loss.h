// How much of a transmitter's power reaches a receiver: the loss in dB
// between two named radios, from their positions (log-distance model) or
// from a table of measured attenuations that may change over time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/time.h"

namespace vboard::rf {

class PathLoss {
 public:
  virtual ~PathLoss() = default;
  // The loss from `from` to `to` at `at`. Throws std::out_of_range, naming
  // the radio or the pair, when the model says nothing about them.
  virtual double lossDb(const std::string& from, const std::string& to, Picoseconds at) const = 0;
  // Whether the model gives a loss between the two at every instant: a world
  // checks each radio it adds, so that no packet ever meets a pair it lacks.
  virtual bool covers(const std::string& a, const std::string& b) const;
};

struct Position {
  double x = 0, y = 0, z = 0;  // metres
};

double distanceMetres(const Position& a, const Position& b);

// L(d) = L(d0) + 10 n log10(d / d0), d0 = 1 m. At 2.4 GHz free space gives
// about 40 dB at 1 m (Friis: 20 log10(4 pi / 0.125 m) = 40.05 dB) and n = 2;
// indoors n = 3 is the usual figure. Closer than the reference distance the
// model no longer holds (the antennas couple in their near field): such
// radios get the 1 m loss.
class LogDistancePathLoss final : public PathLoss {
 public:
  static constexpr double kFreeSpaceExponent = 2.0;
  static constexpr double kLossAtOneMetreDb = 40.0;

  // Throws std::invalid_argument for an exponent that is not positive.
  explicit LogDistancePathLoss(double exponent = kFreeSpaceExponent,
                               double lossAtOneMetreDb = kLossAtOneMetreDb);
  // Places (or moves) a radio.
  void place(const std::string& radio, const Position& position) { positions_[radio] = position; }
  bool placed(const std::string& radio) const { return positions_.contains(radio); }
  double exponent() const { return exponent_; }

  double lossAt(double metres) const;
  double lossDb(const std::string& from, const std::string& to, Picoseconds at) const override;
  bool covers(const std::string& a, const std::string& b) const override {
    return placed(a) && placed(b);
  }

 private:
  double exponent_;
  double lossAtOneMetreDb_;
  std::map<std::string, Position> positions_;
};

// Measured or chosen attenuations between pairs of radios, the same both
// ways. Each pair holds a value from a time on until its next change. The
// pairs it does not list take the loss of `otherwise` when there is one: a
// few measured walls over distances for the rest.
class AttenuationTable final : public PathLoss {
 public:
  explicit AttenuationTable(std::shared_ptr<const PathLoss> otherwise = nullptr)
      : otherwise_(std::move(otherwise)) {}
  // From `from` on, the loss between radios `a` and `b` is `db`. Throws
  // std::invalid_argument for a radio paired with itself or a negative loss.
  void set(const std::string& a, const std::string& b, double db, Picoseconds from = 0);
  bool lists(const std::string& a, const std::string& b) const {
    return steps_.contains(key(a, b));
  }
  double lossDb(const std::string& from, const std::string& to, Picoseconds at) const override;
  bool covers(const std::string& a, const std::string& b) const override;

 private:
  static std::pair<std::string, std::string> key(const std::string& a, const std::string& b);
  std::shared_ptr<const PathLoss> otherwise_;
  // By pair, the changes in time order.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<Picoseconds, double>>> steps_;
};

}  // namespace vboard::rf
