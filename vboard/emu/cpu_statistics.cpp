/*
 * Turns the recorded SysTick run counts into min, median and max spreads, and copies the stack and
 * time totals into one CpuFigures snapshot.
 */
#include "vboard/emu/cpu_statistics.h"

#include <algorithm>

namespace vboard::emu {

CpuFigures::Spread CpuStatistics::spread(std::vector<std::uint64_t> runs) {
  CpuFigures::Spread s;
  s.runs = runs.size();
  if (runs.empty()) return s;
  std::sort(runs.begin(), runs.end());
  s.min = runs.front();
  s.max = runs.back();
  const std::size_t mid = runs.size() / 2;
  // An even count averages the two middle runs, rounding down: sorted runs {3, 5, 8, 10} give (5 +
  // 8) / 2 = 6.
  s.median = runs.size() % 2 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2;
  return s;
}

CpuFigures CpuStatistics::figures() const {
  CpuFigures f;
  f.instructions = instructions_;
  f.stackTop = stackTop_;
  f.lowestSp = lowestSp_;
  f.stackReserve = stackReserve_;
  f.frameTicks = spread(frameTicks_);
  f.otherTicks = spread(otherTicks_);
  f.thread = thread_;
  f.handler = handler_;
  f.idle = idle_;
  return f;
}

}  // namespace vboard::emu
