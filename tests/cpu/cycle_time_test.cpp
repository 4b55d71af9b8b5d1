// The cores' time at a clock that does not divide a second: short spans lose
// nothing, and the cycles that reach an instant are the fewest whose span
// does, with a fraction of a picosecond carried or not.
#include "vboard/cpu/cycle_time.h"

#include <gtest/gtest.h>

namespace {

using vboard::cyclesToTime;
using vboard::Picoseconds;
using vboard::cpu::CycleTime;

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

TEST(CycleTime, TheCyclesReachingASpanAreTheFewestWhoseSpanDoes) {
  for (const std::uint64_t hz : {80'001'600ull, 80'000'000ull, 1ull}) {
    for (const std::uint64_t spent : {0ull, 1ull, 3ull}) {  // 1 and 3 leave fractions to carry
      CycleTime cpu;
      cpu.spend(spent, hz);
      for (const Picoseconds span :
           {Picoseconds{1}, Picoseconds{12'499}, Picoseconds{12'500}, Picoseconds{123'456'789}}) {
        const std::uint64_t n = cpu.cyclesReaching(span, hz);
        EXPECT_GE(cpu.span(n, hz), span) << hz << " " << spent << " " << span;
        if (n > 0) {
          EXPECT_LT(cpu.span(n - 1, hz), span) << hz << " " << spent << " " << span;
        }
        CycleTime spentThem = cpu;
        EXPECT_EQ(spentThem.spend(n, hz), cpu.span(n, hz)) << hz << " " << spent << " " << span;
      }
    }
  }
}

TEST(CycleTime, ANewRateOrARestartCarriesNothingOver) {
  CycleTime cpu;
  cpu.spend(1, 80'001'600);  // 12 499.75 ps: three quarters of a picosecond carried
  EXPECT_EQ(cpu.span(1, 80'001'600), 12'500);
  cpu.restart(80'001'600);
  EXPECT_EQ(cpu.span(1, 80'001'600), 12'499);
  cpu.spend(1, 80'001'600);
  cpu.spend(1, 4'000'000);
  EXPECT_EQ(cpu.span(1, 80'001'600), 12'499);  // another rate than the one in force: afresh
  EXPECT_EQ(cpu.spend(1, 4'000'000), 250'000);
}

}  // namespace
