#include "vboard/cpu/poll_skip.h"

namespace vboard::cpu {

std::uint64_t skippableTurns(const CycleTime& time, std::uint64_t hz, PollTurn turn,
                             std::uint64_t from, Picoseconds readsBefore,
                             Picoseconds startsBefore) {
  if (turn.cycles == 0 || (readsBefore == kNoBound && startsBefore == kNoBound)) return 0;
  // A turn may start at cycle c when c < limit.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  if (readsBefore != kNoBound) {
    const std::uint64_t read = time.cyclesReaching(readsBefore, hz);
    limit = read > turn.readAt ? read - turn.readAt : 0;
  }
  if (startsBefore != kNoBound) {
    const std::uint64_t start = time.cyclesReaching(startsBefore, hz);
    if (start < limit) limit = start;
  }
  if (limit <= from) return 0;
  return (limit - from + turn.cycles - 1) / turn.cycles;
}

}  // namespace vboard::cpu
