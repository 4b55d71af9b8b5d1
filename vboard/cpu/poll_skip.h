// Skipping a poll's turns, for both front ends. While the register a loop
// polls holds its value, every turn of the loop does the same, and nothing
// but an event can change that value: the turns that read before the next
// event can be counted instead of run, to the cycle. How a front end sees
// that a loop is such a poll is its own (a block that runs again on the
// emulated core, a declared wait on the native one); how many turns it may
// skip is this.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "vboard/core/time.h"
#include "vboard/cpu/cycle_time.h"

namespace vboard::cpu {

inline constexpr Picoseconds kNoBound = std::numeric_limits<Picoseconds>::max();

// Until when a polled register cannot change: the next event, or the end of
// the run if that comes first.
constexpr Picoseconds quietUntil(Picoseconds deadline, std::optional<Picoseconds> nextEvent) {
  return nextEvent && *nextEvent < deadline ? *nextEvent : deadline;
}

// One turn of a poll.
struct PollTurn {
  std::uint64_t cycles;  // the whole turn
  std::uint64_t readAt;  // from the turn's start to its read
};

// How many turns may be counted instead of run, the first starting `from`
// cycles after `time`'s present point: those whose read comes before
// `readsBefore` and whose start comes before `startsBefore` (spans from the
// present point; kNoBound for none, but with neither bound none is skipped:
// a poll may not run on for ever unseen). A front end bounds the reads by the next
// event, and whichever the run's end stops: a turn's read (native) or its
// start (emulated).
std::uint64_t skippableTurns(const CycleTime& time, std::uint64_t hz, PollTurn turn,
                             std::uint64_t from, Picoseconds readsBefore,
                             Picoseconds startsBefore = kNoBound);

}  // namespace vboard::cpu
