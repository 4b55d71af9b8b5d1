// The native front end's CPU time at a clock that does not divide a second:
// short spans lose nothing, and the poll fast-forward counts the same turns
// the spans themselves would reach.
#include "vboard/native/cycle_time.h"

#include <gtest/gtest.h>

namespace {

using vboard::cyclesToTime;
using vboard::Picoseconds;
using vboard::native::CycleTime;

TEST(CycleTime, ManyShortSpansLastAsLongAsOneOfAllTheirCycles) {
  // 80 MHz and 20 ppm fast: 12 499.75 ps a cycle; 4 MHz divides a second.
  for (const std::uint64_t hz : {80'001'600ull, 79'998'400ull, 80'000'000ull, 4'000'080ull}) {
    CycleTime cpu(4);
    Picoseconds t = 0;
    for (int i = 0; i < 1'000'000; ++i) t += cpu.spendStep(hz);
    t += cpu.spend(12, hz);
    EXPECT_EQ(t, cyclesToTime(4'000'012, hz)) << hz;
  }
}

TEST(CycleTime, StepsBeforeADeadlineAreTheOnesThatEndBeforeIt) {
  for (const std::uint64_t hz : {80'001'600ull, 80'000'000ull}) {
    CycleTime cpu(4);
    cpu.spend(3, hz);  // leaves a fraction of a picosecond to carry
    for (const Picoseconds span : {Picoseconds{1}, Picoseconds{50'000}, Picoseconds{123'456'789}}) {
      const std::uint64_t n = cpu.stepsBefore(span, hz);
      CycleTime spent = cpu;
      const Picoseconds reached = spent.spend(4 * n, hz);
      EXPECT_LT(reached, span) << hz << " " << span;
      EXPECT_GE(reached + spent.nextStep(hz), span) << hz << " " << span;
    }
  }
}

}  // namespace
