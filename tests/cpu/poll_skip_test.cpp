// The turns of a poll counted instead of run: those that read before the next
// event and, bounded so, start before the run's end, to the cycle, with a
// fraction of a picosecond carried or not.
#include "vboard/cpu/poll_skip.h"

#include <gtest/gtest.h>

namespace {

using vboard::Picoseconds;
using vboard::cpu::CycleTime;
using vboard::cpu::kNoBound;
using vboard::cpu::PollTurn;
using vboard::cpu::skippableTurns;

// Turns counted one by one: each that starts and reads inside its bounds.
std::uint64_t turnsRunOneByOne(CycleTime time, std::uint64_t hz, PollTurn turn, std::uint64_t from,
                               Picoseconds readsBefore, Picoseconds startsBefore) {
  std::uint64_t n = 0;
  for (std::uint64_t start = from;; start += turn.cycles, ++n) {
    if (time.span(start + turn.readAt, hz) >= readsBefore) return n;
    if (startsBefore != kNoBound && time.span(start, hz) >= startsBefore) return n;
  }
}

TEST(PollSkip, TurnsSkippedAreThoseThatReadAndStartInsideTheirBounds) {
  struct Case {
    std::uint64_t hz;
    PollTurn turn;
    std::uint64_t from;
    Picoseconds readsBefore, startsBefore;
  };
  // 80 MHz: 12 500 ps a cycle; 80.0016 MHz: 12 499.75 ps.
  const Case cases[] = {
      {80'000'000, {4, 4}, 0, 50'000, kNoBound},     // the read of turn 1 lands on the bound: 0
      {80'000'000, {4, 4}, 0, 50'001, kNoBound},     // just past: 1
      {80'000'000, {4, 4}, 0, 1'000'000, kNoBound},  // native: one access a turn
      {80'001'600, {4, 4}, 0, 1'000'000, kNoBound},
      {80'000'000, {7, 3}, 2, 1'000'000, 500'000},  // emulated: the start bound first
      {80'000'000, {7, 3}, 2, 500'000, 1'000'000},  // the read bound first
      {80'001'600, {7, 3}, 0, 437'491, 437'491},    // the start bound right at a turn's start
      {80'001'600, {7, 3}, 0, 437'492, 437'493},
      {80'000'000, {7, 3}, 0, kNoBound, 87'500},    // no event pending
      {80'000'000, {7, 3}, 50, 100'000, kNoBound},  // the count already past the bound: 0
  };
  for (const Case& c : cases) {
    for (const std::uint64_t spent : {0ull, 1ull}) {  // 1: a fraction carried at 80.0016 MHz
      CycleTime time;
      time.spend(spent, c.hz);
      EXPECT_EQ(skippableTurns(time, c.hz, c.turn, c.from, c.readsBefore, c.startsBefore),
                turnsRunOneByOne(time, c.hz, c.turn, c.from, c.readsBefore, c.startsBefore))
          << c.hz << " " << c.turn.cycles << "/" << c.turn.readAt << " from " << c.from << " "
          << c.readsBefore << " " << c.startsBefore << " spent " << spent;
    }
  }
}

TEST(PollSkip, WithNothingToBoundThemNoTurnIsSkipped) {
  CycleTime time;
  EXPECT_EQ(skippableTurns(time, 80'000'000, {4, 4}, 0, kNoBound, kNoBound), 0u);
}

}  // namespace
