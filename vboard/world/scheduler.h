// Runs the parts of a world that keep their own clocks (each node's board,
// the receivers) so that each acts at its exact virtual time, though they
// never share a clock.
//
// The parts reach one another only through the air, and the air is slow to
// answer: nothing a part does now can put a packet on the air before the
// radio's PLL has settled (kLookahead later; a radio powered down first
// needs 1.5 ms for its crystal to start), except a packet it has already
// committed to (settling, or on air and still able to be cut short). So each
// part gets a window: it may run up to the earliest instant at which any
// other part could reach it. The part whose next action is earliest runs
// first, ties by name, so the order never depends on the order in which the
// parts were declared. Within a window a part runs alone and exactly as it
// would in a world of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/time.h"

namespace vboard {

class ScheduledPart {
 public:
  virtual ~ScheduledPart() = default;
  virtual const std::string& name() const = 0;
  // Where its clock stands.
  virtual Picoseconds now() const = 0;
  // When it next acts of its own accord (a core that runs: its own time; a
  // core asleep or no core at all: its clock's next event), if ever.
  virtual std::optional<Picoseconds> nextAction() const = 0;
  // The earliest instant at which anything it sends can reach the air, or
  // a packet it has already committed to can still change (it may be cut
  // short): from what its radios are doing and when it next acts. Never
  // sooner than a packet it is committed to; for anything else, never sooner
  // than kLookahead after its next action.
  virtual std::optional<Picoseconds> earliestAirOutput() const = 0;
  // The earliest instant at which what others send can matter to it: one of
  // its radios in RX mode (never: none will be). Up to just before it, it
  // may run past what the others send; their packets reach its air late and
  // are kept.
  virtual std::optional<Picoseconds> earliestHearing() const = 0;
  // Paused: a debugger stopped its core (it runs on when asked).
  enum class Outcome { Progressed, Unmoved, Stopped, Paused };
  // Runs up to `until` (events at `until` included), never past it; says
  // whether anything happened, or that it stopped for good.
  virtual Outcome advance(Picoseconds until) = 0;
};

class Scheduler {
 public:
  // PLL settling (130 us) before anything a radio sends, with room for a
  // crystal far outside its tolerance.
  static constexpr Picoseconds kLookahead = 120 * kMicrosecond;
  static constexpr Picoseconds kNever = std::numeric_limits<Picoseconds>::max();

  // Parts in the order of their names (a tie between equal times goes to the first).
  void add(ScheduledPart& part);
  void remove(ScheduledPart& part);

  // Runs every part up to `until`. Returns false as soon as a part stops for
  // good (see stopped(); it is no longer run), the others standing where
  // they were; call again to go on without it.
  bool runUntil(Picoseconds until);
  // The parts that stopped for good, in the order they stopped.
  const std::vector<ScheduledPart*>& stopped() const { return stopped_; }
  // The part a debugger paused in the last run, if that is why it returned.
  ScheduledPart* paused() const { return paused_; }
  // While held, a part is not run (a debugger steps it by itself).
  void hold(ScheduledPart* part) { held_ = part; }
  // How far `part` may run now without anything reaching it too late.
  Picoseconds window(const ScheduledPart& part, Picoseconds until) const;
  // No part will act before this instant again: the world's events up to it are final.
  Picoseconds settledUntil() const;
  std::uint64_t windows() const { return windows_; }
  // Called after each window a part has run (the world gives out its events).
  void setAfterWindow(std::function<void()> action) { afterWindow_ = std::move(action); }

 private:
  struct Horizon {
    Picoseconds own;      // its earliest possible air output, by itself
    Picoseconds hearing;  // its earliest instant in RX mode
    Picoseconds horizon;  // how far it may run: the others' earliest outputs, or to its hearing
    Picoseconds next;     // its next action
  };
  std::vector<Horizon> horizons(Picoseconds until) const;

  std::vector<ScheduledPart*> parts_;  // by name
  std::vector<ScheduledPart*> stopped_;
  ScheduledPart* paused_ = nullptr;
  ScheduledPart* held_ = nullptr;
  std::uint64_t windows_ = 0;
  std::function<void()> afterWindow_;
};

}  // namespace vboard
